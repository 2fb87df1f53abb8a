#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "recording/recording_event.h"

// events.json: the page's meta object with the server's additions. The
// object stays generic on the way in, so keys the server does not know
// (the page's `tool`, `device`, extra event keys) reach the file unchanged.
namespace folian {

inline constexpr std::string_view kEventsFileName = "events.json";
inline constexpr std::size_t kSummaryLines = 50;

// The typed reading view of events.json; unknown keys are ignored.
struct RecordingMeta {
  std::int64_t version = 0;
  std::string mode;
  std::string root;
  std::string file;
  std::string startedAt;
  std::string savedAt;
  std::int64_t durationMs = 0;
  std::string audio;
  std::int64_t droppedWebEvents = 0;
  std::vector<RecordingEvent> events;
};

Result<RecordingMeta> recordingMetaFromJson(const nlohmann::json& v);
// Reads dir/events.json.
Result<RecordingMeta> readRecordingMeta(const std::string& dir);

// ".webm", ".ogg", ".m4a" or ".mp3" for the media type of a Content-Type
// value; ".webm" for anything else.
std::string AudioExtFromMime(std::string_view mime);

// The page's meta text as a JSON object; nullopt for anything else
// (invalid JSON, null, an array, an empty text).
std::optional<nlohmann::json> parseMetaObject(std::string_view text);

// durationMs when it is a JSON number, truncated toward zero; 0 otherwise.
std::int64_t metaDurationMs(const nlohmann::json& meta);

// An event as the generic value it becomes in events.json.
std::optional<nlohmann::json> eventToMap(const RecordingEvent& event);

// Appends the web events to the meta's events, orders them stably by `t` and
// records the dropped count (or removes it when there is none).
void mergeWebEvents(nlohmann::json& meta, const std::vector<RecordingEvent>& webEvents, int dropped);

// The number of events and one line per event (at most 50) for the log.
std::pair<std::size_t, std::string> summarizeRecordingEvents(const nlohmann::json& meta);

// The bytes of events.json: sorted keys, two-space indentation, HTML
// characters escaped, numbers as float64, no trailing newline.
Result<std::string> encodeEventsJson(const nlohmann::json& meta);

}  // namespace folian
