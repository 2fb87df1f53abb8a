/*
 * Runs the file and folder watchers against a real temporary directory. Files are written with
 * plain POSIX calls. The watcher's onChange callback appends to a mutex-guarded Calls list, which
 * the test either waits on with a deadline or sleeps past with settle(). It then compares the
 * whole list, so missing, extra and repeated reports all fail. Parameterised suites replay several
 * ways of saving against both watcher kinds, and some tests skip the event loop and feed synthetic
 * events to handleEvent.
 */
#include "docs/watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace folian {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

// Upper bound for each waitForCount; reaching it fails the test instead of hanging it.
constexpr auto kDeadline = 10s;
// Longer than the real delay: a save's steps must fall within one quiet
// period even when the machine is busy.
constexpr std::chrono::milliseconds kTestDebounce{200};

// mkdtemp fills in the trailing XXXXXX in place, so the string's own buffer is passed. An empty
// result lets SetUp fail the test.
std::string makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "folian-watch-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return "";
  return tmpl;
}

// open, truncate, write, close: the plainest save.
void writeFile(const std::string& path, const std::string& content) {
  // O_TRUNC empties an existing file first, so the new content replaces the old rather than
  // overlaying it. A failed ASSERT here returns from this helper only, and the caller carries on
  // with the failure recorded.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

// The defaulted equality lets whole vectors of calls be compared with EXPECT_EQ, and PrintTo makes
// a mismatch print as path and content.
struct Call {
  std::string path;
  std::string bytes;
  friend bool operator==(const Call&, const Call&) = default;
  friend void PrintTo(const Call& c, std::ostream* os) { *os << "{" << c.path << ", \"" << c.bytes << "\"}"; }
};

// The onChange calls, in arrival order.
class Calls {
 public:
  // The callback holds a raw this, so the Calls must outlive the watcher. The fixture ensures this
  // because stop() destroys the watchers first, and calls_ is declared before them.
  OnChange callback() {
    return [this](const std::string& path, std::string bytes) {
      std::lock_guard lock(mu_);
      list_.push_back({path, std::move(bytes)});
      cv_.notify_all();
    };
  }
  // Returns false when the deadline passes first. Because the test is >=, extra calls also end the
  // wait, so callers check the exact list afterwards with snapshot.
  bool waitForCount(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return list_.size() >= n; });
  }
  // Copies under the lock, since the loop thread may still be appending.
  std::vector<Call> snapshot() {
    std::lock_guard lock(mu_);
    return list_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> list_;
};

enum class Mode { File, Folder };

std::string modeName(Mode m) { return m == Mode::File ? "File" : "Folder"; }

class WatchTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // The watcher is closed and its loop joined before the directory goes, so no callback runs
    // against a torn-down fixture and the removal itself is never reported.
    stop();
    fs::remove_all(dir_);
  }

  // A watcher following `file`; with `run`, its event loop runs on a thread.
  void watch(Mode mode, const std::string& file, std::chrono::milliseconds debounce, bool run = true) {
    debounce_ = debounce;
    if (mode == Mode::File) {
      file_ = FileWatcher::New(file, calls_.callback(), debounce);
      ASSERT_NE(file_, nullptr);
      // The thread gets a raw pointer. stop() joins the thread before resetting the owner, which
      // keeps the pointer valid while the loop runs.
      if (run) loop_ = std::thread([w = file_.get()] { w->Run(); });
    } else {
      folder_ = FolderWatcher::NewFolderWatcher(calls_.callback(), debounce);
      ASSERT_NE(folder_, nullptr);
      folder_->SetActive(file);
      if (run) loop_ = std::thread([w = folder_.get()] { w->Run(); });
    }
  }

  // Delivers an event straight to handleEvent, as the loop would. With run=false this is the only
  // source of events, yet the debounced reads still arrive.
  void handle(const NotifyEvent& event) {
    if (file_) file_->handleEvent(event);
    if (folder_) folder_->handleEvent(event);
  }

  // The order is Close, then join, then destroy, so no watcher is freed while its Run may still be
  // on the loop thread.
  void stop() {
    if (file_) file_->Close();
    if (folder_) folder_->Close();
    if (loop_.joinable()) loop_.join();
    file_.reset();
    folder_.reset();
  }

  // Long enough for any stray debounced read to have been reported.
  void settle() { std::this_thread::sleep_for(debounce_ * 2 + 300ms); }

  std::string dir_;
  Calls calls_;
  // Kept so that settle() scales with the debounce in use: 200 ms gives a 700 ms sleep.
  std::chrono::milliseconds debounce_ = kTestDebounce;
  std::unique_ptr<FileWatcher> file_;
  std::unique_ptr<FolderWatcher> folder_;
  std::thread loop_;
};

// ---- ways of saving ----

struct SaveMethod {
  const char* name;
  void (*save)(const std::string& path, const std::string& content);
};

void PrintTo(const SaveMethod& m, std::ostream* os) { *os << m.name; }

// Each entry is a different sequence of truncate, rename and delete on the watched path. Every one
// must yield exactly one update per save and leave the watch working for the next save.
const SaveMethod kSaveMethods[] = {
    {"PlainWrite", [](const std::string& path, const std::string& c) { writeFile(path, c); }},
    {"SedInPlace",
     [](const std::string& path, const std::string& c) {
       // The temporary file sits in the same folder, so the rename puts a different file in place
       // of the watched path in one step.
       std::string tmp = fs::path(path).parent_path() / "sedK3x9Qa";
       writeFile(tmp, c);
       fs::rename(tmp, path);
     }},
    {"Vim",
     [](const std::string& path, const std::string& c) {
       fs::rename(path, path + "~");
       writeFile(path, c);
       fs::remove(path + "~");
     }},
    {"JetBrainsSafeWrite",
     [](const std::string& path, const std::string& c) {
       // The new content exists before the original is moved away. The path is briefly absent
       // between the two renames.
       std::string tmp = path + "___jb_tmp___";
       std::string old = path + "___jb_old___";
       writeFile(tmp, c);
       fs::rename(path, old);
       fs::rename(tmp, path);
       fs::remove(old);
     }},
    {"TempThenRename",  // a temp name that is itself viewable
     [](const std::string& path, const std::string& c) {
       fs::path p(path);
       // For notes.md this gives tmp-notes.md, a name with the watched file's extension that must
       // still not be reported.
       std::string tmp = p.parent_path() / ("tmp-" + p.filename().string());
       writeFile(tmp, c);
       fs::rename(tmp, path);
     }},
    {"DeleteAndRecreate",
     [](const std::string& path, const std::string& c) {
       fs::remove(path);
       writeFile(path, c);
     }},
};

class SaveTest : public WatchTest, public testing::WithParamInterface<std::tuple<Mode, SaveMethod>> {};

// Each save is awaited before the next, so the two fall in separate quiet periods. settle then
// gives any stray or repeated read time to land before the full list is compared.
TEST_P(SaveTest, EachSaveGivesOneUpdateAndTheWatchSurvives) {
  auto [mode, method] = GetParam();
  const std::string file = dir_ + "/notes.md";
  writeFile(file, "v0");
  watch(mode, file, kTestDebounce);

  method.save(file, "v1");
  ASSERT_TRUE(calls_.waitForCount(1));
  method.save(file, "v2");
  ASSERT_TRUE(calls_.waitForCount(2));
  settle();
  EXPECT_EQ(calls_.snapshot(), (std::vector<Call>{{file, "v1"}, {file, "v2"}}));
}

INSTANTIATE_TEST_SUITE_P(Watchers, SaveTest,
                         testing::Combine(testing::Values(Mode::File, Mode::Folder),
                                          testing::ValuesIn(kSaveMethods)),
                         [](const auto& info) {
                           return modeName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ---- behaviour shared by both watchers ----

class ModeTest : public WatchTest, public testing::WithParamInterface<Mode> {};

TEST_P(ModeTest, BurstOfWritesGivesOneRead) {
  const std::string file = dir_ + "/notes.md";
  writeFile(file, "v0");
  watch(GetParam(), file, kTestDebounce);

  auto start = std::chrono::steady_clock::now();
  // Ten truncating writes meant to land within one quiet period, so only the last content, v10, is
  // read.
  for (int i = 1; i <= 10; ++i) writeFile(file, "v" + std::to_string(i));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(calls_.waitForCount(1));
  settle();
  // If the writes took over half the debounce (100 ms here), they may have spanned two quiet
  // periods and given more than one call, so the test is skipped rather than failed. The check
  // comes after settle, so no read is still pending at teardown.
  if (took > kTestDebounce / 2) {
    GTEST_SKIP() << "ten writes took "
                 << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
  EXPECT_EQ(calls_.snapshot(), (std::vector<Call>{{file, "v10"}}));
}

TEST_P(ModeTest, OtherChangesGiveNothing) {
  const std::string file = dir_ + "/notes.md";
  const std::string other = dir_ + "/other.md";
  writeFile(file, "v0");
  writeFile(other, "o0");
  watch(GetParam(), file, kTestDebounce);

  writeFile(other, "o1");                  // another file in the same folder
  writeFile(dir_ + "/notes.md.swp", "x");  // an editor's side file
  // A permission change on the watched file itself must not count as a change of content.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(file);  // deleting the watched file itself
  settle();
  EXPECT_EQ(calls_.snapshot(), std::vector<Call>{});
}

TEST_P(ModeTest, WriteThenDeleteReadsNothing) {
  const std::string file = dir_ + "/notes.md";
  writeFile(file, "v0");
  watch(GetParam(), file, kTestDebounce);

  // Stderr is captured because the file watcher reports its failed read there, while the folder
  // watcher must print nothing.
  testing::internal::CaptureStderr();
  writeFile(file, "v1");
  fs::remove(file);
  settle();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls_.snapshot(), std::vector<Call>{});
  if (GetParam() == Mode::File) {
    EXPECT_THAT(err, HasSubstr("read file error: open " + file + ": no such file or directory\n"));
  } else {
    EXPECT_EQ(err, "");
  }
}

TEST_P(ModeTest, EventFilteringAndOverflow) {
  const std::string file = dir_ + "/notes.md";
  writeFile(file, "v0");
  watch(GetParam(), file, kTestDebounce, /*run=*/false);

  // The first three events are remove, rename and permission events on the file itself, followed
  // by a write to another file and a create whose name differs only in letter case. None of them
  // may schedule a read.
  handle({file, NotifyEvent::Remove});
  handle({file, NotifyEvent::Rename});
  handle({file, NotifyEvent::Chmod});
  handle({dir_ + "/other.md", NotifyEvent::Write});
  handle({dir_ + "/Notes.md", NotifyEvent::Create});
  settle();
  EXPECT_EQ(calls_.snapshot(), std::vector<Call>{});

  // Lost events may have included the file's own: read it again.
  handle({"", NotifyEvent::Overflow});
  ASSERT_TRUE(calls_.waitForCount(1));
  EXPECT_EQ(calls_.snapshot(), (std::vector<Call>{{file, "v0"}}));
}

INSTANTIATE_TEST_SUITE_P(Watchers, ModeTest, testing::Values(Mode::File, Mode::Folder),
                         [](const auto& info) { return modeName(info.param); });

// ---- file mode ----

TEST_F(WatchTest, FileWatcherFollowsASymlinkToItsTarget) {
  // The target lives in a different folder from the link, so the watcher has to follow where the
  // link points.
  fs::create_directory(dir_ + "/real");
  const std::string target = dir_ + "/real/notes.md";
  const std::string link = dir_ + "/link.md";
  writeFile(target, "v0");
  fs::create_symlink(target, link);
  watch(Mode::File, link, kTestDebounce);

  writeFile(target, "v1");
  ASSERT_TRUE(calls_.waitForCount(1));
  // The report carries the path the watcher was given, which is the link and not the target.
  EXPECT_EQ(calls_.snapshot(), (std::vector<Call>{{link, "v1"}}));
}

TEST_F(WatchTest, StartFileWatcherReturnsWhenTheFolderIsMissing) {
  testing::internal::CaptureStderr();
  // Runs on the calling thread, so the test itself would hang if this did not return when
  // registration fails.
  StartFileWatcher(dir_ + "/missing/notes.md", calls_.callback());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "watch add error: no such file or directory\n");
}

// ---- folder mode ----

TEST_F(WatchTest, SetActiveMovesTheSingleRegistration) {
  const std::string a = dir_ + "/a";
  const std::string b = dir_ + "/b";
  fs::create_directory(a);
  fs::create_directory(b);
  for (const char* f : {"/a/one.md", "/a/two.md", "/b/three.md"}) writeFile(dir_ + f, "0");
  // Folder mode keeps a single directory registration. Files in one folder share it, selecting a
  // file in another folder replaces it, and an empty selection drops it.
  watch(Mode::Folder, a + "/one.md", kTestDebounce);
  using Dirs = std::vector<std::string>;
  EXPECT_EQ(folder_->watchList(), Dirs{a});

  folder_->SetActive(a + "/two.md");
  EXPECT_EQ(folder_->watchList(), Dirs{a});
  folder_->SetActive(b + "/three.md");
  EXPECT_EQ(folder_->watchList(), Dirs{b});

  // Folder a is no longer registered, so this write must not be reported. The wait below is met by
  // three.md alone.
  writeFile(a + "/two.md", "old folder");
  writeFile(b + "/three.md", "3");
  ASSERT_TRUE(calls_.waitForCount(1));

  folder_->SetActive("");
  EXPECT_EQ(folder_->watchList(), Dirs{});
  writeFile(b + "/three.md", "after clearing");

  testing::internal::CaptureStderr();
  // A missing folder logs the failure and leaves nothing registered, not even the earlier one.
  folder_->SetActive(dir_ + "/missing/x.md");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "watch add " + dir_ + "/missing: no such file or directory\n");
  EXPECT_EQ(folder_->watchList(), Dirs{});
  // A later selection tries the registration again.
  folder_->SetActive(a + "/one.md");
  EXPECT_EQ(folder_->watchList(), Dirs{a});

  settle();
  EXPECT_EQ(calls_.snapshot(), (std::vector<Call>{{b + "/three.md", "3"}}));
}

TEST_F(WatchTest, ActiveFileMatchesOnlyTheExactName) {
  writeFile(dir_ + "/README.md", "0");
  // The watched name is readme.md while README.md is written. Matching is by exact name, so the
  // letter case alone keeps this write out.
  watch(Mode::Folder, dir_ + "/readme.md", kTestDebounce);
  writeFile(dir_ + "/README.md", "1");
  settle();
  EXPECT_EQ(calls_.snapshot(), std::vector<Call>{});
}

TEST_F(WatchTest, PendingReadKeepsItsFileWhenTheSelectionMoves) {
  writeFile(dir_ + "/one.md", "1");
  writeFile(dir_ + "/data.bin", "b");
  watch(Mode::Folder, dir_ + "/one.md", kTestDebounce, /*run=*/false);

  // The read is scheduled for one.md. Moving the selection to a file that does not exist must
  // neither retarget nor cancel that read.
  handle({dir_ + "/one.md", NotifyEvent::Write});
  folder_->SetActive(dir_ + "/two.md");
  ASSERT_TRUE(calls_.waitForCount(1));
  EXPECT_EQ(calls_.snapshot(), (std::vector<Call>{{dir_ + "/one.md", "1"}}));

  // Not viewable, or nothing open: nothing counts, overflow included.
  folder_->SetActive(dir_ + "/data.bin");
  handle({dir_ + "/data.bin", NotifyEvent::Write});
  folder_->SetActive("");
  handle({"", NotifyEvent::Overflow});
  settle();
  EXPECT_EQ(calls_.snapshot().size(), 1u);
}

}  // namespace
}  // namespace folian
