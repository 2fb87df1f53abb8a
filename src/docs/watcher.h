#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/timer.h"
#include "docs/notifier.h"

namespace folian {

// Receives a changed file's path and its whole content.
using OnChange = std::function<void(const std::string& path, std::string bytes)>;

// Quiet time after the last event of a burst before the file is read.
inline constexpr std::chrono::milliseconds kDebounceDelay{100};

// Both watchers follow a file by name: they register its directory and pick
// out the events for that name, so a save that replaces the file (rename over
// it, delete and recreate) keeps the updates coming.
//
// onChange runs on the watcher's timer thread, one call at a time, in order,
// with no watcher lock held; it may block.

// File mode: follows one file for the whole run.
class FileWatcher {
 public:
  // Prints the failure to standard error and returns nullptr.
  static std::unique_ptr<FileWatcher> New(const std::string& path, OnChange onChange,
                                          std::chrono::milliseconds debounce = kDebounceDelay);
  // Close() must have been called, and Run() must have returned, before destruction.
  ~FileWatcher();

  // The event loop; returns once the notifier is closed.
  void Run();
  void Close();
  void handleEvent(const NotifyEvent& event);

  const std::string& path() const { return absPath_; }

 private:
  FileWatcher(std::string absPath, std::string watchedPath, OnChange onChange,
              std::unique_ptr<Notifier> watcher, std::chrono::milliseconds debounce);

  std::string absPath_;      // reported and read
  std::string watchedPath_;  // the name events arrive under (the link's target for a symlink)
  OnChange onChange_;
  std::unique_ptr<Notifier> watcher_;
  std::chrono::milliseconds debounce_;
  OneShotTimer debounceTmr_;  // last: its thread stops first
};

// Blocks until the watcher's notifier stops; failures are printed and end it early.
void StartFileWatcher(const std::string& path, OnChange onChange);

// Folder mode: follows whichever file the page has open.
class FolderWatcher {
 public:
  // Prints "watcher error" and returns nullptr when no notifier can be made.
  static std::unique_ptr<FolderWatcher> NewFolderWatcher(
      OnChange onChange, std::chrono::milliseconds debounce = kDebounceDelay);
  // Close() must have been called, and Run() must have returned, before destruction.
  ~FolderWatcher();

  // Makes `path` (absolute, or empty for none) the active file and moves the
  // registration to its directory.
  void SetActive(const std::string& path);
  // The event loop; returns once the notifier is closed.
  void Run();
  void Close();
  void handleEvent(const NotifyEvent& event);

  // The directories registered with the notifier: at most one.
  std::vector<std::string> watchList() const;

 private:
  FolderWatcher(OnChange onChange, std::unique_ptr<Notifier> watcher,
                std::chrono::milliseconds debounce);

  OnChange onChange_;
  std::unique_ptr<Notifier> watcher_;  // owned; only watchedDir_ is registered
  std::chrono::milliseconds debounce_;
  mutable std::mutex mu_;   // guards the three fields below
  std::string activeFile_;  // absolute path of the open file; empty for none
  std::string watchedDir_;  // registered directory; empty for none
  OneShotTimer debounceTmr_;  // last: its thread stops first
};

}  // namespace folian
