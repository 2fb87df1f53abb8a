#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "recording/recording_event.h"

namespace folian {

// What the upload takes from the buffer.
struct WebSnapshot {
  std::vector<RecordingEvent> events;
  int dropped = 0;  // events refused while recording
};

struct WebLive {
  bool recording = false;
  int events = 0;  // buffered events
};

// The server's one buffer of web interactions captured during a recording.
// Payloads come straight from pages in the dedicated Chrome window, so every
// one is bounded, checked and trimmed before it is kept; refusals are only
// counted and logged, never answered.
class WebSession {
 public:
  // Current wall-clock time in Unix milliseconds.
  using NowMs = std::function<std::int64_t()>;

  static constexpr std::size_t kMaxPayloadBytes = 8192;
  static constexpr int kMaxEvents = 5000;

  // An empty `nowMs` uses the system clock.
  explicit WebSession(NowMs nowMs = {});
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  // Starts a recording at `startEpochMs`, discarding whatever was buffered.
  void Start(std::int64_t startEpochMs);
  // One payload of the capture script; ignored unless recording.
  void Add(std::string_view payload);
  WebLive Live() const;
  // Stops accepting and clamps event times into 0..durationMs; returns the
  // number of buffered events.
  int Freeze(std::int64_t durationMs);
  // Stops accepting, clamps event times (only from below when durationMs is
  // not positive) and returns a copy; the buffer stays for a retried upload.
  WebSnapshot Snapshot(std::int64_t durationMs);
  // Empties the buffer and the dropped count; the start time stays.
  void Clear();
  // Clear, and forget the start time too.
  void Reset();
  std::int64_t StartEpochMs() const;

 private:
  std::int64_t clampEpochLocked(std::int64_t atEpochMs) const;
  void mergeDblClickLocked(const RecordingEvent& dblclick);
  void dropLocked(std::string_view reason);
  void freezeLocked(std::int64_t durationMs);
  void clearLocked();

  NowMs nowMs_;
  mutable std::mutex mu_;  // guards everything below
  bool recording_ = false;
  std::int64_t startEpochMs_ = 0;
  std::vector<RecordingEvent> events_;
  int dropped_ = 0;
  bool limitWarned_ = false;
};

}  // namespace folian
