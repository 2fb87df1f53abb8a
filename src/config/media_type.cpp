/*
 * Parses a Content-Type value into a lower-cased "type/subtype" and a map from lower-cased
 * parameter names to their values. The part before the first semicolon must be exactly two tokens
 * joined by one slash. The rest is then read one parameter at a time by consumeToken and
 * consumeValue, each of which moves the view it is given past what it read.
 */
#include "config/media_type.h"

#include <algorithm>
#include <cctype>

#include "base/utf8.h"
#include "base/unicode_space.h"

namespace folian {
namespace {

bool isTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

// A token character is printable ASCII other than space and the tspecials, so bytes from 0x7F up,
// UTF-8 included, never count as token characters.
bool isTokenChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F && !isTSpecial(c);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// trimUnicodeSpace trims both ends. Only the start of its result is used, so the original tail,
// including any trailing space, is kept.
std::string_view trimLeftSpace(std::string_view s) {
  const std::string_view t = trimUnicodeSpace(s);
  return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

std::string_view consumeToken(std::string_view& v) {
  std::size_t n = 0;
  while (n < v.size() && isTokenChar(v[n])) ++n;
  const std::string_view token = v.substr(0, n);
  v.remove_prefix(n);
  return token;
}

// A token or a quoted string; false when neither is there.
bool consumeValue(std::string_view& v, std::string& value) {
  // Inside quotes, a backslash escapes only a tspecial: "a\"b" gives a"b, while a backslash before
  // a letter is kept as a literal backslash. A CR or LF, or a missing closing quote, makes the
  // value invalid.
  if (v.empty()) return false;
  if (v.front() != '"') {
    value = std::string(consumeToken(v));
    return !value.empty();
  }
  value.clear();
  for (std::size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '"') {
      v.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\' && i + 1 < v.size() && isTSpecial(v[i + 1])) {
      value.push_back(v[++i]);
      continue;
    }
    if (c == '\r' || c == '\n') return false;
    value.push_back(c);
  }
  return false;  // no closing quote
}

Error invalidParameter() { return Error("mime: invalid media parameter"); }

}  // namespace

Result<MediaType> parseMediaType(std::string_view value) {
  const std::size_t semi = value.find(';');
  const std::string_view base = value.substr(0, semi);
  MediaType mt;
  mt.type = lower(trimUnicodeSpace(base));

  std::string_view rest = mt.type;
  const std::string_view type = consumeToken(rest);
  if (type.empty()) return fail(Error("mime: no media type"));
  if (rest.empty()) return fail(Error("mime: expected slash after first token"));
  if (rest.front() != '/') return fail(Error("mime: expected slash after first token"));
  rest.remove_prefix(1);
  if (consumeToken(rest).empty()) return fail(Error("mime: expected token after slash"));
  if (!rest.empty()) return fail(Error("mime: unexpected content after media subtype"));

  // `v` starts at the semicolon itself, so each pass of the loop expects a ';' first.
  std::string_view v = semi == std::string_view::npos ? std::string_view() : value.substr(semi);
  for (;;) {
    v = trimLeftSpace(v);
    if (v.empty()) break;
    if (v.front() != ';') return fail(invalidParameter());
    std::string_view p = trimLeftSpace(v.substr(1));
    // A trailing ";" or "; " ends the parameters without error.
    if (p.empty()) break;  // trailing semicolon
    const std::string name = lower(consumeToken(p));
    if (name.empty()) return fail(invalidParameter());
    p = trimLeftSpace(p);
    if (p.empty() || p.front() != '=') return fail(invalidParameter());
    p = trimLeftSpace(p.substr(1));
    std::string paramValue;
    if (!consumeValue(p, paramValue)) return fail(invalidParameter());
    // Because names are lower-cased first, "x=1; X=1" is accepted as a harmless repeat, while
    // "x=1; x=2" is rejected.
    if (auto it = mt.params.find(name); it != mt.params.end() && it->second != paramValue) {
      return fail(Error("mime: duplicate parameter name"));
    }
    mt.params[name] = std::move(paramValue);
    // Whatever follows the value must be a ';' or the end of the text, so "x=1 y" fails at the ';'
    // check.
    v = p;
  }
  return mt;
}

}  // namespace folian
