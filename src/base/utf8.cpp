/*
 * Decodes, encodes and checks UTF-8, refusing overlong forms, surrogates and code points past
 * U+10FFFF. decode reads one sequence, and every other function walks a string with it. Any
 * invalid position advances by exactly one byte, so scans always make progress.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace folian::utf8 {

Decoded decode(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // pos must be less than s.size(), since byte(pos) is read without a check.
  const std::size_t left = s.size() - pos;
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need;
  char32_t rune;
  // Only the second byte has a narrower range: E0, ED, F0 and F4 tighten it. Every later byte just
  // has to be a continuation byte.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    // Bytes 0x80..0xC1 and 0xF5..0xFF never start a sequence. C0 and C1 could only start overlong
    // two-byte forms.
    return {kReplacement, 1, false};
  }
  // A sequence cut off by the end of the view is invalid.
  if (left < need) return {kReplacement, 1, false};
  for (std::size_t i = 1; i < need; ++i) {
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacement, 1, false};
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, need, true};
}

void append(std::string& out, char32_t r) {
  // Values that UTF-8 cannot encode are written as kReplacement.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::size_t validPrefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Documents are mostly ASCII: skip it eight bytes at a time.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      // The mask tests the high bit of each of the eight bytes, so any non-ASCII byte ends the
      // fast path.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i == s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode(s, i);
    // The result is the index of the first byte that starts no valid sequence.
    if (!d.valid) return i;
    i += d.size;
  }
  return s.size();
}

bool isValid(std::string_view s) { return validPrefix(s) == s.size(); }

std::size_t count(std::string_view s) {
  std::size_t n = 0;
  // Each invalid byte counts as one code point, because decode advances by one byte on failure.
  for (std::size_t i = 0; i < s.size(); ++n) i += decode(s, i).size;
  return n;
}

std::string_view cut(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Returns the bytes of the first n decoded units. A sequence is never split, and a short string
  // is returned whole.
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += decode(s, i).size;
  return s.substr(0, i);
}

std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t valid = validPrefix(s.substr(i));
    out.append(s.substr(i, valid));
    i += valid;
    if (i == s.size()) break;
    append(out, kReplacement);
    // Each invalid byte becomes one kReplacement. For example, a truncated E2 82 yields two
    // replacements: one for E2 and one for the lone 82.
    i += decode(s, i).size;
  }
  return out;
}

}  // namespace folian::utf8
