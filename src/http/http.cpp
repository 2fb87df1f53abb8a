/*
 * Implements the shared request and response helpers: case-insensitive header lookup over an
 * ordered field list, query-string lookup, percent-decoding for paths and query components, reason
 * phrases, and the plain-text and JSON answers that build a Response and pass it to
 * Exchange::respond. Headers keeps its fields in a vector, so each lookup is a linear scan and
 * arrival order is kept. The FileBody destructor is what closes a descriptor attached to a
 * Response.
 */
#include "http/http.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace folian {
namespace {

// Strings of different lengths are unequal before any character is compared; the cast to unsigned
// char keeps negative char values out of std::tolower.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives 0 to 15, or -1 for any non-hex character, which both decoders treat as a rejection.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The returned view points into the stored string, so a later set, add or remove may invalidate
// it.
std::string_view Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (equalFold(k, name)) return v;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return equalFold(f.first, name); });
}

// Removing first means the replaced field moves to the end of the arrival order.
void Headers::set(std::string name, std::string value) {
  remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return equalFold(f.first, name); });
}

// Walks the '&'-separated pairs in order and returns the first whose decoded key matches; empty
// pairs are skipped and a key without '=' has an empty value. For "a=1&&b&c=x+y", query("c") gives
// "x y" and query("b") gives "", the same as a missing key.
std::string Request::query(std::string_view key) const {
  std::string_view rest = rawQuery;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (decodeQueryComponent(k) == key) return decodeQueryComponent(v);
  }
  return {};
}

FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

void writeError(Exchange& ex, int status, std::string_view message) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", "text/plain; charset=utf-8");
  r.headers.set("X-Content-Type-Options", "nosniff");
  r.body = std::string(message) + "\n";
  ex.respond(std::move(r));
}

std::string_view statusText(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

Result<std::string> decodePath(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      out.push_back(encoded[i]);
      continue;
    }
    // An escape needs two characters after '%': for "%4" at the end, i + 2 equals the size and
    // decoding fails instead of reading past the input.
    if (i + 2 >= encoded.size()) {
      return fail(errorf("invalid URL escape {}", encoded.substr(i)));
    }
    const int hi = hexValue(encoded[i + 1]);
    const int lo = hexValue(encoded[i + 2]);
    if (hi < 0 || lo < 0) return fail(errorf("invalid URL escape {}", encoded.substr(i, 3)));
    // "%2F" becomes a '/', indistinguishable afterwards from a literal slash.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Unlike decodePath, a '%' not followed by two hex digits is copied as is, so "100%" and "%zz"
// come through unchanged.
std::string decodeQueryComponent(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 &&
               hexValue(encoded[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace folian

#include "base/json_encode.h"

namespace folian {
namespace {

// Shared by both JSON overloads; the body ends with a newline, as in writeError.
template <class Json>
void writeJSONImpl(Exchange& ex, int status, const Json& value) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", "application/json; charset=utf-8");
  r.body = encodeJson(value, {.trailingNewline = true});
  ex.respond(std::move(r));
}

}  // namespace

void writeJSON(Exchange& ex, int status, const nlohmann::json& value) {
  writeJSONImpl(ex, status, value);
}
void writeJSON(Exchange& ex, int status, const nlohmann::ordered_json& value) {
  writeJSONImpl(ex, status, value);
}

}  // namespace folian
