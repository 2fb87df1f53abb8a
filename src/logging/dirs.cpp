/*
 * Creates a directory and its missing parents by recursing on the path up to its last slash before
 * calling mkdir.
 */
#include "logging/dirs.h"

#include <sys/stat.h>

#include <cerrno>

namespace folian::logging {

Status makeDirs(const std::string& path, mode_t mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(pathError("mkdir", path, ENOTDIR));
  }
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const auto slash = parent.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    parent.resize(slash);
    if (auto r = makeDirs(parent, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Made by someone else in the meantime.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(pathError("mkdir", path, err));
  }
  return {};
}

}  // namespace folian::logging
