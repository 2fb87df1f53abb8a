#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The settings file is rewritten member by member, keeping the values this
// program does not understand exactly as they were written (numbers keep
// their digits, nested objects their member order).
namespace folian::rawjson {

struct Member {
  std::string key;         // decoded
  std::string_view value;  // raw text of the value, a view into the input
};

// The members of a JSON text holding one object, in document order with
// repeated keys kept (the last one counts); std::nullopt for a text holding
// null. A text that is not JSON gives the decoder's error; any other value
// "json: cannot unmarshal <kind> into <target>".
Result<std::optional<std::vector<Member>>> objectMembers(std::string_view text, std::string_view target);

// The kind of value a raw JSON text holds, as decode errors name it: "null",
// "bool", "number", "string", "array" or "object".
std::string_view kindOf(std::string_view raw);

// Appends a valid raw JSON value as the member value of an object indented by
// two spaces per level, `depth` being the member's level: white space outside
// strings is dropped, non-empty containers get one entry per line, empty ones
// stay "{}" and "[]". Inside strings, < > & and U+2028/U+2029 are escaped and
// bytes that are not UTF-8 become \ufffd; other escapes are kept as written.
void appendIndented(std::string& out, std::string_view raw, int depth);

}  // namespace folian::rawjson
