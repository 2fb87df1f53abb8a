/*
 * Writes nlohmann JSON values the way Go's encoding/json does and parses text after repairing what
 * nlohmann would reject. Encoder walks a value recursively into one output string, handing strings
 * to appendJsonString and floats to appendJsonFloat, and adds line breaks and indentation only
 * when indent is at least 0. Parsing first runs repairJsonText, which copies the text only when
 * something must change, then turns nlohmann's exceptions into Error values whose text
 * parseErrorText rewrites.
 */
#include "base/json_encode.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/gofmt.h"
#include "base/utf8.h"

namespace folian {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that go out unescaped: [0] plain, [1] with HTML escaping.
constexpr std::array<std::array<bool, 128>, 2> kSafe = [] {
  std::array<std::array<bool, 128>, 2> safe{};
  for (int c = 0x20; c < 128; ++c) {
    const bool plain = c != '"' && c != '\\';
    safe[0][c] = plain;
    safe[1][c] = plain && c != '<' && c != '>' && c != '&';
  }
  return safe;
}();

template <class Json>
class Encoder {
 public:
  Encoder(std::string& out, const JsonEncodeOptions& options) : out_(out), options_(options) {}

  // depth is the nesting level and only sets indentation; empty containers come out as [] and {}
  // with no line break inside.
  void value(const Json& v, int depth) {
    switch (v.type()) {
      case nlohmann::json::value_t::boolean:
        out_.append(v.template get<bool>() ? "true" : "false");
        return;
      case nlohmann::json::value_t::number_integer:
        integer(v.template get<std::int64_t>());
        return;
      case nlohmann::json::value_t::number_unsigned:
        integer(v.template get<std::uint64_t>());
        return;
      case nlohmann::json::value_t::number_float:
        appendJsonFloat(out_, v.template get<double>());
        return;
      case nlohmann::json::value_t::string:
        appendJsonString(out_, v.template get_ref<const std::string&>(), options_.escapeHTML);
        return;
      case nlohmann::json::value_t::array: {
        if (v.empty()) {
          out_.append("[]");
          return;
        }
        out_.push_back('[');
        bool first = true;
        for (const auto& item : v) {
          if (!first) out_.push_back(',');
          first = false;
          // With indent 2, the array [1,2] at depth 0 comes out as "[\n  1,\n  2\n]": each item on
          // its own line one level in, the bracket back at the outer level.
          newline(depth + 1);
          value(item, depth + 1);
        }
        newline(depth);
        out_.push_back(']');
        return;
      }
      case nlohmann::json::value_t::object: {
        if (v.empty()) {
          out_.append("{}");
          return;
        }
        out_.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out_.push_back(',');
          first = false;
          newline(depth + 1);
          // Members come in the container's own iteration order, which is what makes plain json
          // sorted and ordered_json in insertion order.
          appendJsonString(out_, it.key(), options_.escapeHTML);
          out_.push_back(':');
          // Indented output puts a space after the colon; compact output has none.
          if (options_.indent >= 0) out_.push_back(' ');
          value(it.value(), depth + 1);
        }
        newline(depth);
        out_.push_back('}');
        return;
      }
      default:  // null, binary, discarded
        out_.append("null");
        return;
    }
  }

 private:
  template <class Int>
  void integer(Int n) {
    if (options_.integersAsFloat64) {
      // The integer becomes the nearest double first: 9007199254740993 (2^53+1) is written as
      // 9007199254740992.
      appendJsonFloat(out_, static_cast<double>(n));
      return;
    }
    // 24 bytes hold any 64-bit integer: at most 20 digits, or 19 digits plus a minus sign.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, res.ptr);
  }

  void newline(int depth) {
    if (options_.indent < 0) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * static_cast<std::size_t>(options_.indent), ' ');
  }

  std::string& out_;
  const JsonEncodeOptions& options_;
};

template <class Json>
std::string encode(const Json& v, const JsonEncodeOptions& options) {
  std::string out;
  out.reserve(256);
  // The encoder keeps references to out and options, so it is built as a temporary that lives only
  // for this statement.
  Encoder<Json>(out, options).value(v, 0);
  if (options.trailingNewline) out.push_back('\n');
  return out;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The UTF-16 unit of a \uXXXX escape starting at `pos` (the backslash), or -1.
long escapedUnit(std::string_view text, std::size_t pos) {
  // Needs six bytes (backslash, 'u', four hex digits); -1 for anything shorter or different keeps
  // every surrogate range test below false.
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = pos + 2; k < pos + 6; ++k) {
    if (!isHex(text[k])) return -1;
    const char c = text[k];
    // OR-ing with 0x20 lower-cases 'A' to 'F', so both cases map to 10 to 15.
    unit = unit * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

// Rewrites what nlohmann's parser rejects but Go's decoder turns into U+FFFD:
// invalid UTF-8 bytes and unpaired surrogate escapes. Returns false when the
// text is fine as it is (the common case, which costs no copy).
bool repairJsonText(std::string_view text, std::string& out) {
  bool changed = false;
  std::size_t copied = 0;
  // Copies the unchanged bytes between the last replacement and `at`, then the replacement; out is
  // touched only once a first change is found.
  const auto replace = [&](std::size_t at, std::size_t len, std::string_view with) {
    if (!changed) out.reserve(text.size() + 16);
    changed = true;
    out.append(text.substr(copied, at - copied));
    out.append(with);
    copied = at + len;
  };
  bool inString = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Bytes of 0x80 and above are checked as UTF-8 anywhere in the text, not only inside
      // strings; each invalid one is replaced by the three UTF-8 bytes of U+FFFD.
      const utf8::Decoded d = utf8::decode(text, i);
      if (!d.valid) replace(i, 1, "\xEF\xBF\xBD");
      i += d.size;
      continue;
    }
    // Escaped quotes never get here, because the escape branch skips the character after a
    // backslash, so only real string delimiters toggle inString.
    if (c == '"') {
      inString = !inString;
    } else if (inString && c == '\\' && i + 1 < text.size()) {
      const long unit = escapedUnit(text, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long low = escapedUnit(text, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
        } else {
          replace(i, 6, "\\ufffd");
          i += 6;
        }
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
        i += 6;
        continue;
      }
      i += 2;  // any escaped character, a quote included
      continue;
    }
    ++i;
  }
  // The tail after the last replacement.
  if (changed) out.append(text.substr(copied));
  return changed;
}

std::string parseErrorText(const nlohmann::json::exception& e) {
  std::string_view msg = e.what();
  // Both of nlohmann's texts for a cut-off document map to Go's one message for it.
  if (msg.find("unexpected end of input") != std::string_view::npos ||
      msg.find("missing closing quote") != std::string_view::npos) {
    return "unexpected end of JSON input";
  }
  // Drop the "[json.exception.parse_error.101] " tag.
  if (!msg.empty() && msg.front() == '[') {
    const std::size_t close = msg.find("] ");
    if (close != std::string_view::npos) msg.remove_prefix(close + 2);
  }
  return std::string(msg);
}

template <class Json>
Result<Json> parse(std::string_view text) {
  std::string repaired;
  // When a repair happened, text now points into repaired, which stays alive until parse returns.
  if (repairJsonText(text, repaired)) text = repaired;
  try {
    // Any nlohmann exception is caught here and returned as an Error, so none reaches the caller.
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(parseErrorText(e)));
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s, bool escapeHTML) {
  const auto& safe = kSafe[escapeHTML ? 1 : 0];
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // Safe bytes are not copied one by one; the whole run since `start` is appended once an
      // unsafe byte or the end is reached.
      if (safe[b]) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (b) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
          break;
      }
      start = ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(s, i);
    // Only one byte is consumed, so the bytes after an invalid lead byte are examined again and
    // may start a valid sequence.
    if (!d.valid) {
      out.append(s.substr(start, i - start));
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // Line and paragraph separators break JavaScript string literals.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(s.substr(start, i - start));
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

std::string jsonQuote(std::string_view s, bool escapeHTML) {
  std::string out;
  appendJsonString(out, s, escapeHTML);
  return out;
}

void appendJsonFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  const double abs = std::fabs(v);
  // Zero always takes the fixed form ("0"); 1e-7 and 1e21 take the exponent form, while 0.000001
  // and 1e20 are written out in full.
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    const std::size_t from = out.size();
    appendGoFloat(out, v, 'e');
    // Go writes "1e-7", not "1e-07".
    const std::size_t n = out.size() - from;
    // Matches a one-digit negative exponent padded with a zero: "1e-07" loses that zero and
    // becomes "1e-7". "1e-10" and positive exponents like "1e+21" are left alone.
    if (n >= 4 && out[out.size() - 4] == 'e' && out[out.size() - 3] == '-' && out[out.size() - 2] == '0') {
      out.erase(out.size() - 2, 1);
    }
    return;
  }
  appendGoFloat(out, v, 'f');
}

std::string encodeJson(const nlohmann::json& v, const JsonEncodeOptions& options) { return encode(v, options); }

std::string encodeJson(const nlohmann::ordered_json& v, const JsonEncodeOptions& options) {
  return encode(v, options);
}

Result<nlohmann::json> parseJson(std::string_view text) { return parse<nlohmann::json>(text); }

Result<nlohmann::ordered_json> parseOrderedJson(std::string_view text) {
  return parse<nlohmann::ordered_json>(text);
}

}  // namespace folian
