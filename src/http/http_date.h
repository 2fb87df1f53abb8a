#pragma once

// Dates in the form HTTP headers carry them (Last-Modified, If-Modified-Since).

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace folian {

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string httpDate(std::time_t t);
// Reads the three date forms HTTP allows (IMF-fixdate, RFC 850, asctime).
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace folian
