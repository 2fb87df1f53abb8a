/*
 * Collects web events that a capture script posts during a recording and turns them into
 * RecordingEvents timed relative to the recording's start. Start() clears and enables collection;
 * Add() counts oversized, malformed or unknown-type payloads as dropped, stops keeping events at
 * kMaxEvents, trims and caps each text field, and folds clicks into a following double-click.
 * Freeze() and Snapshot() end collection and clamp times; Clear() and Reset() empty the buffer,
 * Reset also forgetting the start time. Every public method takes mu_, and the *Locked helpers
 * assume it is already held.
 */
#include "web/web_session.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/gofmt.h"
#include "base/json_encode.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "logging/logger.h"

namespace folian {
namespace {

// A double-click looks back over at most 6 events, folds at most 2 clicks, and only those no more
// than 700 ms before it.
constexpr std::size_t kDblClickLookBack = 6;
constexpr int kMaxFoldedClicks = 2;
constexpr std::int64_t kDblClickWindowMs = 700;

// One event as the capture script sends it.
struct rawWebEvent {
  std::string type;
  std::int64_t atEpochMs = 0;
  std::string url;
  std::string title;
  std::string selector;
  std::string tag;
  std::string id;
  std::string classes;
  std::string text;
  std::string heading;
  std::string context;
  std::string selection;
};

struct WebEventType {
  std::string_view raw;
  std::string_view recorded;
};

// Maps each accepted raw type to its recorded name; any other type is dropped in Add().
constexpr WebEventType kWebEventTypes[] = {
    {"click", "web-click"},
    {"dblclick", "web-dblclick"},
    {"copy", "web-copy"},
};

std::optional<std::string_view> webEventType(std::string_view raw) {
  for (const WebEventType& t : kWebEventTypes) {
    if (t.raw == raw) return t.recorded;
  }
  return std::nullopt;
}

// Decodes like Go's json.Unmarshal into the struct: unknown keys ignored,
// names matched exactly or else without regard to case, a null leaves the
// member empty, any value of the wrong type fails the whole payload.
Result<rawWebEvent> decodeRawWebEvent(std::string_view payload) {
  auto doc = parseOrderedJson(payload);
  if (!doc) return fail(doc.error());
  rawWebEvent raw;
  // A null payload yields an empty event, whose empty type then fails the lookup in Add() and is
  // dropped.
  if (doc->is_null()) return raw;
  if (!doc->is_object()) {
    return fail(errorf("json: cannot unmarshal {} into a web event",
                       jsonread::kindText(*doc)));
  }
  static constexpr jsonread::TextField<rawWebEvent> kText[] = {
      {"type", &rawWebEvent::type},         {"url", &rawWebEvent::url},
      {"title", &rawWebEvent::title},       {"selector", &rawWebEvent::selector},
      {"tag", &rawWebEvent::tag},           {"id", &rawWebEvent::id},
      {"classes", &rawWebEvent::classes},   {"text", &rawWebEvent::text},
      {"heading", &rawWebEvent::heading},   {"context", &rawWebEvent::context},
      {"selection", &rawWebEvent::selection},
  };
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const std::string& key = it.key();
    Status st;
    if (jsonread::keyMatches(key, "atEpochMs")) {
      st = jsonread::readInt(it.value(), "atEpochMs", raw.atEpochMs);
    } else {
      jsonread::readTextField(key, it.value(), kText, raw, st);
    }
    // The first field that fails aborts decoding, so no partly filled event survives.
    if (!st) return fail(st.error());
  }
  return raw;
}

// Go's strings.TrimSpace, then the first `limit` code points.
std::string trimAndCap(std::string_view s, std::size_t limit) {
  // Example: "  héllo  " with limit 3 becomes "hél", since the cut counts code points, not bytes.
  return std::string(utf8::cut(trimUnicodeSpace(s), limit));
}

std::int64_t systemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A caller-supplied clock replaces the system clock; it feeds clampEpochLocked.
WebSession::WebSession(NowMs nowMs) : nowMs_(nowMs ? std::move(nowMs) : NowMs(systemNowMs)) {}

void WebSession::Start(std::int64_t startEpochMs) {
  std::lock_guard lock(mu_);
  // Events and the dropped count from an earlier recording are discarded first.
  clearLocked();
  recording_ = true;
  startEpochMs_ = startEpochMs;
}

void WebSession::Add(std::string_view payload) {
  std::lock_guard lock(mu_);
  // Payloads outside a recording are ignored and not counted as dropped.
  if (!recording_) return;
  if (payload.size() > kMaxPayloadBytes) {
    dropLocked(fmt::format("payload가 상한({}바이트)을 초과: {}바이트", kMaxPayloadBytes, payload.size()));
    return;
  }
  auto raw = decodeRawWebEvent(payload);
  if (!raw) {
    dropLocked(fmt::format("payload 파싱 실패: {}", raw.error()));
    return;
  }
  const auto type = webEventType(raw->type);
  if (!type) {
    dropLocked(fmt::format("허용되지 않은 이벤트 타입: {}", goQuote(raw->type)));
    return;
  }
  // Over the limit each event still counts as dropped, but the warning is logged once until the
  // next clear.
  if (events_.size() >= static_cast<std::size_t>(kMaxEvents)) {
    if (!limitWarned_) {
      logging::Warn("[WebSession] 이벤트 상한 {}건 도달 — 이후 수집을 중단합니다", kMaxEvents);
      limitWarned_ = true;
    }
    ++dropped_;
    return;
  }

  RecordingEvent ev;
  // Example: start 1000, event at 1500 gives t 500; an event at 900 clamps to 1000 and gives 0;
  // with now 2000, an event at 5000 clamps to 2000 and gives 1000.
  ev.t = clampEpochLocked(raw->atEpochMs) - startEpochMs_;
  ev.type = std::string(*type);
  ev.url = trimAndCap(raw->url, 500);
  ev.title = trimAndCap(raw->title, 200);
  ev.selector = trimAndCap(raw->selector, 300);
  ev.tag = trimAndCap(raw->tag, 40);
  ev.id = trimAndCap(raw->id, 100);
  ev.classes = trimAndCap(raw->classes, 100);
  ev.text = trimAndCap(raw->text, 200);
  ev.heading = trimAndCap(raw->heading, 120);
  ev.context = trimAndCap(raw->context, 300);
  ev.selection = trimAndCap(raw->selection, 200);
  // Merging runs before the push, so the double-click replaces its clicks and lands after the
  // events kept.
  if (ev.type == "web-dblclick") mergeDblClickLocked(ev);
  events_.push_back(std::move(ev));
}

WebLive WebSession::Live() const {
  std::lock_guard lock(mu_);
  return WebLive{recording_, static_cast<int>(events_.size())};
}

int WebSession::Freeze(std::int64_t durationMs) {
  std::lock_guard lock(mu_);
  recording_ = false;
  // A negative duration becomes 0, pinning every time to 0.
  freezeLocked(std::max<std::int64_t>(durationMs, 0));
  return static_cast<int>(events_.size());
}

WebSnapshot WebSession::Snapshot(std::int64_t durationMs) {
  std::lock_guard lock(mu_);
  recording_ = false;
  // Without a positive duration only negative times are lifted to 0; no upper bound applies.
  if (durationMs > 0) {
    freezeLocked(durationMs);
  } else {
    for (RecordingEvent& ev : events_) ev.t = std::max<std::int64_t>(ev.t, 0);
  }
  return WebSnapshot{events_, dropped_};
}

void WebSession::Clear() {
  std::lock_guard lock(mu_);
  clearLocked();
}

void WebSession::Reset() {
  std::lock_guard lock(mu_);
  clearLocked();
  // Unlike Clear(), also forgets the start time.
  startEpochMs_ = 0;
}

std::int64_t WebSession::StartEpochMs() const {
  std::lock_guard lock(mu_);
  return startEpochMs_;
}

// Keeps every event between the recording's start and the present, so a page
// whose clock runs ahead cannot place events in the future.
std::int64_t WebSession::clampEpochLocked(std::int64_t atEpochMs) const {
  if (atEpochMs < startEpochMs_) return startEpochMs_;
  // Taking the later of clock and start keeps a lagging clock from yielding times before the
  // start.
  const std::int64_t now = std::max(nowMs_(), startEpochMs_);
  return std::min(now, atEpochMs);
}

// The browser reports the clicks of a double-click before the double-click
// itself; they are the same gesture, so they give way to it.
void WebSession::mergeDblClickLocked(const RecordingEvent& dblclick) {
  // Example: with 10 events, from is 4 and only the last 6 are scanned.
  const std::size_t from = events_.size() > kDblClickLookBack ? events_.size() - kDblClickLookBack : 0;
  int folded = 0;
  auto kept = events_.begin() + static_cast<std::ptrdiff_t>(from);
  for (auto it = kept; it != events_.end(); ++it) {
    const std::int64_t before = dblclick.t - it->t;
    // Example: clicks on the same selector and URL at t 100 and 250, then a double-click at 260,
    // give gaps 160 and 10, so both fold; a third matching click would be kept.
    const bool part = folded < kMaxFoldedClicks && it->type == "web-click" &&
                      it->selector == dblclick.selector && it->url == dblclick.url && before >= 0 &&
                      before <= kDblClickWindowMs;
    if (part) {
      ++folded;
      continue;
    }
    // Survivors slide down in order over the folded slots; the tail is erased afterwards.
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  events_.erase(kept, events_.end());
}

void WebSession::dropLocked(std::string_view reason) {
  ++dropped_;
  logging::Warn("[WebSession] 이벤트 폐기 — {}", reason);
}

void WebSession::freezeLocked(std::int64_t durationMs) {
  for (RecordingEvent& ev : events_) ev.t = std::clamp<std::int64_t>(ev.t, 0, durationMs);
}

void WebSession::clearLocked() {
  recording_ = false;
  events_.clear();
  dropped_ = 0;
  limitWarned_ = false;
}

}  // namespace folian
