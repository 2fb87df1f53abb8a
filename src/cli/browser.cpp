/*
 * Starts the platform's URL opener (open on macOS, xdg-open elsewhere) as a detached process and
 * reports only a failure to start it.
 */
#include "cli/browser.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/process.h"

namespace folian::cli {

void OpenBrowser(const std::string& url) {
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  Status started = startDetached({opener, url});
  if (!started) {
    fmt::print(stderr, "failed to open browser: {}\n", started.error());
    std::fflush(stderr);
  }
}

}  // namespace folian::cli
