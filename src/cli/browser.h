#pragma once

#include <string>

namespace folian::cli {

// Opens `url` in the user's default browser without waiting for it; a failure
// to start the opener is printed and otherwise ignored.
void OpenBrowser(const std::string& url);

}  // namespace folian::cli
