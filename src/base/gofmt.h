#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// Text forms that match Go's fmt verbs, so that messages, logs and prompts
// read exactly as the program's users expect.
namespace folian {

// Go's %q of a string (strconv.Quote): printable runes as they are, the usual
// backslash escapes, \x.. for control bytes and invalid UTF-8, \u/\U otherwise.
std::string goQuote(std::string_view s);
void appendGoQuote(std::string& out, std::string_view s);

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space.
bool goIsPrint(char32_t r);

// strconv.FormatFloat(v, fmt, -1, 64) with fmt 'g' (Go's %v of a float64),
// 'e' or 'f': shortest round-trip digits. 'g' switches to exponent form below
// 1e-4 and from 1e+06 on ("123456", "1e+06", "1e-05", "-0", "NaN", "+Inf").
std::string goFormatFloat(double v, char fmt = 'g');
void appendGoFloat(std::string& out, double v, char fmt = 'g');

std::string goFormatInt(long long v);

// Go's %v of a value decoded by encoding/json into interface{}: numbers are
// float64, arrays print as "[a b]", objects as "map[k:v ...]" sorted by key,
// null as "<nil>".
std::string goFormatV(const nlohmann::json& v);
std::string goFormatV(const nlohmann::ordered_json& v);

// Go's %T of such a value: "<nil>", "bool", "float64", "string",
// "[]interface {}", "map[string]interface {}".
std::string goTypeName(const nlohmann::json& v);
std::string goTypeName(const nlohmann::ordered_json& v);

}  // namespace folian
