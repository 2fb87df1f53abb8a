#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace folian {

namespace {

// Reads the file; a missing file is reported through `missing` when given.
Result<std::string> readFile(const std::string& path, bool* missing) {
  // Non-blocking open: a FIFO named like a document must not hang the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (missing != nullptr && errno == ENOENT) {
      *missing = true;
      return std::string();
    }
    return fail(pathError("open", path, errno));
  }
  std::string data;
  std::size_t expected = 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)) {
      ::close(fd);
      return fail(Error("read " + path + ": not a regular file"));
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) expected = static_cast<std::size_t>(st.st_size);
  }
  // Reads straight into the string, the expected size in one call; a file
  // that grows while it is read gets more room on the next round.
  std::size_t size = 0;
  for (;;) {
    const std::size_t room = (size < expected ? expected - size : 0) + 65536;
    int err = 0;
    ssize_t got = 0;
    data.resize_and_overwrite(size + room, [&](char* buf, std::size_t) {
      for (;;) {
        got = ::read(fd, buf + size, room);
        if (got >= 0 || errno != EINTR) break;
      }
      if (got < 0) err = errno;
      return size + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    });
    if (got < 0) {
      ::close(fd);
      return fail(pathError("read", path, err));
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return data;
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) { return readFile(path, nullptr); }

Result<std::optional<std::string>> readFileIfExists(const std::string& path) {
  bool missing = false;
  auto data = readFile(path, &missing);
  if (!data) return fail(data.error());
  if (missing) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*data));
}

}  // namespace folian
