/*
 * Wraps a Linux inotify descriptor and an eventfd into a blocking stream of NotifyEvents for
 * registered directories. add and remove keep two maps, watch descriptor to directory and back,
 * under mu_. receive runs on one consumer thread: it polls both descriptors, reads raw inotify
 * records into a stack buffer, and has decodeLocked turn them into queued events under the same
 * lock, handing them out one per call. close sets an atomic flag and writes the eventfd, so a
 * receive blocked in poll wakes and returns nullopt. Only the Fd destructors close the
 * descriptors.
 */
#include "docs/notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace folian {
namespace {

// Covers events on the directory and on its entries. IN_ONLYDIR makes add fail for a
// non-directory, and IN_EXCL_UNLINK drops events for entries already unlinked.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                IN_EXCL_UNLINK;

// Joins with exactly one '/': ("/a/", "x.md") and ("/a", "x.md") both give "/a/x.md". An empty
// name, as for an event on the directory itself, gives the directory.
std::string entryPath(const std::string& dir, std::string_view name) {
  if (name.empty()) return dir;
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

// One mask can set several operations: IN_MODIFY|IN_ATTRIB gives Write|Chmod. Bits with no
// mapping, such as IN_IGNORED, give 0, and decodeLocked skips such events.
unsigned notifyOpsFromMask(uint32_t mask) {
  unsigned ops = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= NotifyEvent::Create;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) ops |= NotifyEvent::Write;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) ops |= NotifyEvent::Remove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) ops |= NotifyEvent::Rename;
  if (mask & IN_ATTRIB) ops |= NotifyEvent::Chmod;
  if (mask & IN_Q_OVERFLOW) ops |= NotifyEvent::Overflow;
  return ops;
}

// Closes only a valid descriptor, so a default Fd(-1) is harmless.
Notifier::Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Notifier::Notifier(int inotifyFd, int stopFd) : inotify_(inotifyFd), stop_(stopFd) {}

Notifier::~Notifier() = default;

// Both descriptors are nonblocking because receive waits in poll and treats EAGAIN as nothing yet.
// If the eventfd fails, the inotify descriptor is closed here, since no Fd owns it yet.
Result<std::unique_ptr<Notifier>> Notifier::New() {
  int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0) return fail(Error(errnoText(errno)));
  int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(in);
    return fail(Error(errnoText(err)));
  }
  return std::unique_ptr<Notifier>(new Notifier(in, stop));
}

Status Notifier::add(const std::string& dir) {
  if (closed_) return fail(Error("inotify instance already closed"));
  std::lock_guard lock(mu_);
  // Adding an already watched directory returns its existing descriptor, so a repeat add only
  // refreshes both map entries.
  int wd = inotify_add_watch(inotify_.get(), dir.c_str(), kWatchMask);
  if (wd < 0) return fail(Error(errnoText(errno)));
  // The same directory under another name yields the same descriptor; the
  // latest name is the one events are reported under.
  if (auto old = dirByWatch_.find(wd); old != dirByWatch_.end()) watchByDir_.erase(old->second);
  dirByWatch_[wd] = dir;
  watchByDir_[dir] = wd;
  return {};
}

Status Notifier::remove(const std::string& dir) {
  if (closed_) return fail(Error("inotify instance already closed"));
  std::lock_guard lock(mu_);
  auto it = watchByDir_.find(dir);
  // Only a directory string that add registered, spelled the same way, can be removed.
  if (it == watchByDir_.end()) return fail(errorf("can't remove non-existent watch: {}", dir));
  int wd = it->second;
  // The maps are cleared before inotify_rm_watch, so the directory leaves the watch list even when
  // the kernel call fails.
  watchByDir_.erase(it);
  dirByWatch_.erase(wd);
  // Events still queued for this descriptor are dropped by decodeLocked.
  if (inotify_rm_watch(inotify_.get(), wd) < 0) return fail(Error(errnoText(errno)));
  return {};
}

std::vector<std::string> Notifier::watchList() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> dirs;
  // Comes out sorted because watchByDir_ is an ordered map.
  for (const auto& [dir, wd] : watchByDir_) dirs.push_back(dir);
  return dirs;
}

void Notifier::close() {
  // exchange lets only the first call write the eventfd; later calls return at once.
  if (closed_.exchange(true)) return;
  uint64_t one = 1;
  // Cannot fail short of a counter overflow; the flag alone still stops the next receive().
  [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
}

// Walks the variable-length records of one read. Each record is a fixed inotify_event header
// followed by ev.len NUL-padded name bytes. The header is copied out with memcpy, not cast in
// place. The caller holds mu_ because this reads the maps and may erase from them.
void Notifier::decodeLocked(std::span<const char> bytes) {
  size_t off = 0;
  while (off + sizeof(inotify_event) <= bytes.size()) {
    inotify_event ev;
    std::memcpy(&ev, bytes.data() + off, sizeof ev);
    const char* namePtr = bytes.data() + off + sizeof ev;
    // Advancing first lets every continue below move on to the next record. A record whose name
    // would run past the read bytes ends the walk.
    off += sizeof ev + ev.len;
    if (off > bytes.size()) break;

    // An overflow record has no usable watch descriptor, so it is queued before the map lookup,
    // with an empty path.
    if (ev.mask & IN_Q_OVERFLOW) {
      pending_.emplace_back(NotifyEvent{"", NotifyEvent::Overflow});
      continue;
    }
    auto dir = dirByWatch_.find(ev.wd);
    if (dir == dirByWatch_.end()) continue;  // removed meanwhile
    if (ev.mask & IN_IGNORED) {
      // The kernel dropped the watch (directory deleted or unmounted).
      watchByDir_.erase(dir->second);
      dirByWatch_.erase(dir);
      continue;
    }
    unsigned ops = notifyOpsFromMask(ev.mask);
    if (ops == 0) continue;
    // strnlen finds the real end inside the NUL padding.
    std::string_view name(namePtr, strnlen(namePtr, ev.len));
    pending_.emplace_back(NotifyEvent{entryPath(dir->second, name), ops});
  }
}

std::optional<Notification> Notifier::receive() {
  // Room for many events at once; each is at most sizeof(inotify_event) + NAME_MAX + 1.
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    // Checked on each turn, so close() ends a receive even while events are still queued.
    if (closed_ || failed_) return std::nullopt;
    // Queued events go out before any new read, so one read of many records is delivered over
    // several calls.
    if (!pending_.empty()) {
      Notification next = std::move(pending_.front());
      pending_.pop_front();
      return next;
    }
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return Notification(Error(errnoText(errno)));
    }
    // The stop eventfd wins over readable inotify data: once close() writes it, no further read
    // happens.
    if (fds[1].revents != 0) return std::nullopt;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n < 0) {
      // EAGAIN can occur because the descriptor is nonblocking.
      if (errno == EINTR || errno == EAGAIN) continue;
      failed_ = true;
      return Notification(Error(errnoText(errno)));
    }
    if (n == 0) continue;
    std::lock_guard lock(mu_);
    decodeLocked(std::span<const char>(buffer, static_cast<size_t>(n)));
  }
}

}  // namespace folian
