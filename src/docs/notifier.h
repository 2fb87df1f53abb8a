#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace folian {

// One file-system change: the watched directory joined with the entry name
// (the directory itself for events on it), and the operations seen.
struct NotifyEvent {
  enum Op : unsigned {
    Create = 1u << 0,
    Write = 1u << 1,
    Remove = 1u << 2,
    Rename = 1u << 3,
    Chmod = 1u << 4,
    // The kernel queue overflowed and events were lost; path is empty.
    Overflow = 1u << 5,
  };

  std::string path;
  unsigned ops = 0;

  bool has(unsigned op) const { return (ops & op) != 0; }
  friend bool operator==(const NotifyEvent&, const NotifyEvent&) = default;
};

// What receive() yields: an event or a read error.
using Notification = std::variant<NotifyEvent, Error>;

// The operations an inotify event mask stands for.
unsigned notifyOpsFromMask(uint32_t mask);

// Directory change notifier over inotify. Directories are registered, not
// files: editors that save by rename or delete-and-recreate replace the
// file's inode, and only a watch on the directory sees the new one.
//
// One thread consumes with receive(); add, remove and close may be called
// from any thread.
class Notifier {
 public:
  static Result<std::unique_ptr<Notifier>> New();
  ~Notifier();

  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Registers a directory; adding it again is harmless.
  Status add(const std::string& dir);
  // Unregisters a directory added before.
  Status remove(const std::string& dir);
  // The registered directories, sorted.
  std::vector<std::string> watchList() const;

  // Blocks until the next event or error; nullopt once the notifier is closed.
  // A read failure is reported once and then ends the stream, so a broken
  // descriptor cannot spin the consumer.
  std::optional<Notification> receive();

  // Ends receive() (now and for good). The descriptors stay open until
  // destruction, so a receive() blocked in poll never sees a reused number.
  void close();

 private:
  class Fd {
   public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

   private:
    int fd_;
  };

  Notifier(int inotifyFd, int stopFd);
  void decodeLocked(std::span<const char> bytes);

  Fd inotify_;
  Fd stop_;  // eventfd, readable once close() was called
  std::atomic<bool> closed_{false};

  mutable std::mutex mu_;                  // guards the two maps
  std::map<int, std::string> dirByWatch_;  // watch descriptor → directory
  std::map<std::string, int> watchByDir_;

  std::deque<Notification> pending_;  // decoded but not yet delivered; consumer thread only
  bool failed_ = false;               // a read failed; consumer thread only
};

}  // namespace folian
