/*
 * Tests the JSON helpers from base/json_encode.h against fixed expected text. jsonQuote and
 * encodeJson are checked for string escaping with HTML escaping on and off, and encodeJson for
 * number formatting, rounding integers through double, compact and indented layout, and member
 * order for sorted and insertion-ordered objects. parseJson and parseOrderedJson are checked for
 * what they accept and for errors returned as values instead of thrown. Table rows are run through
 * every relevant entry point, so quoting a bare string and encoding the same string as a json
 * value must give identical bytes.
 */
#include "base/json_encode.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace folian {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonEncodeTest, StringsAreEscapedAsGoDoes) {
  // One input with its two expected encodings, so a single table covers both settings of
  // escapeHTML.
  struct Case {
    std::string in;
    std::string html;    // escapeHTML on (the default)
    std::string noHtml;  // escapeHTML off
  };
  const Case cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {std::string("\x00\b\f\x1b\x1f", 5), R"("\u0000\u0008\u000c\u001b\u001f")",
       R"("\u0000\u0008\u000c\u001b\u001f")"},
      {"\x7f", "\"\x7f\"", "\"\x7f\""},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")", R"("<a href=\"x\">&</a>")"},
      {"a\u2028b\u2029", R"("a\u2028b\u2029")", R"("a\u2028b\u2029")"},
      {"한글 😀", "\"한글 😀\"", "\"한글 😀\""},
      // Invalid bytes become the escape; a real U+FFFD stays as it is.
      {"caf\xe9", R"("caf\ufffd")", R"("caf\ufffd")"},
      {"\xea\xb0!", R"("\ufffd\ufffd!")", R"("\ufffd\ufffd!")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
      {"\uFFFD", "\"\uFFFD\"", "\"\uFFFD\""},
  };
  // Each row is checked four ways: jsonQuote with the default and with false, and encodeJson of a
  // json string with default options and with escapeHTML off.
  for (const auto& c : cases) {
    EXPECT_EQ(jsonQuote(c.in), c.html) << c.html;
    EXPECT_EQ(jsonQuote(c.in, false), c.noHtml) << c.noHtml;
    EXPECT_EQ(encodeJson(json(c.in)), c.html) << c.html;
    EXPECT_EQ(encodeJson(json(c.in), {.escapeHTML = false}), c.noHtml) << c.noHtml;
  }
}

TEST(JsonEncodeTest, InvalidUtf8InKeysDoesNotThrow) {
  json v;
  v["k\xff"] = "v\xc3";
  v["<"] = json::array({"\xe2\x82"});
  // A truncated two-byte sequence yields two replacement escapes, one per byte, as in the string
  // cases above.
  EXPECT_EQ(encodeJson(v), R"({"\u003c":["\ufffd\ufffd"],"k\ufffd":"v\ufffd"})");
}

// Integers keep every digit: 9007199254740993 is 2^53+1, which no double can hold, so printing it
// exactly shows the integer path was used.
TEST(JsonEncodeTest, NumbersAsGoWritesThem) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    json v;
    std::string want;
  };
  // Doubles print in shortest form with no trailing ".0". Plain decimals are used from 1e-6 up to
  // 1e20, and exponent form below that and from 1e21 on, with no leading zeros in the exponent.
  // NaN and both infinities become null.
  const Case cases[] = {
      {json(0), "0"},
      {json(-42), "-42"},
      {json(std::int64_t{9007199254740993}), "9007199254740993"},
      {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {json(1.0), "1"},
      {json(1.5), "1.5"},
      {json(-0.0), "-0"},
      {json(0.1), "0.1"},
      {json(1e6), "1000000"},
      {json(1e-6), "0.000001"},
      {json(1e-7), "1e-7"},
      {json(-1.5e-10), "-1.5e-10"},
      {json(1e20), "100000000000000000000"},
      {json(1e21), "1e+21"},
      {json(1.2345e300), "1.2345e+300"},
      {json(5e-324), "5e-324"},
      {json(std::nan("")), "null"},
      {json(inf), "null"},
      {json(-inf), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJson(c.v), c.want) << c.want;
}

// With integersAsFloat64 each integer is first turned into a double. For example, 2^53+1 rounds
// down to 2^53, and uint64 max rounds to 2^64, which prints in shortest round-trip digits as
// 18446744073709552000 instead of 18446744073709551616.
TEST(JsonEncodeTest, IntegersAsFloat64RoundLikeGoInterfaceValues) {
  const JsonEncodeOptions asFloat{.integersAsFloat64 = true};
  EXPECT_EQ(encodeJson(json(std::int64_t{9007199254740992}), asFloat), "9007199254740992");
  EXPECT_EQ(encodeJson(json(std::int64_t{9007199254740993}), asFloat), "9007199254740992");
  EXPECT_EQ(encodeJson(json(std::numeric_limits<std::uint64_t>::max()), asFloat), "18446744073709552000");
  EXPECT_EQ(encodeJson(json(-7), asFloat), "-7");
}

TEST(JsonEncodeTest, LayoutCompactAndIndented) {
  const json v = json::parse(R"({"b":[1,{"y":null,"x":[]}],"a":{},"c":[[]],"d":"s"})");
  // Compact output sorts json object keys at every depth (x before y inside the nested object) and
  // writes empty containers as {} and [].
  EXPECT_EQ(encodeJson(v), R"({"a":{},"b":[1,{"x":[],"y":null}],"c":[[]],"d":"s"})");
  EXPECT_EQ(encodeJson(v, {.indent = 2}),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": [],\n"
            "      \"y\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": [\n"
            "    []\n"
            "  ],\n"
            "  \"d\": \"s\"\n"
            "}");
  // Indent 0 still breaks lines but adds no leading spaces, unlike compact output. Empty
  // containers stay on one line even when indented, and trailingNewline appends exactly one "\n"
  // after any value, scalars included.
  EXPECT_EQ(encodeJson(json::parse(R"({"a":[1]})"), {.indent = 0}), "{\n\"a\": [\n1\n]\n}");
  EXPECT_EQ(encodeJson(json::parse(R"({"a":1})"), {.indent = 4, .trailingNewline = true}), "{\n    \"a\": 1\n}\n");
  EXPECT_EQ(encodeJson(json::object(), {.indent = 2}), "{}");
  EXPECT_EQ(encodeJson(json::array(), {.indent = 2, .trailingNewline = true}), "[]\n");
  EXPECT_EQ(encodeJson(json(nullptr), {.trailingNewline = true}), "null\n");
  EXPECT_EQ(encodeJson(json(true)), "true");
}

// ordered_json keeps insertion order at every level, including the nested object.
TEST(JsonEncodeTest, MemberOrderSortedOrFixed) {
  ordered_json fixed;
  fixed["zeta"] = 1;
  fixed["alpha"] = ordered_json::object({{"y", 2}, {"b", 3}});
  EXPECT_EQ(encodeJson(fixed), R"({"zeta":1,"alpha":{"y":2,"b":3}})");

  // Plain json sorts by key bytes, so uppercase "Zulu" precedes lowercase keys and the multibyte
  // key comes last.
  json sorted;
  sorted["zeta"] = 1;
  sorted["alpha"] = 2;
  sorted["Zulu"] = 3;
  sorted["\xea\xb0\x80"] = 4;  // 가 sorts by bytes, after ASCII
  EXPECT_EQ(encodeJson(sorted), "{\"Zulu\":3,\"alpha\":2,\"zeta\":1,\"가\":4}");
}

// Parsing does not fail on bad text inside strings. Invalid bytes and unpaired surrogate escapes
// each become U+FFFD. A valid surrogate pair joins into one code point, and a high surrogate
// followed by a full pair gives one replacement and then the pair.
TEST(JsonEncodeTest, ParseAcceptsWhatGoAccepts) {
  struct Case {
    std::string in;
    json want;
  };
  const Case cases[] = {
      {R"({"a":[1,2.5,"x"],"b":null})", json::parse(R"({"a":[1,2.5,"x"],"b":null})")},
      {"\"caf\xe9\"", json("caf\uFFFD")},
      {"\"\xea\xb0\"", json("\uFFFD\uFFFD")},
      {R"("\ud83d\ude00")", json("😀")},
      {R"("\ud83d")", json("\uFFFD")},
      {R"("\ude00x")", json("\uFFFDx")},
      {R"("\ud83d\ud83d\ude00")", json("\uFFFD😀")},
      {R"("\ud83dA")", json("\uFFFDA")},
      // An escaped backslash followed by text that looks like an escape.
      {R"("\\ud800")", json("\\ud800")},
      {R"(["\"", "\ud800"])", json::array({"\"", "\uFFFD"})},
      {"9007199254740993", json(std::uint64_t{9007199254740993})},
      {" \n[] ", json::array()},
  };
  // ASSERT stops at the first failing row because error() may only be read when there is no value.
  for (const auto& c : cases) {
    const auto got = parseJson(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// Truncated input must give the exact message "unexpected end of JSON input". Other errors need
// only contain "syntax error", but must not carry the library's "[json.exception" prefix.
TEST(JsonEncodeTest, ParseErrorsAreValues) {
  struct Case {
    std::string in;
    std::string want;  // exact text, or a fragment when `exact` is false
    bool exact;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input", true},
      {"[2, 3", "unexpected end of JSON input", true},
      {R"({"a":)", "unexpected end of JSON input", true},
      {R"(["abc)", "unexpected end of JSON input", true},
      {"{\"a\" 1}", "syntax error", false},
      {"[1] x", "syntax error", false},
      {"\xff", "syntax error", false},
  };
  for (const auto& c : cases) {
    const auto got = parseJson(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    const std::string& msg = got.error().message();
    if (c.exact) {
      EXPECT_EQ(msg, c.want) << c.in;
    } else {
      EXPECT_NE(msg.find(c.want), std::string::npos) << msg;
      EXPECT_EQ(msg.find("[json.exception"), std::string::npos) << msg;
    }
  }
  // parseOrderedJson reports failure the same way, as an empty Result.
  EXPECT_FALSE(parseOrderedJson("{").has_value());
}

TEST(JsonEncodeTest, OrderedParseKeepsOrderAndRoundTrips) {
  const auto doc = parseOrderedJson("{\"z\":1,\"a\":{\"y\":\"<\xff>\",\"b\":[]},\"m\":1.50}");
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(encodeJson(*doc, {.indent = 2, .escapeHTML = false, .trailingNewline = true}),
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": {\n"
            "    \"y\": \"<\uFFFD>\",\n"
            "    \"b\": []\n"
            "  },\n"
            "  \"m\": 1.5\n"
            "}\n");
}

}  // namespace
}  // namespace folian
