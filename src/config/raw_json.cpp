/*
 * Scans JSON text by hand to list an object's members and the raw extent of each value. parseJson
 * first checks the whole text, so the scanners can assume it is well formed and only track quotes,
 * escapes and bracket depth. appendIndented writes a raw value back out in the settings file's
 * two-space layout. appendString rewrites the contents of strings on the way, escaping < > & and
 * U+2028/U+2029.
 */
#include "config/raw_json.h"

#include <fmt/format.h>

#include "base/json_encode.h"
#include "base/utf8.h"

namespace folian::rawjson {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// One past the closing quote of the string starting at `i`.
std::size_t stringEnd(std::string_view s, std::size_t i) {
  // A backslash skips the byte after it, so an escaped quote does not end the string. An
  // unterminated string gives npos.
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return npos;
}

// One past the end of the value starting at `i`.
std::size_t valueEnd(std::string_view s, std::size_t i) {
  // Strings are skipped whole, so brackets inside them are not counted. For example, {"a":"}"}
  // ends at its final brace. Braces and brackets share one depth counter, which is enough for
  // valid input. A scalar ends at white space, a comma or a closing bracket.
  if (i >= s.size()) return npos;
  if (s[i] == '"') return stringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = stringEnd(s, i);
        if (i == npos) return npos;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return npos;
  }
  while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

void appendString(std::string& out, std::string_view raw) {
  for (std::size_t i = 0; i < raw.size();) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b == '\\' && i + 1 < raw.size()) {
      out.append(raw.substr(i, 2));
      i += 2;
      continue;
    }
    if (b < 0x80) {
      switch (b) {
        case '<': out.append("\\u003c"); break;
        case '>': out.append("\\u003e"); break;
        case '&': out.append("\\u0026"); break;
        default: out.push_back(static_cast<char>(b)); break;
      }
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(raw, i);
    if (!d.valid) {
      out.append("\\ufffd");
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
    } else {
      out.append(raw.substr(i, d.size));
    }
    i += d.size;
  }
}

void newline(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

Error truncated() { return Error("unexpected end of JSON input"); }

// The decoder quotes the text it stopped at, which may be part of a secret.
Error withoutInput(const Error& err) {
  const std::string& msg = err.message();
  const std::size_t quote = msg.find("; last read:");
  if (quote == std::string::npos) return err;
  return Error(msg.substr(0, quote));
}

}  // namespace

// Only the first non-space byte is looked at, so this relies on text that is already valid. Empty
// or blank text gives "value", and a '-' or a digit gives "number".
std::string_view kindOf(std::string_view raw) {
  const std::size_t i = skipSpace(raw, 0);
  if (i >= raw.size()) return "value";
  switch (raw[i]) {
    case 'n': return "null";
    case 't':
    case 'f': return "bool";
    case '"': return "string";
    case '[': return "array";
    case '{': return "object";
    default: return "number";
  }
}

Result<std::optional<std::vector<Member>>> objectMembers(std::string_view text, std::string_view target) {
  // A byte order mark is not JSON, although the decoder would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(Error("invalid character 'ï' looking for beginning of value"));
  }
  // The whole text is checked before scanning, so the scan below can only fail in ways reported as
  // truncated input.
  if (auto parsed = parseJson(text); !parsed) return fail(withoutInput(parsed.error()));
  const std::string_view kind = kindOf(text);
  if (kind == "null") return std::optional<std::vector<Member>>();
  if (kind != "object") return fail(errorf("json: cannot unmarshal {} into {}", kind, target));

  std::vector<Member> members;
  // The + 1 steps past the opening brace found by kindOf.
  std::size_t i = skipSpace(text, 0) + 1;  // past '{'
  for (;;) {
    i = skipSpace(text, i);
    if (i >= text.size()) return fail(truncated());
    if (text[i] == '}') break;
    if (text[i] == ',') i = skipSpace(text, i + 1);
    const std::size_t keyEnd = stringEnd(text, i);
    if (keyEnd == npos) return fail(truncated());
    auto key = parseJson(text.substr(i, keyEnd - i));
    if (!key || !key->is_string()) return fail(truncated());
    i = skipSpace(text, keyEnd);
    if (i >= text.size() || text[i] != ':') return fail(truncated());
    i = skipSpace(text, i + 1);
    const std::size_t end = valueEnd(text, i);
    if (end == npos) return fail(truncated());
    // The value is a view into `text`, so `text` must outlive the returned members.
    members.push_back({key->get<std::string>(), text.substr(i, end - i)});
    i = end;
  }
  return std::optional<std::vector<Member>>(std::move(members));
}

// needIndent delays the line break after an opening bracket until the next character shows whether
// the container is empty. At depth 1, {"a":[1,2]} becomes "{\n    \"a\": [\n      1,\n      2\n
// ]\n  }".
void appendIndented(std::string& out, std::string_view raw, int depth) {
  bool needIndent = false;  // an opened container waits to see whether it is empty
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (isSpace(c)) {
      ++i;
      continue;
    }
    if (needIndent && c != '}' && c != ']') {
      needIndent = false;
      newline(out, ++depth);
    }
    if (c == '"') {
      const std::size_t end = stringEnd(raw, i);
      // An unterminated string is copied to the end of the input.
      const std::size_t stop = end == npos ? raw.size() : end;
      appendString(out, raw.substr(i, stop - i));
      i = stop;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        needIndent = true;
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline(out, depth);
        break;
      case ':':
        out.append(": ");
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;
        } else {
          newline(out, --depth);
        }
        out.push_back(c);
        break;
      default:
        out.push_back(c);
        break;
    }
    ++i;
  }
}

}  // namespace folian::rawjson
