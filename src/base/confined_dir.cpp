/*
 * Implements a directory handle whose operations resolve each name relative to one held descriptor
 * through the *at system calls, after entry() has checked that the name is a single component.
 * Subdirectories are reached by openat with O_NOFOLLOW, so each step down gets its own descriptor
 * instead of a longer path string; path_ is carried along only so pathOf can build error texts.
 * removeAll combines fstatat, openat, list and recursion to delete a tree without following a
 * link. Moves hand the descriptor over and leave -1 behind, so exactly one object closes it.
 */
#include "base/confined_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace folian {

Result<ConfinedDir> ConfinedDir::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  return ConfinedDir(fd, path);
}

ConfinedDir::ConfinedDir(ConfinedDir&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  // -1 marks the moved-from object, so its destructor and a later assignment skip the close.
  other.fd_ = -1;
}

ConfinedDir& ConfinedDir::operator=(ConfinedDir&& other) noexcept {
  if (this != &other) {
    // The self check matters here: without it, assigning an object to itself would close the
    // descriptor it then keeps.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

ConfinedDir::~ConfinedDir() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ConfinedDir::pathOf(std::string_view name) const {
  std::string p = path_;
  // Avoids a doubled slash: "/data" and "x" give "/data/x", "/" and "x" give "/x", and an empty
  // path_ gives just "x".
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  return p;
}

Result<std::string> ConfinedDir::entry(std::string_view name) const {
  // The two-byte view makes find_first_of look for both '/' and NUL; built from the literal alone
  // it would stop at the NUL and search for '/' only. Empty, "." and ".." would name this
  // directory or its parent, not an entry.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return fail(pathError("open", pathOf(name), EINVAL));
  }
  return std::string(name);
}

Result<ConfinedDir> ConfinedDir::openDir(std::string_view name) const {
  auto n = entry(name);
  if (!n) return fail(n.error());
  // O_NOFOLLOW makes the call fail when the entry is a link, and O_DIRECTORY when it is anything
  // but a directory.
  const int fd = ::openat(fd_, n->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(pathError("openat", pathOf(name), errno));
  return ConfinedDir(fd, pathOf(name));
}

Result<std::vector<std::string>> ConfinedDir::list() const {
  // fdopendir takes ownership of its descriptor, so it gets a duplicate. The
  // duplicate shares the read position, hence the rewind.
  const int dupFd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return fail(pathError("open", path_, errno));
  DIR* dir = ::fdopendir(dupFd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(dupFd);
    return fail(pathError("open", path_, err));
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns nullptr both at the end and on error; clearing errno first is what lets the
    // two be told apart below.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return fail(pathError("readdirent", path_, err));
      return names;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    names.emplace_back(d->d_name);
  }
}

Result<struct stat> ConfinedDir::stat(std::string_view name) const {
  auto n = entry(name);
  if (!n) return fail(n.error());
  struct stat st{};
  // With AT_SYMLINK_NOFOLLOW a link is described itself, not the file it points to.
  if (::fstatat(fd_, n->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(pathError("lstat", pathOf(name), errno));
  }
  return st;
}

Status ConfinedDir::unlink(std::string_view name) const {
  auto n = entry(name);
  if (!n) return fail(n.error());
  if (::unlinkat(fd_, n->c_str(), 0) != 0) return fail(pathError("unlinkat", pathOf(name), errno));
  return {};
}

Status ConfinedDir::removeDir(std::string_view name) const {
  auto n = entry(name);
  if (!n) return fail(n.error());
  if (::unlinkat(fd_, n->c_str(), AT_REMOVEDIR) != 0) {
    return fail(pathError("unlinkat", pathOf(name), errno));
  }
  return {};
}

Status ConfinedDir::removeAll(std::string_view name) const {
  auto n = entry(name);
  if (!n) return fail(n.error());
  struct stat st{};
  if (::fstatat(fd_, n->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that is already gone counts as removed.
    if (errno == ENOENT) return {};
    return fail(pathError("lstat", pathOf(name), errno));
  }
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::openat(fd_, n->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      // The temporary handle takes over fd and closes it on every return below.
      const ConfinedDir sub(fd, pathOf(name));
      auto names = sub.list();
      if (!names) return fail(names.error());
      for (const auto& child : *names) {
        // Stops at the first child that fails, leaving the rest of the tree in place.
        if (auto r = sub.removeAll(child); !r) return r;
      }
      // ENOENT here means the emptied directory was removed by someone else in the meantime, which
      // still counts as success.
      if (::unlinkat(fd_, n->c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
      return fail(pathError("unlinkat", pathOf(name), errno));
    }
    // The entry vanished between the stat and the open.
    if (errno == ENOENT) return {};
    // Anything but a swap for a link or a file since the stat is a real failure.
    if (errno != ELOOP && errno != ENOTDIR) return fail(pathError("openat", pathOf(name), errno));
  }
  // Reached for non-directories and for a directory that became a link or a file after the stat;
  // unlinkat without AT_REMOVEDIR removes a link itself, never its target.
  if (::unlinkat(fd_, n->c_str(), 0) == 0 || errno == ENOENT) return {};
  return fail(pathError("unlinkat", pathOf(name), errno));
}

}  // namespace folian
