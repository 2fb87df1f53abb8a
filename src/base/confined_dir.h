#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace folian {

// A directory held open by descriptor. Every name passed to it must be a single
// entry of it (no "/", no "." or ".."), and nothing it does follows a symbolic
// link, so a directory swapped for a link between two calls cannot lead a
// deletion outside.
class ConfinedDir {
 public:
  // Opens `path` as the root. Links inside `path` itself are followed: the root
  // is chosen by the caller, only what lies below it is confined.
  static Result<ConfinedDir> open(const std::string& path);

  ConfinedDir(ConfinedDir&& other) noexcept;
  ConfinedDir& operator=(ConfinedDir&& other) noexcept;
  ConfinedDir(const ConfinedDir&) = delete;
  ConfinedDir& operator=(const ConfinedDir&) = delete;
  ~ConfinedDir();

  // The subdirectory `name`; fails when `name` is a link or not a directory.
  Result<ConfinedDir> openDir(std::string_view name) const;
  // Names of the entries, without "." and "..", in directory order.
  Result<std::vector<std::string>> list() const;
  // Information about the entry itself (a link is reported as a link).
  Result<struct stat> stat(std::string_view name) const;
  // Removes a non-directory entry (a link is removed, never its target).
  Status unlink(std::string_view name) const;
  // Removes an empty subdirectory.
  Status removeDir(std::string_view name) const;
  // Removes `name` and everything below it; a missing entry is not an error.
  Status removeAll(std::string_view name) const;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  ConfinedDir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Result<std::string> entry(std::string_view name) const;
  std::string pathOf(std::string_view name) const;

  int fd_ = -1;
  std::string path_;  // for error texts only; never used to reach a file
};

}  // namespace folian
