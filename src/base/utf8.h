#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace folian::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded code point. An invalid or truncated sequence decodes as
// kReplacement with size 1, the way Go's utf8.DecodeRuneInString does.
struct Decoded {
  char32_t rune;
  std::size_t size;
  bool valid;
};

Decoded decode(std::string_view s, std::size_t pos);

// Appends the UTF-8 encoding of `rune` (surrogates and values past U+10FFFF
// become U+FFFD).
void append(std::string& out, char32_t rune);

// Length of the longest prefix of `s` that is valid UTF-8.
std::size_t validPrefix(std::string_view s);

bool isValid(std::string_view s);

// Number of code points; each invalid byte counts as one.
std::size_t count(std::string_view s);

// The first `n` code points of `s` (the whole string when it is shorter).
std::string_view cut(std::string_view s, std::size_t n);

// `s` with each byte that does not start a valid sequence replaced by U+FFFD,
// as Go's JSON encoder does.
std::string sanitize(std::string_view s);

}  // namespace folian::utf8
