/*
 * Exercises the inotify-backed Notifier against a real temporary directory, after a table test
 * that checks how raw kernel event masks map to NotifyEvent operation bits. The fixture's reader
 * thread pulls each receive() result and keeps only the NotifyEvent alternatives in events_ under
 * mu_. It wakes waiters through cv_, so tests block in waitFor or read eventsFor instead of
 * sleeping for fixed times. A test calls add() before startReading() when it needs events from the
 * start. TearDown closes the notifier before joining the reader, because close is what lets a
 * blocked receive() return empty.
 */
#include "docs/notifier.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

namespace folian {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound for each wait in this file: long enough for a slow machine, short enough that a
// missing event fails the test instead of hanging it.
constexpr auto kDeadline = 10s;

// mkdtemp rewrites the XXXXXX suffix in place, hence the mutable data() buffer; an empty result
// means failure, which SetUp turns into a failed assertion.
std::string makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "folian-notify-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return "";
  return tmpl;
}

// The unnamed stream is flushed and closed at the end of the statement, so the file is complete
// before the function returns.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// IN_ISDIR adds no bit, combined kernel bits give combined operations (IN_MODIFY|IN_ATTRIB gives
// Write|Chmod), and IN_IGNORED or pure open/read bits give 0, meaning nothing to report.
TEST(NotifierMaskTest, Translation) {
  using E = NotifyEvent;
  struct Case {
    uint32_t mask;
    unsigned ops;
  };
  const Case cases[] = {
      {IN_CREATE, E::Create},
      {IN_MOVED_TO, E::Create},
      {IN_MODIFY, E::Write},
      {IN_CLOSE_WRITE, E::Write},
      {IN_DELETE, E::Remove},
      {IN_DELETE_SELF, E::Remove},
      {IN_MOVED_FROM, E::Rename},
      {IN_MOVE_SELF, E::Rename},
      {IN_ATTRIB, E::Chmod},
      {IN_Q_OVERFLOW, E::Overflow},
      {IN_CREATE | IN_ISDIR, E::Create},
      {IN_MODIFY | IN_ATTRIB, E::Write | E::Chmod},
      {IN_IGNORED, 0},
      {IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE, 0},
  };
  // Printing the mask in hex names the failing row.
  for (const auto& c : cases) EXPECT_EQ(notifyOpsFromMask(c.mask), c.ops) << std::hex << c.mask;
}

// Drains a notifier on its own thread so tests can wait with a deadline.
class NotifierTest : public testing::Test {
 protected:
  // Each test gets a fresh directory and notifier with no watches, so it chooses its own paths.
  void SetUp() override {
    dir_ = makeTempDir();
    ASSERT_FALSE(dir_.empty());
    auto n = Notifier::New();
    ASSERT_TRUE(n) << n.error().message();
    notifier_ = std::move(*n);
  }

  // close() must come first to wake a receive() blocked in the reader, or join would wait forever;
  // the null check covers a SetUp that failed before assigning notifier_.
  void TearDown() override {
    if (notifier_) notifier_->close();
    if (reader_.joinable()) reader_.join();
    fs::remove_all(dir_);
  }

  // The loop ends when receive() returns an empty optional, as it does after close(); variant
  // alternatives other than NotifyEvent are dropped, and ended_ then records the end for
  // CloseEndsABlockedReceive.
  void startReading() {
    reader_ = std::thread([this] {
      while (auto next = notifier_->receive()) {
        std::lock_guard lock(mu_);
        if (auto* ev = std::get_if<NotifyEvent>(&*next)) events_.push_back(*ev);
        cv_.notify_all();
      }
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }

  // Matches when any recorded event has the same path and at least the wanted bits, so an event
  // carrying Write|Chmod satisfies a wait for Chmod; events are never consumed, so several waits
  // may match one event.
  bool waitFor(const NotifyEvent& want) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] {
      for (const auto& e : events_) {
        if (e.path == want.path && (e.ops & want.ops) == want.ops) return true;
      }
      return false;
    });
  }

  // Copies under the lock, so the caller can inspect the result while the reader keeps appending.
  std::vector<NotifyEvent> eventsFor(const std::string& path) {
    std::lock_guard lock(mu_);
    std::vector<NotifyEvent> out;
    for (const auto& e : events_) {
      if (e.path == path) out.push_back(e);
    }
    return out;
  }

  std::string dir_;
  std::unique_ptr<Notifier> notifier_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<NotifyEvent> events_;
  bool ended_ = false;
};

// Follows one file from creation to deletion: the rename shows up as Rename on the old name and
// Create on the new one, then removing the watched directory is reported on its own path.
TEST_F(NotifierTest, ReportsEntryChangesUnderTheDirectory) {
  ASSERT_TRUE(notifier_->add(dir_));
  startReading();
  const std::string a = dir_ + "/a.md";
  const std::string b = dir_ + "/b.md";

  writeFile(a, "x");
  EXPECT_TRUE(waitFor({a, NotifyEvent::Create}));
  EXPECT_TRUE(waitFor({a, NotifyEvent::Write}));
  ASSERT_EQ(::chmod(a.c_str(), 0600), 0);
  EXPECT_TRUE(waitFor({a, NotifyEvent::Chmod}));
  fs::rename(a, b);
  EXPECT_TRUE(waitFor({a, NotifyEvent::Rename}));
  EXPECT_TRUE(waitFor({b, NotifyEvent::Create}));
  fs::remove(b);
  EXPECT_TRUE(waitFor({b, NotifyEvent::Remove}));
  fs::remove(dir_);
  EXPECT_TRUE(waitFor({dir_, NotifyEvent::Remove}));
  // The kernel drops the watch; its IN_IGNORED may come in a later read.
  auto until = std::chrono::steady_clock::now() + kDeadline;
  // Polls instead of waiting on cv_: watchList is not signalled, and the watch only leaves it once
  // IN_IGNORED has been read.
  while (!notifier_->watchList().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(notifier_->watchList(), std::vector<std::string>{});
}

// remove() must also hide events the kernel queued before the removal (early.md), not only later
// ones (late.md).
TEST_F(NotifierTest, RemovedDirectoryIsSilent) {
  const std::string other = dir_ + "/other";
  fs::create_directory(other);
  ASSERT_TRUE(notifier_->add(dir_));
  ASSERT_TRUE(notifier_->add(other));
  EXPECT_EQ(notifier_->watchList(), (std::vector<std::string>{dir_, other}));
  // Queued before the removal and read after it: still dropped.
  writeFile(dir_ + "/early.md", "x");
  ASSERT_TRUE(notifier_->remove(dir_));
  EXPECT_EQ(notifier_->watchList(), std::vector<std::string>{other});
  startReading();

  writeFile(dir_ + "/late.md", "x");
  writeFile(other + "/marker.md", "x");
  // One queue in order: once the marker is here, anything from dir_ would be too.
  ASSERT_TRUE(waitFor({other + "/marker.md", NotifyEvent::Create}));
  EXPECT_TRUE(eventsFor(dir_ + "/early.md").empty());
  EXPECT_TRUE(eventsFor(dir_ + "/late.md").empty());
}

// Error texts are compared verbatim, so any change to their wording has to be made here too.
TEST_F(NotifierTest, RegistrationErrors) {
  writeFile(dir_ + "/file.md", "x");
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {dir_ + "/missing", "no such file or directory"},
      {dir_ + "/file.md", "not a directory"},
  };
  for (const auto& c : cases) {
    Status st = notifier_->add(c.path);
    ASSERT_FALSE(st) << c.path;
    EXPECT_EQ(st.error().message(), c.want);
  }
  Status st = notifier_->remove(dir_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "can't remove non-existent watch: " + dir_);

  notifier_->close();
  st = notifier_->add(dir_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "inotify instance already closed");
}

// close() from the test thread must unblock the reader's receive(), and a later receive() returns
// empty instead of blocking.
TEST_F(NotifierTest, CloseEndsABlockedReceive) {
  ASSERT_TRUE(notifier_->add(dir_));
  startReading();
  notifier_->close();
  std::unique_lock lock(mu_);
  EXPECT_TRUE(cv_.wait_for(lock, kDeadline, [&] { return ended_; }));
  lock.unlock();
  EXPECT_FALSE(notifier_->receive().has_value());
}

// A real kernel queue overflow: alternate writes to two files so the kernel
// cannot merge them, past the queue limit, before anything is read.
TEST_F(NotifierTest, QueueOverflowIsAnEventAndWatchingGoesOn) {
  // Reads the kernel's per-instance queue limit; the test is skipped when it can't be read or is
  // above 200000, which keeps the write loop bounded.
  long limit = 0;
  if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(f, "%ld", &limit) != 1) limit = 0;
    std::fclose(f);
  }
  if (limit <= 0 || limit > 200000) GTEST_SKIP() << "queue limit " << limit;

  ASSERT_TRUE(notifier_->add(dir_));
  int fa = ::open((dir_ + "/a.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int fb = ::open((dir_ + "/b.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  // limit/2+11 passes of two writes each queue about limit+22 modify events, e.g. limit 16384
  // gives 8203 passes and 16406 events, past the limit before the reader starts.
  for (long i = 0; i <= limit / 2 + 10; ++i) {
    ASSERT_EQ(::pwrite(fa, "x", 1, 0), 1);
    ASSERT_EQ(::pwrite(fb, "x", 1, 0), 1);
  }
  ::close(fa);
  ::close(fb);
  startReading();

  // The overflow event has no path, so the wait matches on the empty string.
  EXPECT_TRUE(waitFor({"", NotifyEvent::Overflow}));
  // A create seen after the overflow shows that the watch kept working.
  writeFile(dir_ + "/after.md", "x");
  EXPECT_TRUE(waitFor({dir_ + "/after.md", NotifyEvent::Create}));
}

}  // namespace
}  // namespace folian
