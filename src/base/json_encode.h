#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

// JSON written byte for byte the way Go's encoding/json writes it, and JSON
// read without exceptions and without choking on invalid UTF-8.
namespace folian {

struct JsonEncodeOptions {
  int indent = -1;               // -1: compact; N >= 0: one member per line, N spaces per level
  bool escapeHTML = true;        // < > & as \u003c \u003e \u0026
  bool trailingNewline = false;  // as json.Encoder.Encode adds
  // Write integers as the float64 they become in a Go interface{} value:
  // exact below 2^53, rounded and possibly in exponent form beyond.
  bool integersAsFloat64 = false;
};

// Keys of nlohmann::json objects come out sorted (as Go writes maps);
// ordered_json keeps its member order (as Go writes structs). NaN and
// infinities, which Go refuses to encode, are written as null; binary and
// discarded values as null too.
std::string encodeJson(const nlohmann::json& v, const JsonEncodeOptions& options = {});
std::string encodeJson(const nlohmann::ordered_json& v, const JsonEncodeOptions& options = {});

// Building blocks for hand-written documents.
// A JSON string literal: control characters, quote and backslash escaped,
// U+2028/U+2029 always escaped, each invalid UTF-8 byte written as \ufffd.
void appendJsonString(std::string& out, std::string_view s, bool escapeHTML = true);
std::string jsonQuote(std::string_view s, bool escapeHTML = true);
// A float64 as Go writes it: shortest digits, no ".0" on integral values,
// exponent form ("1e-7", "1e+21") below 1e-6 and from 1e21 on; null for NaN/Inf.
void appendJsonFloat(std::string& out, double v);

// Parse a whole JSON text. Invalid UTF-8 inside strings and lone UTF-16
// surrogate escapes become U+FFFD, as Go's decoder does; a truncated text
// reports "unexpected end of JSON input".
Result<nlohmann::json> parseJson(std::string_view text);
Result<nlohmann::ordered_json> parseOrderedJson(std::string_view text);

}  // namespace folian
