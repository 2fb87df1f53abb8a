#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace folian {

// The whole file; errors read like Go's ("open /x: no such file or directory",
// "read /x: is a directory").
Result<std::string> readWholeFile(const std::string& path);

// Like readWholeFile, but a file that does not exist gives std::nullopt.
Result<std::optional<std::string>> readFileIfExists(const std::string& path);

}  // namespace folian
