/*
 * Tests code points against a fixed set of Unicode white space. Trimming decodes whole UTF-8
 * sequences from each end and stops at the first one that is not white space or does not decode.
 */
#include "base/unicode_space.h"

#include "base/utf8.h"

namespace folian {

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // This range covers U+2000..U+200A, which are not listed in the cases above.
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimUnicodeSpace(std::string_view s) {
  while (!s.empty()) {
    const utf8::Decoded d = utf8::decode(s, 0);
    if (!d.valid || !isUnicodeSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const utf8::Decoded d = utf8::decode(s, start);
    // The sequence must decode and end exactly at the end of the view. A stray continuation byte
    // or a truncated sequence at the end therefore stops the trimming.
    if (!d.valid || start + d.size != s.size() || !isUnicodeSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

}  // namespace folian
