#pragma once

#include <string_view>

namespace folian {

// White space as Unicode defines it: the ASCII blanks and line breaks,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000.
bool isUnicodeSpace(char32_t r);

// `s` without leading and trailing Unicode white space. Bytes that are not
// UTF-8 are never trimmed.
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace folian
