#include "base/error.h"

#include <cctype>
#include <cstring>

namespace folian {

bool Error::is(const Error& target) const {
  if (!target.identity_) return false;
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->identity_ == target.identity_) return true;
  }
  return false;
}

std::string errnoText(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  // Go's texts are lower case ("no such file or directory"); glibc capitalises
  // the first word only.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error pathError(std::string_view op, std::string_view path, int errnum) {
  return Error(fmt::format("{} {}: {}", op, path, errnoText(errnum)));
}

Error sysError(std::string_view op, int errnum) {
  return Error(fmt::format("{}: {}", op, errnoText(errnum)));
}

}  // namespace folian
