#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace folian::logging {

// Creates `path` and its missing parents with `mode`; an existing directory
// (or a link to one) is success.
Status makeDirs(const std::string& path, mode_t mode);

}  // namespace folian::logging
