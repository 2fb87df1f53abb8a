/*
 * Table-driven checks of the UTF-8 helpers: every input goes through count, cut, sanitize and
 * isValid, and the second test feeds single code points to append. The rows fix how malformed
 * input is treated. Each byte that does not start a complete, well-formed sequence counts as one
 * unit. cut keeps such bytes as they are, while sanitize replaces each of them on its own.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace folian::utf8 {
namespace {

TEST(Utf8Test, CountCutAndSanitize) {
  // One row per input. cutTo is measured in the same units that count returns. valid is true
  // exactly when sanitize must leave the input unchanged.
  struct Case {
    const char* name;
    std::string in;
    std::size_t count;
    std::size_t cutTo;
    std::string cut;
    std::string sanitized;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", "hello", 5, 3, "hel", "hello", true},
      {"korean", "가나다라", 4, 2, "가나", "가나다라", true},
      {"emoji", "a😀b", 3, 2, "a😀", "a😀b", true},
      {"cut past end", "ab", 2, 10, "ab", "ab", true},
      {"lone continuation", "a\x80z", 3, 2, "a\x80", "a\xEF\xBF\xBDz", false},
      {"truncated sequence", "\xEA\xB0", 2, 1, "\xEA", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"overlong", "\xC0\xAF", 2, 2, "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"surrogate", "\xED\xA0\x80", 3, 1, "\xED", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"latin-1", "caf\xE9", 4, 4, "caf\xE9", "caf\xEF\xBF\xBD", false},
      {"empty", "", 0, 3, "", "", true},
      // Invalid bytes right after and inside runs of eight ASCII bytes.
      {"long ascii runs", "abcdefghijklmnop\x80qrstuvw\xC3\xA9xyz0123456789\xFF", 39, 17,
       "abcdefghijklmnop\x80", "abcdefghijklmnop\xEF\xBF\xBDqrstuvw\xC3\xA9xyz0123456789\xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count(c.in), c.count) << c.name;
    EXPECT_EQ(cut(c.in, c.cutTo), c.cut) << c.name;
    EXPECT_EQ(sanitize(c.in), c.sanitized) << c.name;
    EXPECT_EQ(isValid(c.in), c.valid) << c.name;
  }
}

TEST(Utf8Test, AppendEncodesAndReplacesInvalidRunes) {
  struct Case {
    char32_t rune;
    std::string want;
  };
  // 0xD800 is a surrogate and 0x110000 lies past the last code point, so neither may be encoded
  // and both come out as U+FFFD.
  const Case cases[] = {
      {U'A', "A"},          {0xE9, "é"},          {0xAC00, "가"},
      {0x1F600, "😀"},      {0xD800, "\uFFFD"},   {0x110000, "\uFFFD"},
  };
  for (const auto& c : cases) {
    std::string out;
    append(out, c.rune);
    EXPECT_EQ(out, c.want) << static_cast<uint32_t>(c.rune);
  }
}

}  // namespace
}  // namespace folian::utf8
