/*
 * Reads events.json into the typed RecordingMeta and edits the page's generic meta object before
 * it is written back. Reading goes through readWholeFile, parseJson and recordingMetaFromJson,
 * which matches keys exactly or by ASCII case and hands each event to recordingEventFromJson.
 * Writing works on the untyped json value. parseMetaObject takes the page's text, mergeWebEvents
 * folds in the server's events through eventToMap, summarizeRecordingEvents produces the log
 * lines, and encodeEventsJson produces the bytes.
 */
#include "recording/events_file.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/gofmt.h"
#include "base/json_encode.h"
#include "base/paths.h"
#include "config/media_type.h"
#include "logging/logger.h"

namespace folian {

using nlohmann::json;

Result<RecordingMeta> recordingMetaFromJson(const json& v) {
  RecordingMeta m;
  // A JSON null yields the default meta, just as each field reader leaves a member unchanged on
  // null.
  if (v.is_null()) return m;
  if (!v.is_object()) return fail(jsonread::typeError(v, "meta", "RecordingMeta"));
  struct TextField {
    std::string_view name;
    std::string RecordingMeta::*member;
  };
  static constexpr TextField kText[] = {
      {"mode", &RecordingMeta::mode},           {"root", &RecordingMeta::root},
      {"file", &RecordingMeta::file},           {"startedAt", &RecordingMeta::startedAt},
      {"savedAt", &RecordingMeta::savedAt},     {"audio", &RecordingMeta::audio},
  };
  struct IntField {
    std::string_view name;
    std::int64_t RecordingMeta::*member;
  };
  static constexpr IntField kInt[] = {
      {"version", &RecordingMeta::version},
      {"durationMs", &RecordingMeta::durationMs},
      {"droppedWebEvents", &RecordingMeta::droppedWebEvents},
  };
  // A key that no table names leaves st as success and is skipped. The table names are distinct,
  // so at most one loop assigns st for a key.
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    const json& value = it.value();
    Status st;
    if (jsonread::keyMatches(key, "events")) {
      if (value.is_null()) continue;
      if (!value.is_array()) return fail(jsonread::typeError(value, "events", "[]RecordingEvent"));
      // Clearing first means a second key matching "events" in another letter case replaces the
      // list rather than extending it.
      m.events.clear();
      for (const json& item : value) {
        auto e = recordingEventFromJson(item);
        if (!e) return fail(e.error());
        m.events.push_back(std::move(*e));
      }
      continue;
    }
    for (const IntField& f : kInt) {
      // readInt accepts only whole numbers that fit int64. A value like 1.5 or a string is an
      // error that aborts the whole read.
      if (jsonread::keyMatches(key, f.name)) st = jsonread::readInt(value, f.name, m.*f.member);
    }
    for (const TextField& f : kText) {
      if (jsonread::keyMatches(key, f.name)) st = jsonread::readString(value, f.name, m.*f.member);
    }
    if (!st) return fail(st.error());
  }
  return m;
}

Result<RecordingMeta> readRecordingMeta(const std::string& dir) {
  auto text = readWholeFile(joinPath(dir, kEventsFileName));
  if (!text) return fail(text.error());
  auto parsed = parseJson(*text);
  if (!parsed) return fail(parsed.error());
  return recordingMetaFromJson(*parsed);
}

std::string AudioExtFromMime(std::string_view mime) {
  auto parsed = parseMediaType(mime);
  if (!parsed) return ".webm";
  const std::string& t = parsed->type;
  if (t == "audio/ogg") return ".ogg";
  if (t == "audio/mp4") return ".m4a";
  if (t == "audio/mpeg") return ".mp3";
  return ".webm";  // audio/webm, video/webm and everything unknown
}

std::optional<json> parseMetaObject(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::int64_t metaDurationMs(const json& meta) {
  const auto it = meta.find("durationMs");
  if (it == meta.end() || !it->is_number()) return 0;
  // Signed integers pass through exactly. Unsigned ones and floats go through double and are
  // truncated, so 1234.9 gives 1234 and -2.5 gives -2.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  const double d = std::trunc(it->get<double>());
  // Saturate instead of the undefined conversion of an out-of-range double.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::optional<json> eventToMap(const RecordingEvent& event) {
  try {
    json j = event;
    // Round-trip through text so the value is exactly what a reader of the
    // encoded event would get (invalid UTF-8 becomes U+FFFD).
    auto back = parseJson(encodeJson(j));
    // Any failure here, thrown or returned, yields nullopt, and mergeWebEvents then leaves that
    // event out.
    if (!back || !back->is_object()) return std::nullopt;
    return std::move(*back);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

double sortKey(const json& v) {
  // Entries without a numeric t sort as 0, so they land before events with positive times.
  if (!v.is_object()) return 0;
  const auto it = v.find("t");
  if (it == v.end() || !it->is_number()) return 0;
  return it->get<double>();
}

}  // namespace

void mergeWebEvents(json& meta, const std::vector<RecordingEvent>& webEvents, int dropped) {
  json events = json::array();
  if (const auto it = meta.find("events"); it != meta.end()) {
    if (it->is_array()) {
      // The existing list is moved out and put back at the end. A non-array value is discarded,
      // and only the web events remain.
      events = std::move(*it);
    } else {
      logging::Warn("[Recording] meta.events가 배열이 아니라 웹 이벤트만으로 대체: {}", goTypeName(*it));
    }
  }
  for (const RecordingEvent& e : webEvents) {
    if (auto m = eventToMap(e)) events.push_back(std::move(*m));
  }
  auto& items = events.get_ref<json::array_t&>();
  // Because the sort is stable and page events sit ahead of the appended web events, a tie keeps
  // the page event first. Example: page [t=5] plus web [t=5, t=2] gives [web 2, page 5, web 5].
  std::stable_sort(items.begin(), items.end(),
                   [](const json& a, const json& b) { return sortKey(a) < sortKey(b); });
  meta["events"] = std::move(events);
  // A zero or negative count removes any count the page sent, so the key only ever reflects the
  // dropped argument.
  if (dropped > 0) {
    meta["droppedWebEvents"] = dropped;
  } else {
    meta.erase("droppedWebEvents");
  }
}

std::pair<std::size_t, std::string> summarizeRecordingEvents(const json& meta) {
  const auto it = meta.find("events");
  if (it == meta.end() || !it->is_array()) return {0, ""};
  const json& events = *it;
  static const json kNil = nullptr;
  auto field = [](const json& obj, const char* key) -> const json& {
    const auto f = obj.find(key);
    return f == obj.end() ? kNil : *f;
  };
  std::vector<std::string> lines;
  // Only the first 50 entries are read. Non-objects among them get no line but still count in the
  // returned total.
  for (std::size_t i = 0; i < events.size() && i < kSummaryLines; ++i) {
    const json& e = events[i];
    if (!e.is_object()) continue;
    std::string line = fmt::format("t={} {} {}", goFormatV(field(e, "t")), goFormatV(field(e, "type")),
                                   goFormatV(field(e, "file")));
    // The line suffix is added whenever the key exists, even when its value is null or zero.
    if (e.contains("line")) line += ":" + goFormatV(field(e, "line"));
    lines.push_back(std::move(line));
  }
  // Example: 53 events give 50 lines plus a trailer counting the remaining 3. Lines are joined by
  // newlines, with none at the end.
  if (events.size() > kSummaryLines) lines.push_back(fmt::format("... 외 {}개", events.size() - kSummaryLines));
  std::string summary;
  for (const std::string& line : lines) {
    if (!summary.empty()) summary += '\n';
    summary += line;
  }
  return {events.size(), std::move(summary)};
}

Result<std::string> encodeEventsJson(const json& meta) {
  try {
    return encodeJson(meta, {.indent = 2, .escapeHTML = true, .trailingNewline = false,
                             .integersAsFloat64 = true});
  } catch (const std::exception& e) {
    return fail(Error(e.what()));
  }
}

}  // namespace folian
