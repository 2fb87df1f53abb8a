#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace folian::cli {

// Shows and watches one file until a signal; returns the exit status.
int runFileMode(const std::string& path, int64_t port);

// Serves the working directory with a sidebar tree until a signal.
int runFolderMode(int64_t port);

// `path` relative to `root` with '/' separators; `path` itself when no
// relative form exists.
std::string toRelSlash(std::string_view root, std::string_view path);

// The folder-mode message for a changed file: {"path": ..., "content": ...}.
std::string folderChangeMessage(std::string_view root, const std::string& path,
                                const std::string& bytes);

}  // namespace folian::cli
