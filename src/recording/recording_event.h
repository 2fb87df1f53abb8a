#pragma once

// Header-only on purpose: the web session buffer (src/web) stores these
// events, and web/ must not link against the recording library.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/gofmt.h"

namespace folian {

// A position in a PDF document: the 1-based page and, for clicks, the point
// as fractions of the page's width and height from its top-left corner.
struct PDFRef {
  std::int64_t page = 0;
  std::optional<double> x;
  std::optional<double> y;

  friend bool operator==(const PDFRef&, const PDFRef&) = default;
};

// One interaction of a recording, as events.json stores it. Every member but
// `t` and `type` is left out of the JSON form when empty, zero or false.
struct RecordingEvent {
  std::int64_t t = 0;  // milliseconds since the recording started
  std::string type;
  std::string file;
  std::int64_t line = 0;
  std::int64_t lineEnd = 0;
  std::string text;
  std::string selection;
  bool approx = false;
  std::optional<PDFRef> pdf;
  std::string url;
  std::string title;
  std::string selector;
  std::string tag;
  std::string id;
  std::string classes;
  std::string heading;
  std::string context;

  friend bool operator==(const RecordingEvent&, const RecordingEvent&) = default;
};

// JSON forms, members in declaration order (nlohmann's ADL hooks, so both
// `nlohmann::json j = event;` and `nlohmann::ordered_json j = event;` work).
template <class Json>
void to_json(Json& j, const PDFRef& p) {
  j = Json::object();
  j["page"] = p.page;
  if (p.x) j["x"] = *p.x;
  if (p.y) j["y"] = *p.y;
}

template <class Json>
void to_json(Json& j, const RecordingEvent& e) {
  j = Json::object();
  j["t"] = e.t;
  j["type"] = e.type;
  auto text = [&j](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  text("file", e.file);
  if (e.line != 0) j["line"] = e.line;
  if (e.lineEnd != 0) j["lineEnd"] = e.lineEnd;
  text("text", e.text);
  text("selection", e.selection);
  if (e.approx) j["approx"] = true;
  if (e.pdf) {
    Json pdf;
    to_json(pdf, *e.pdf);
    j["pdf"] = std::move(pdf);
  }
  text("url", e.url);
  text("title", e.title);
  text("selector", e.selector);
  text("tag", e.tag);
  text("id", e.id);
  text("classes", e.classes);
  text("heading", e.heading);
  text("context", e.context);
}

namespace jsonread {

// Key matching as Go's decoder does it: the exact name, else the name
// without regard to ASCII letter case.
inline bool keyMatches(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char a = key[i];
    char b = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

template <class Json>
std::string kindText(const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "number " + v.dump();
    case nlohmann::json::value_t::number_float:
      return "number " + goFormatFloat(v.template get<double>());
    default:
      return "null";
  }
}

template <class Json>
Error typeError(const Json& v, std::string_view field, std::string_view type) {
  return errorf("json: cannot unmarshal {} into field {} of type {}", kindText(v), field, type);
}

// Each reader leaves `out` unchanged for a JSON null, as Go does.
template <class Json>
Status readString(const Json& v, std::string_view field, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return fail(typeError(v, field, "string"));
  out = v.template get<std::string>();
  return {};
}

template <class Json>
Status readInt(const Json& v, std::string_view field, std::int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.template get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned()) {
    const auto u = v.template get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(u);
      return {};
    }
  }
  return fail(typeError(v, field, "int64"));
}

template <class Json>
Status readFloat(const Json& v, std::string_view field, std::optional<double>& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return fail(typeError(v, field, "float64"));
  out = v.template get<double>();
  return {};
}

template <class Json>
Status readBool(const Json& v, std::string_view field, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return fail(typeError(v, field, "bool"));
  out = v.template get<bool>();
  return {};
}

// A string member of T, by its JSON name.
template <class T>
struct TextField {
  std::string_view name;
  std::string T::*member;
};

// Reads `v` into the member of `fields` whose name matches `key`, into `st`;
// false when no field has that name.
template <class T, class Json, std::size_t N>
bool readTextField(std::string_view key, const Json& v, const TextField<T> (&fields)[N], T& out,
                   Status& st) {
  for (const TextField<T>& f : fields) {
    if (keyMatches(key, f.name)) {
      st = readString(v, f.name, out.*f.member);
      return true;
    }
  }
  return false;
}

}  // namespace jsonread

// Reads a PDFRef the way Go's decoder fills the struct: unknown keys are
// ignored, a null leaves a member as it is, a value of the wrong JSON type is
// an error.
template <class Json>
Result<PDFRef> pdfRefFromJson(const Json& v, std::string_view where = "pdf") {
  PDFRef p;
  if (v.is_null()) return p;
  if (!v.is_object()) return fail(jsonread::typeError(v, where, "PDFRef"));
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    Status st;
    if (jsonread::keyMatches(key, "page")) {
      st = jsonread::readInt(it.value(), fmt::format("{}.page", where), p.page);
    } else if (jsonread::keyMatches(key, "x")) {
      st = jsonread::readFloat(it.value(), fmt::format("{}.x", where), p.x);
    } else if (jsonread::keyMatches(key, "y")) {
      st = jsonread::readFloat(it.value(), fmt::format("{}.y", where), p.y);
    }
    if (!st) return fail(st.error());
  }
  return p;
}

// Reads one event of events.json (keys it does not know are ignored).
template <class Json>
Result<RecordingEvent> recordingEventFromJson(const Json& v) {
  RecordingEvent e;
  if (v.is_null()) return e;
  if (!v.is_object()) return fail(jsonread::typeError(v, "event", "RecordingEvent"));
  static constexpr jsonread::TextField<RecordingEvent> kText[] = {
      {"type", &RecordingEvent::type},         {"file", &RecordingEvent::file},
      {"text", &RecordingEvent::text},         {"selection", &RecordingEvent::selection},
      {"url", &RecordingEvent::url},           {"title", &RecordingEvent::title},
      {"selector", &RecordingEvent::selector}, {"tag", &RecordingEvent::tag},
      {"id", &RecordingEvent::id},             {"classes", &RecordingEvent::classes},
      {"heading", &RecordingEvent::heading},   {"context", &RecordingEvent::context},
  };
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    const auto& value = it.value();
    Status st;
    if (jsonread::keyMatches(key, "t")) {
      st = jsonread::readInt(value, "t", e.t);
    } else if (jsonread::keyMatches(key, "line")) {
      st = jsonread::readInt(value, "line", e.line);
    } else if (jsonread::keyMatches(key, "lineEnd")) {
      st = jsonread::readInt(value, "lineEnd", e.lineEnd);
    } else if (jsonread::keyMatches(key, "approx")) {
      st = jsonread::readBool(value, "approx", e.approx);
    } else if (jsonread::keyMatches(key, "pdf")) {
      if (!value.is_null()) {
        auto p = pdfRefFromJson(value);
        if (!p) return fail(p.error());
        e.pdf = *p;
      }
    } else {
      jsonread::readTextField(key, value, kText, e, st);
    }
    if (!st) return fail(st.error());
  }
  return e;
}

}  // namespace folian
