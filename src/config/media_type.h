#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace folian {

struct MediaType {
  std::string type;                          // lower case, "type/subtype"
  std::map<std::string, std::string> params;  // names lower case
};

// Parses a Content-Type value as RFC 2045 writes it: a type and subtype
// made of token characters, then "; name=value" parameters whose values are
// tokens or quoted strings. A trailing semicolon is allowed.
Result<MediaType> parseMediaType(std::string_view value);

}  // namespace folian
