/*
 * Tests helpers that reproduce Go formatting in C++. goQuote and appendGoQuote quote strings like
 * strconv.Quote, and goIsPrint decides which runes stay unescaped. goFormatFloat and goFormatInt
 * render numbers, while goFormatV and goTypeName print JSON values the way Go prints decoded
 * interface values. The JSON helpers are checked against both nlohmann::json and ordered_json.
 */
#include "base/gofmt.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace folian {
namespace {

TEST(GoFmtTest, QuoteMatchesStrconvQuote) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"한글\n", "\"한글\\n\""},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"😀 é ﬁ ₩ ½", "\"😀 é ﬁ ₩ ½\""},
      // Non-printable runes: C1 control, NBSP, soft hyphen, zero-width space,
      // line separator, BOM, ideographic space, private use, unassigned,
      // noncharacter, tag character.
      {"\u0085", R"("\u0085")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u200b", R"("\u200b")"},
      {"\u2028", R"("\u2028")"},
      {"\ufeff", R"("\ufeff")"},
      {"\u3000", R"("\u3000")"},
      {"\ue000", R"("\ue000")"},
      {"\u0378", R"("\u0378")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
      {"\U000E0041", R"("\U000e0041")"},
      // A well-formed U+FFFD is an ordinary symbol; only broken bytes escape.
      {"\uFFFD", "\"\uFFFD\""},
      {"\xff", R"("\xff")"},
      {"caf\xe9!", R"("caf\xe9!")"},
      {"\xea\xb0", R"("\xea\xb0")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"가\x80나", "\"가\\x80나\""},
  };
  for (const auto& c : cases) EXPECT_EQ(goQuote(c.in), c.want) << c.want;

  // appendGoQuote adds to an existing string and keeps what is already there.
  std::string out = "x=";
  appendGoQuote(out, "y");
  EXPECT_EQ(out, "x=\"y\"");
}

// U+D800 is a surrogate and U+FFFE a noncharacter, so neither is printable; 0x110000 lies past the
// last code point.
TEST(GoFmtTest, IsPrintFollowsUnicodeCategories) {
  EXPECT_TRUE(goIsPrint(U' '));
  EXPECT_TRUE(goIsPrint(U'~'));
  EXPECT_FALSE(goIsPrint(0x7F));
  EXPECT_TRUE(goIsPrint(0xAC00));   // 가
  EXPECT_TRUE(goIsPrint(0x0301));   // combining mark
  EXPECT_TRUE(goIsPrint(0x1F600));  // emoji
  EXPECT_TRUE(goIsPrint(0x31350));  // CJK extension H (Unicode 15)
  EXPECT_FALSE(goIsPrint(0xD800));
  EXPECT_FALSE(goIsPrint(0xFFFE));
  EXPECT_FALSE(goIsPrint(0x110000));
}

TEST(GoFmtTest, FormatFloatMatchesStrconv) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    char fmt;
    std::string want;
  };
  // For 'g' the shortest round-trip digits are used. Exponent form is chosen when the decimal
  // exponent is below -4 or at least 6: 999999 has exponent 5 and stays plain, 1000000 has
  // exponent 6 and becomes 1e+06, and 0.00001 has exponent -5. Exponents get at least two digits,
  // NaN and infinities print as NaN, +Inf and -Inf, and negative zero keeps its sign.
  const Case cases[] = {
      {123456, 'g', "123456"},
      {999999, 'g', "999999"},
      {1000000, 'g', "1e+06"},
      {1234567, 'g', "1.234567e+06"},
      {1e21, 'g', "1e+21"},
      {1e100, 'g', "1e+100"},
      {1.2345e100, 'g', "1.2345e+100"},
      {0.0001, 'g', "0.0001"},
      {0.00001, 'g', "1e-05"},
      {-1.5e-7, 'g', "-1.5e-07"},
      {1.5, 'g', "1.5"},
      {0.1, 'g', "0.1"},
      {0, 'g', "0"},
      {-0.0, 'g', "-0"},
      {5e-324, 'g', "5e-324"},
      {std::numeric_limits<double>::max(), 'g', "1.7976931348623157e+308"},
      {std::nan(""), 'g', "NaN"},
      {inf, 'g', "+Inf"},
      {-inf, 'g', "-Inf"},
      {1e21, 'f', "1000000000000000000000"},
      {0.000125, 'f', "0.000125"},
      {0, 'e', "0e+00"},
      {123456, 'e', "1.23456e+05"},
  };
  // The expected string doubles as the failure label that names the case.
  for (const auto& c : cases) EXPECT_EQ(goFormatFloat(c.v, c.fmt), c.want) << c.want;
}

TEST(GoFmtTest, FormatInt) {
  EXPECT_EQ(goFormatInt(0), "0");
  EXPECT_EQ(goFormatInt(-42), "-42");
  EXPECT_EQ(goFormatInt(std::numeric_limits<long long>::min()), "-9223372036854775808");
}

TEST(GoFmtTest, FormatVPrintsDecodedValuesAsGo) {
  struct Case {
    const char* json;
    std::string want;
  };
  // JSON numbers print as Go float64 values, so 9007199254740993, which lies beyond 2^53, prints
  // as 9.007199254740992e+15. null prints as <nil> and strings print unquoted. Arrays are
  // space-separated inside brackets, and objects print as map[...] with sorted keys.
  const Case cases[] = {
      {"null", "<nil>"},
      {"true", "true"},
      {"false", "false"},
      {"123456", "123456"},
      {"1000000", "1e+06"},
      {"1234567", "1.234567e+06"},
      {"-3", "-3"},
      {"1.5", "1.5"},
      {"1.0", "1"},
      {"9007199254740993", "9.007199254740992e+15"},
      {"18446744073709551615", "1.8446744073709552e+19"},
      {R"("plain text")", "plain text"},
      {R"("")", ""},
      {"[]", "[]"},
      {"{}", "map[]"},
      {R"(["x", 1, null, [true]])", "[x 1 <nil> [true]]"},
      {R"({"b": ["x", "y"], "a": 1})", "map[a:1 b:[x y]]"},
      {R"([{"k": null, "j": {"z": 0.5}}])", "[map[j:map[z:0.5] k:<nil>]]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(goFormatV(nlohmann::json::parse(c.json)), c.want) << c.json;
    EXPECT_EQ(goFormatV(nlohmann::ordered_json::parse(c.json)), c.want) << c.json;
  }
}

// ordered_json keeps the insertion order z, a, m, yet the output still sorts the keys.
TEST(GoFmtTest, FormatVSortsOrderedObjects) {
  nlohmann::ordered_json v;
  v["z"] = 1;
  v["a"] = nlohmann::ordered_json::array({"x"});
  v["m"] = nullptr;
  EXPECT_EQ(goFormatV(v), "map[a:[x] m:<nil> z:1]");
}

TEST(GoFmtTest, TypeNames) {
  struct Case {
    const char* json;
    std::string want;
  };
  // Every number reports float64, integers included, matching the Go type that JSON numbers decode
  // into.
  const Case cases[] = {
      {"null", "<nil>"},           {"true", "bool"},
      {"1", "float64"},            {"-1", "float64"},
      {"1.5", "float64"},          {R"("s")", "string"},
      {"[1]", "[]interface {}"},   {R"({"a":1})", "map[string]interface {}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(goTypeName(nlohmann::json::parse(c.json)), c.want) << c.json;
    EXPECT_EQ(goTypeName(nlohmann::ordered_json::parse(c.json)), c.want) << c.json;
  }
}

}  // namespace
}  // namespace folian
