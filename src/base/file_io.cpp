#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)) {
      ::close(fd);
      return fail(Error("read " + path + ": not a regular file"));
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(pathError("read", path, err));
    }
    if (n == 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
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
