/*
 * Tests the web recording session and the JSON form of recording events. A WebSession is built
 * with a clock function. During a recording, Add takes capture-script payloads as JSON text. Each
 * payload is either stored as an event, with its type prefixed by web- and its time turned into
 * milliseconds since the start, or refused, which counts it as dropped and logs a warning.
 * Snapshot and Freeze read the buffer with times bounded by a duration. The last tests write
 * RecordingEvent through nlohmann/json and read it back.
 */
#include "web/web_session.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_encode.h"
#include "logging/logger.h"
#include "support/log_capture.h"

namespace folian {
namespace {

using nlohmann::json;

using folian::testing::LogCapture;

// Recording start for every fixture session; payload times are given as offsets from it.
constexpr std::int64_t kStart = 1'700'000'000'000;

class WebSessionTest : public ::testing::Test {
 protected:
  // The clock returns now_, so a test moves server time by assigning to it. By default it is 60 s
  // past the start, later than any payload time meant to be kept unchanged.
  WebSessionTest() : session_([this] { return now_; }) { session_.Start(kStart); }

  // A capture-script payload for an event `t` ms into the recording.
  static std::string payload(const std::string& type, std::int64_t t, const std::string& selector = "#b",
                             const std::string& url = "https://example.com/") {
    return json{{"type", type}, {"atEpochMs", kStart + t}, {"selector", selector}, {"url", url}}.dump();
  }

  // Renders each stored event as type@t for compact comparison. Snapshot(0) sets no upper bound
  // and only lifts negative times.
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const RecordingEvent& e : session_.Snapshot(0).events) out.push_back(e.type + "@" + std::to_string(e.t));
    return out;
  }

  std::int64_t now_ = kStart + 60'000;
  WebSession session_;
};

TEST_F(WebSessionTest, PayloadOfExactly8192BytesIsParsedOneMoreIsRefused) {
  std::string fits = json{{"type", "click"}, {"atEpochMs", kStart + 5}, {"pad", ""}}.dump();
  // find locates the "pad":"" text, and +7 steps just past its opening quote. The x padding
  // therefore goes inside the empty string and brings the whole dump to exactly 8192 bytes. One
  // more x makes 8193.
  fits.insert(fits.find(R"("pad":"")") + 7, 8192 - fits.size(), 'x');
  ASSERT_EQ(fits.size(), 8192u);
  std::string over = fits;
  over.insert(over.find(R"("pad":"")") + 7, 1, 'x');

  LogCapture log;
  session_.Add(fits);
  session_.Add(over);
  const WebSnapshot snap = session_.Snapshot(0);
  ASSERT_EQ(snap.events.size(), 1u);
  EXPECT_EQ(snap.events[0].type, "web-click");
  EXPECT_EQ(snap.dropped, 1);
  // The oversized payload counts as dropped and is logged once with its actual byte count.
  EXPECT_EQ(log.count("WARN  [WebSession] 이벤트 폐기 — payload가 상한(8192바이트)을 초과: 8193바이트\n"), 1)
      << log.text();
}

TEST_F(WebSessionTest, RefusedPayloadsAreCountedAndLogged) {
  struct Case {
    std::string payload;
    std::string logged;  // after "[WebSession] 이벤트 폐기 — "
  };
  // Types are matched exactly, so a native event name, the already-prefixed form and a change of
  // case are all refused. A missing type and a null payload are refused as an empty type, and the
  // logged type is quoted with its newline and quote escaped. Text that is not an object, a string
  // or fractional time, and a numeric url all fail to parse instead.
  const Case cases[] = {
      {payload("mousedown", 1), R"(허용되지 않은 이벤트 타입: "mousedown")"},
      {payload("web-click", 1), R"(허용되지 않은 이벤트 타입: "web-click")"},
      {payload("", 1), R"(허용되지 않은 이벤트 타입: "")"},
      {payload("Click", 1), R"(허용되지 않은 이벤트 타입: "Click")"},
      {R"({"atEpochMs":1})", R"(허용되지 않은 이벤트 타입: "")"},
      {"null", R"(허용되지 않은 이벤트 타입: "")"},
      {payload("click\n\"", 1), R"(허용되지 않은 이벤트 타입: "click\n\"")"},
      {"{not json", "payload 파싱 실패: "},
      {"", "payload 파싱 실패: unexpected end of JSON input"},
      {R"(["click"])", "payload 파싱 실패: "},
      {R"({"type":"click","atEpochMs":"1700000000000"})", "payload 파싱 실패: "},
      {R"({"type":"click","atEpochMs":1.5})", "payload 파싱 실패: "},
      {R"({"type":"click","url":7})", "payload 파싱 실패: "},
  };
  LogCapture log;
  for (const Case& c : cases) session_.Add(c.payload);
  const WebSnapshot snap = session_.Snapshot(0);
  EXPECT_TRUE(snap.events.empty());
  EXPECT_EQ(snap.dropped, static_cast<int>(std::size(cases)));
  for (const Case& c : cases) {
    EXPECT_NE(log.text().find("WARN  [WebSession] 이벤트 폐기 — " + c.logged), std::string::npos) << c.payload;
  }
}

TEST_F(WebSessionTest, DecodesKeysLikeGoAndIgnoresUnknownOnes) {
  // Keys match regardless of letter case, a null url is accepted, and unknown keys, even nested
  // ones, are skipped. AtEpochMs lies 100 ms after kStart, so t is 100.
  session_.Add(R"({"TYPE":"copy","AtEpochMs":1700000000100,"Selection":"picked","url":null,"extra":[1,{}]})");
  const auto events = session_.Snapshot(0).events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "web-copy");
  EXPECT_EQ(events[0].t, 100);
  EXPECT_EQ(events[0].selection, "picked");
}

TEST_F(WebSessionTest, PayloadsOutsideARecordingLeaveNoTrace) {
  // Never started: payloads, malformed ones included, are ignored without counting as dropped or
  // logging anything.
  WebSession idle([] { return kStart; });
  LogCapture log;
  idle.Add(payload("click", 1));
  idle.Add("garbage");
  EXPECT_EQ(idle.Live().events, 0);
  EXPECT_EQ(idle.Snapshot(0).dropped, 0);

  session_.Add(payload("click", 1));
  // Freeze ends the recording. Later payloads, even one of a refused type, are neither stored nor
  // counted, and nothing is logged.
  EXPECT_EQ(session_.Freeze(1000), 1);
  session_.Add(payload("click", 2));
  session_.Add(payload("mousedown", 3));
  const WebSnapshot snap = session_.Snapshot(1000);
  EXPECT_EQ(snap.events.size(), 1u);
  EXPECT_EQ(snap.dropped, 0);
  EXPECT_EQ(log.text(), "");
}

TEST_F(WebSessionTest, EventTimesStayBetweenStartAndArrival) {
  now_ = kStart + 5000;
  // t is the payload time minus the start, held between 0 and the arrival time minus the start. So
  // -1000 becomes 0, and 90,000 becomes 5000 because now_ is 5000 ms in. A missing time counts as
  // 0.
  session_.Add(payload("click", -1000));         // before the start
  session_.Add(payload("click", 2000, "#two"));  // ordinary
  session_.Add(payload("click", 90'000, "#f"));  // page clock ahead
  session_.Add(R"({"type":"click"})");           // no time at all
  EXPECT_EQ(types(), (std::vector<std::string>{"web-click@0", "web-click@2000", "web-click@5000", "web-click@0"}));

  // A server clock behind the start never yields a negative time.
  now_ = kStart - 10;
  session_.Add(payload("copy", 300));
  EXPECT_EQ(session_.Snapshot(0).events.back().t, 0);
}

TEST_F(WebSessionTest, EventLimitWarnsOncePerRecording) {
  LogCapture log;
  for (int round = 0; round < 2; ++round) {
    session_.Start(kStart);
    for (int i = 0; i < WebSession::kMaxEvents; ++i) session_.Add(payload("copy", i));
    EXPECT_EQ(session_.Live().events, 5000);
    // Past the limit, events are dropped without a refusal line of their own. A payload of the
    // wrong type is still refused and logged for its type.
    session_.Add(payload("copy", 5000));
    session_.Add(payload("copy", 5001));
    session_.Add(payload("mousedown", 5002));  // still refused for its type first
    const WebSnapshot snap = session_.Snapshot(0);
    EXPECT_EQ(snap.events.size(), 5000u);
    EXPECT_EQ(snap.dropped, 3);
    EXPECT_EQ(snap.events.back().t, 4999);
  }
  // Start re-arms the limit warning, so two recordings give two warnings.
  EXPECT_EQ(log.count("WARN  [WebSession] 이벤트 상한 5000건 도달 — 이후 수집을 중단합니다\n"), 2) << log.text();
  EXPECT_EQ(log.count("이벤트 폐기"), 2);  // only the two wrong types
}

TEST_F(WebSessionTest, DoubleClickFoldsItsClicks) {
  struct Step {
    std::string type;
    std::int64_t t;
    std::string selector = "#b";
    std::string url = "https://example.com/";
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> want;
  };
  // A dblclick folds earlier clicks with the same selector and url that came at most 700 ms before
  // it and lie within the last six events. A click timed after it stays. Two matching clicks are
  // both folded, but of three the newest stays. Clicks on another selector are passed over without
  // breaking the fold.
  const Case cases[] = {
      {"700 ms apart", {{"click", 1000}, {"dblclick", 1700}}, {"web-dblclick@1700"}},
      {"701 ms apart", {{"click", 1000}, {"dblclick", 1701}}, {"web-click@1000", "web-dblclick@1701"}},
      {"same instant", {{"click", 1000}, {"dblclick", 1000}}, {"web-dblclick@1000"}},
      {"click after the double-click", {{"click", 1200}, {"dblclick", 1100}},
       {"web-click@1200", "web-dblclick@1100"}},
      {"two clicks", {{"click", 1000}, {"click", 1100}, {"dblclick", 1150}}, {"web-dblclick@1150"}},
      {"three clicks keep the newest",
       {{"click", 1000}, {"click", 1100}, {"click", 1200}, {"dblclick", 1250}},
       {"web-click@1200", "web-dblclick@1250"}},
      {"other events stay in order",
       {{"copy", 900}, {"click", 1000}, {"click", 1050, "#other"}, {"click", 1100}, {"dblclick", 1150}},
       {"web-copy@900", "web-click@1050", "web-dblclick@1150"}},
      {"different url", {{"click", 1000, "#b", "https://example.com/other"}, {"dblclick", 1100}},
       {"web-click@1000", "web-dblclick@1100"}},
      {"different selector", {{"click", 1000, "#c"}, {"dblclick", 1100}},
       {"web-click@1000", "web-dblclick@1100"}},
      {"matching click six events back is folded",
       {{"click", 1000}, {"copy", 1001}, {"copy", 1002}, {"copy", 1003}, {"copy", 1004}, {"copy", 1005},
        {"dblclick", 1600}},
       {"web-copy@1001", "web-copy@1002", "web-copy@1003", "web-copy@1004", "web-copy@1005",
        "web-dblclick@1600"}},
      {"matching click seven events back stays",
       {{"click", 1000}, {"copy", 1001}, {"copy", 1002}, {"copy", 1003}, {"copy", 1004}, {"copy", 1005},
        {"copy", 1006}, {"dblclick", 1600}},
       {"web-click@1000", "web-copy@1001", "web-copy@1002", "web-copy@1003", "web-copy@1004",
        "web-copy@1005", "web-copy@1006", "web-dblclick@1600"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Start discards the previous case's events and drops, so each case starts empty.
    session_.Start(kStart);
    for (const Step& s : c.steps) session_.Add(payload(s.type, s.t, s.selector, s.url));
    EXPECT_EQ(types(), c.want);
    EXPECT_EQ(session_.Snapshot(0).dropped, 0);
  }
}

TEST_F(WebSessionTest, FieldsAreTrimmedAndCappedByCodePoints) {
  struct Cap {
    const char* key;
    std::size_t limit;
    std::string RecordingEvent::*member;
  };
  const Cap caps[] = {
      {"url", 500, &RecordingEvent::url},           {"title", 200, &RecordingEvent::title},
      {"selector", 300, &RecordingEvent::selector}, {"tag", 40, &RecordingEvent::tag},
      {"id", 100, &RecordingEvent::id},             {"classes", 100, &RecordingEvent::classes},
      {"text", 200, &RecordingEvent::text},         {"heading", 120, &RecordingEvent::heading},
      {"context", 300, &RecordingEvent::context},   {"selection", 200, &RecordingEvent::selection},
  };
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  for (const Cap& c : caps) {
    SCOPED_TRACE(c.key);
    session_.Start(kStart);
    // Korean syllables take three bytes each: a byte cap would cut mid-character.
    json raw = {{"type", "click"}, {"atEpochMs", kStart}};
    // Leading and trailing whitespace is trimmed before the cap, including tab, newline, U+3000
    // and U+00A0. The cap counts code points, so limit+50 three-byte syllables shrink to exactly
    // limit syllables.
    raw[c.key] = " \t" + repeat("가", c.limit + 50) + "\u3000\n";
    session_.Add(raw.dump());
    // After trimming, exactly limit characters are kept whole, while limit+1 is cut back to limit.
    raw[c.key] = "\u00a0  " + repeat("a", c.limit) + " ";
    session_.Add(raw.dump());
    raw[c.key] = repeat("b", c.limit + 1);
    session_.Add(raw.dump());
    const auto events = session_.Snapshot(0).events;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].*c.member, repeat("가", c.limit));
    EXPECT_EQ(events[1].*c.member, repeat("a", c.limit));
    EXPECT_EQ(events[2].*c.member, repeat("b", c.limit));
  }
}

TEST_F(WebSessionTest, FreezeAndSnapshotBounds) {
  now_ = kStart + 10'000;
  for (std::int64_t t : {0, 1500, 3500}) session_.Add(payload("copy", t));
  session_.Add("bad");

  // Snapshot without a positive duration only lifts negative times.
  WebSnapshot snap = session_.Snapshot(0);
  EXPECT_EQ(types(), (std::vector<std::string>{"web-copy@0", "web-copy@1500", "web-copy@3500"}));
  EXPECT_EQ(snap.dropped, 1);
  // The Snapshot calls above have ended the recording.
  EXPECT_FALSE(session_.Live().recording);

  // Freeze returns the event count and caps the stored times at the duration, so 3500 becomes
  // 3000. The cap persists into later snapshots.
  EXPECT_EQ(session_.Freeze(3000), 3);
  EXPECT_EQ(types(), (std::vector<std::string>{"web-copy@0", "web-copy@1500", "web-copy@3000"}));
  // Snapshot caps the times in its copy at the given duration, while a negative Freeze pulls every
  // stored time down to 0.
  EXPECT_EQ(session_.Snapshot(1000).events.back().t, 1000);
  EXPECT_EQ(session_.Freeze(-5), 3);
  EXPECT_EQ(types(), (std::vector<std::string>{"web-copy@0", "web-copy@0", "web-copy@0"}));

  // A snapshot is a copy: the buffer stays for a retried upload.
  snap = session_.Snapshot(2000);
  snap.events.clear();
  EXPECT_EQ(session_.Snapshot(2000).events.size(), 3u);
}

TEST_F(WebSessionTest, LifecycleOfStartClearAndReset) {
  session_.Add(payload("click", 10));
  session_.Add("bad");
  EXPECT_EQ(session_.Live().recording, true);
  EXPECT_EQ(session_.Live().events, 1);

  // Clear ends the recording and empties the events and the drop count but keeps the start time.
  // Reset also zeroes the start.
  session_.Clear();
  EXPECT_FALSE(session_.Live().recording);
  WebSnapshot snap = session_.Snapshot(0);
  EXPECT_TRUE(snap.events.empty());
  EXPECT_EQ(snap.dropped, 0);
  EXPECT_EQ(session_.StartEpochMs(), kStart);

  session_.Start(kStart + 1);
  session_.Add("bad");
  session_.Add(payload("copy", 20));
  session_.Start(kStart + 2);  // discards what the earlier recording held
  snap = session_.Snapshot(0);
  EXPECT_TRUE(snap.events.empty());
  EXPECT_EQ(snap.dropped, 0);

  session_.Reset();
  EXPECT_EQ(session_.StartEpochMs(), 0);
  EXPECT_FALSE(session_.Live().recording);
}

TEST_F(WebSessionTest, StoredEventCarriesOnlyWebFields) {
  session_.Add(json{{"type", "copy"},
                    {"atEpochMs", kStart + 42},
                    {"url", "https://example.com/a?b=<c>&d"},
                    {"title", "제목"},
                    {"tag", "p"},
                    {"selection", "copied"},
                    {"file", "/etc/passwd"},
                    {"line", 3}}
                   .dump());
  const auto events = session_.Snapshot(0).events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(encodeJson(json(events[0])),
            R"({"selection":"copied","t":42,"tag":"p","title":"제목","type":"web-copy",)"
            R"("url":"https://example.com/a?b=\u003cc\u003e\u0026d"})");
}

TEST(RecordingEventJson, WritesMembersInOrderAndLeavesOutEmptyOnes) {
  RecordingEvent e;
  e.type = "open";
  // ordered_json keeps members in declaration order and leaves out empty ones, yet t is written
  // even at 0.
  EXPECT_EQ(encodeJson(nlohmann::ordered_json(e)), R"({"t":0,"type":"open"})");

  e = RecordingEvent{.t = 1200, .type = "focus", .file = "docs/a.md", .line = 3, .lineEnd = 5,
                     .text = "x", .approx = true, .pdf = PDFRef{.page = 2, .x = 0.0, .y = 0.25}};
  // An x set to 0.0 is written, while a PDFRef with only a page writes the page alone, so an unset
  // x is not the same as zero.
  EXPECT_EQ(encodeJson(nlohmann::ordered_json(e)),
            R"({"t":1200,"type":"focus","file":"docs/a.md","line":3,"lineEnd":5,"text":"x",)"
            R"("approx":true,"pdf":{"page":2,"x":0,"y":0.25}})");
  e.pdf = PDFRef{.page = 4};
  EXPECT_EQ(encodeJson(nlohmann::ordered_json(*e.pdf)), R"({"page":4})");
}

TEST(RecordingEventJson, ReadsWhatItWrites) {
  const RecordingEvent e{.t = 7, .type = "web-click", .selection = "s", .pdf = PDFRef{.page = 1, .x = 0.5},
                         .url = "u", .title = "t", .selector = "#a", .tag = "a", .id = "i",
                         .classes = "c", .heading = "h", .context = "ctx"};
  auto back = recordingEventFromJson(json(e));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, e);

  // Reading accepts keys in any letter case, skips unknown keys and takes null for file.
  back = recordingEventFromJson(*parseJson(R"({"T":5,"Type":"word","unknown":1,"file":null,"pdf":{"page":3}})"));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->t, 5);
  EXPECT_EQ(back->type, "word");
  EXPECT_EQ(back->pdf, PDFRef{.page = 3});
}

TEST(RecordingEventJson, RefusesValuesOfTheWrongType) {
  // Each input has the wrong JSON type for a member, is an array instead of an object, or, in the
  // last case, is beyond the int64 range.
  for (const char* text : {R"({"t":"5"})", R"({"t":1.5})", R"({"line":true})", R"({"approx":1})",
                           R"({"pdf":[1]})", R"({"pdf":{"x":"0.5"}})", R"({"text":3})", "[]",
                           R"({"t":18446744073709551615})"}) {
    EXPECT_FALSE(recordingEventFromJson(*parseJson(text)).has_value()) << text;
  }
  // The error message names the value, the member and the member's type.
  EXPECT_EQ(recordingEventFromJson(*parseJson(R"({"t":1.5})")).error().message(),
            "json: cannot unmarshal number 1.5 into field t of type int64");
}

}  // namespace
}  // namespace folian
