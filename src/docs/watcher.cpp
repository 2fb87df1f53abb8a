/*
 * Turns the notifier's event stream into debounced onChange calls that carry the file's whole
 * content. Both watchers register a directory and run a blocking Run loop that feeds each event to
 * handleEvent. A matching Write or Create, or any overflow, restarts a OneShotTimer, whose
 * callback reads the file and passes it to onChange; a burst within the debounce delay therefore
 * gives one read. FileWatcher fixes its file at construction. FolderWatcher's SetActive moves its
 * single watch to the directory of the active file, with mu_ guarding that state against the event
 * loop. Close only closes the notifier, which ends Run's loop.
 */
#include "docs/watcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/paths.h"
#include "docs/file_types.h"
#include "logging/logger.h"

namespace folian {
namespace {

// For a symbolic link, the file it leads to: writes land there, so that is
// the name whose events count.
std::string followLink(const std::string& path) {
  struct stat st;
  // lstat sees a link as a link. Anything else, or a failed lstat, keeps the path as given.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  // realpath resolves the whole chain, so a link to a link yields the final file. On failure the
  // path as given is kept.
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// Prints a notifier error; true when the notifier has stopped.
bool takeNotification(Notifier& notifier, const std::function<void(const NotifyEvent&)>& onEvent) {
  // Only nullopt stops the loop; an error is printed and the loop goes on. After a read failure
  // the notifier reports the error once and then yields nullopt, so that ends the loop on the next
  // turn.
  std::optional<Notification> next = notifier.receive();
  if (!next) return true;
  if (const Error* err = std::get_if<Error>(&*next)) {
    fmt::print(stderr, "watcher event error: {}\n", *err);
  } else {
    onEvent(std::get<NotifyEvent>(*next));
  }
  return false;
}

}  // namespace

// ---- file mode ----

FileWatcher::FileWatcher(std::string absPath, std::string watchedPath, OnChange onChange,
                         std::unique_ptr<Notifier> watcher, std::chrono::milliseconds debounce)
    : absPath_(std::move(absPath)),
      watchedPath_(std::move(watchedPath)),
      onChange_(std::move(onChange)),
      watcher_(std::move(watcher)),
      debounce_(debounce) {}

// The notifier's close acts once, so calling it again here after Run has returned is harmless.
FileWatcher::~FileWatcher() { Close(); }

// Runs in order: absolute path, notifier, then the watch on the directory of the followed name. A
// failure at any step prints and returns nullptr, and the notifier made so far is destroyed with
// its descriptors.
std::unique_ptr<FileWatcher> FileWatcher::New(const std::string& path, OnChange onChange,
                                              std::chrono::milliseconds debounce) {
  Result<std::string> abs = absPath(path);
  if (!abs) {
    fmt::print(stderr, "abs path error: {}\n", abs.error());
    return nullptr;
  }
  Result<std::unique_ptr<Notifier>> notifier = Notifier::New();
  if (!notifier) {
    fmt::print(stderr, "watcher error: {}\n", notifier.error());
    return nullptr;
  }
  // The target's directory is watched because that is where the write events appear. absPath_
  // keeps the name as given, for reading and reporting.
  std::string watched = followLink(*abs);
  if (Status added = (*notifier)->add(dirName(watched)); !added) {
    fmt::print(stderr, "watch add error: {}\n", added.error());
    return nullptr;
  }
  return std::unique_ptr<FileWatcher>(new FileWatcher(
      std::move(*abs), std::move(watched), std::move(onChange), std::move(*notifier), debounce));
}

void FileWatcher::Run() {
  while (!takeNotification(*watcher_, [this](const NotifyEvent& e) { handleEvent(e); })) {
  }
  // Also marks the notifier closed when the loop ended on a read failure, not through Close.
  Close();
}

void FileWatcher::Close() { watcher_->close(); }

void FileWatcher::handleEvent(const NotifyEvent& event) {
  // After an overflow the file's own events may be among the lost ones.
  bool counts = event.has(NotifyEvent::Overflow) ||
                (event.has(NotifyEvent::Write | NotifyEvent::Create) && event.path == watchedPath_);
  if (!counts) return;
  // The lambda copies the path and the callback, so it never touches this when the timer fires.
  // Reading through the given name reads a link's target content.
  debounceTmr_.reset(debounce_, [path = absPath_, onChange = onChange_] {
    Result<std::string> bytes = readWholeFile(path);
    if (!bytes) {
      fmt::print(stderr, "read file error: {}\n", bytes.error());
      logging::Warn("[Watcher] 변경 파일 읽기 실패: {}", bytes.error());
      return;
    }
    logging::Debug("[Watcher] 파일 변경 감지: {} ({} bytes)", path, bytes->size());
    onChange(path, std::move(*bytes));
  });
}

// Blocks in Run on the calling thread. Nothing outside can reach this watcher to close it, so it
// returns only when the notifier ends, as after a read failure.
void StartFileWatcher(const std::string& path, OnChange onChange) {
  std::unique_ptr<FileWatcher> watcher = FileWatcher::New(path, std::move(onChange));
  if (watcher) watcher->Run();
}

// ---- folder mode ----

FolderWatcher::FolderWatcher(OnChange onChange, std::unique_ptr<Notifier> watcher,
                             std::chrono::milliseconds debounce)
    : onChange_(std::move(onChange)), watcher_(std::move(watcher)), debounce_(debounce) {}

FolderWatcher::~FolderWatcher() { Close(); }

std::unique_ptr<FolderWatcher> FolderWatcher::NewFolderWatcher(OnChange onChange,
                                                               std::chrono::milliseconds debounce) {
  Result<std::unique_ptr<Notifier>> notifier = Notifier::New();
  if (!notifier) {
    fmt::print(stderr, "watcher error: {}\n", notifier.error());
    return nullptr;
  }
  return std::unique_ptr<FolderWatcher>(
      new FolderWatcher(std::move(onChange), std::move(*notifier), debounce));
}

// Example: "/a/x.md" then "/a/y.md" changes only activeFile_; a later "/b/z.md" removes the watch
// on "/a" and adds one on "/b". An empty path drops the watch and adds none. A failed add clears
// watchedDir_, so the next switch does not try to remove a watch that was never made; activeFile_
// keeps the new path.
void FolderWatcher::SetActive(const std::string& path) {
  std::lock_guard lock(mu_);
  if (path == activeFile_) return;
  activeFile_ = path;
  std::string dir = path.empty() ? "" : dirName(path);
  if (dir == watchedDir_) return;
  if (!watchedDir_.empty()) {
    // Already gone when the directory was deleted; nothing to undo then.
    (void)watcher_->remove(watchedDir_);
  }
  watchedDir_ = dir;
  if (!watchedDir_.empty()) {
    if (Status added = watcher_->add(watchedDir_); !added) {
      fmt::print(stderr, "watch add {}: {}\n", watchedDir_, added.error());
      logging::Warn("[Watcher] 감시 등록 실패 {}: {}", watchedDir_, added.error());
      watchedDir_.clear();
    }
  }
  logging::Debug("[Watcher] 감시 대상 교체: {}", path);
}

void FolderWatcher::Run() {
  while (!takeNotification(*watcher_, [this](const NotifyEvent& e) { handleEvent(e); })) {
  }
  Close();
}

void FolderWatcher::Close() { watcher_->close(); }

std::vector<std::string> FolderWatcher::watchList() const { return watcher_->watchList(); }

void FolderWatcher::handleEvent(const NotifyEvent& event) {
  bool overflow = event.has(NotifyEvent::Overflow);
  // These checks run before taking the lock. A non-overflow event must be a Write or Create on a
  // viewable name.
  if (!overflow && !(event.has(NotifyEvent::Write | NotifyEvent::Create) && IsViewablePath(event.path))) {
    return;
  }
  std::lock_guard lock(mu_);
  // After an overflow the active file's own events may be among the lost ones.
  if (activeFile_.empty() || (!overflow && event.path != activeFile_)) return;
  // The path of the file active now is captured; the read happens after the debounce delay.
  debounceTmr_.reset(debounce_, [path = activeFile_, onChange = onChange_] {
    Result<std::string> bytes = readWholeFile(path);
    // A read failure is logged only at debug level and onChange is skipped.
    if (!bytes) {
      logging::Debug("[Watcher] 변경 파일 읽기 생략(삭제 추정): {}", path);
      return;
    }
    logging::Debug("[Watcher] 파일 변경 감지: {} ({} bytes)", path, bytes->size());
    onChange(path, std::move(*bytes));
  });
}

}  // namespace folian
