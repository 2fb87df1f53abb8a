#pragma once

#include <string>

#include "base/error.h"

namespace folian {

// The whole file; errors read like Go's ("open /x: no such file or directory",
// "read /x: is a directory").
Result<std::string> readWholeFile(const std::string& path);

}  // namespace folian
