/*
 * Unit-tests the recording pieces beneath the route: the media-type-to-extension mapping,
 * per-second recording directories with numbered suffixes, and base-directory resolution from
 * XDG_CONFIG_HOME or HOME. It also covers the exact events.json that SaveRecording writes, meta
 * parsing and duration, merging web events into meta, and event summaries. Audio is fed to
 * SaveRecording as a ByteSource callable; bytes() serves a string five bytes per call, and other
 * tests use a callable that fails partway.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/timefmt.h"
#include "recording/events_file.h"
#include "recording/recording_dir.h"
#include "recording/save_recording.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace folian {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Serves `data` in pieces of 5 bytes.
ByteSource bytes(std::string data) {
  // The string and read offset live in shared state, so every copy of the returned ByteSource
  // advances the same position.
  auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(data), 0);
  return [state](char* buffer, std::size_t size) -> Result<std::size_t> {
    auto& [d, off] = *state;
    // Each call yields at most five bytes, and 0 once the data is used up.
    const std::size_t n = std::min({size, std::size_t{5}, d.size() - off});
    d.copy(buffer, n, off);
    off += n;
    return n;
  };
}

timefmt::TimePoint at(std::int64_t unixSeconds) {
  return timefmt::TimePoint(std::chrono::seconds(unixSeconds));
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RecordingTest, AudioExtensionFromMediaType) {
  // Type and parameters are matched case-insensitively. Unknown or empty types fall back to .webm,
  // and so does "audio/mp4;;;", which fails to parse even though audio/mp4 alone maps to .m4a.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"audio/webm;codecs=opus", ".webm"},
      {"video/webm", ".webm"},
      {"Audio/OGG; codecs=opus", ".ogg"},
      {"audio/mp4", ".m4a"},
      {"audio/mpeg", ".mp3"},
      {"application/octet-stream", ".webm"},
      {"", ".webm"},
      {"audio/mp4;;;", ".webm"},  // does not parse
  };
  for (const auto& [mime, ext] : cases) EXPECT_EQ(AudioExtFromMime(mime), ext) << mime;
}

// The first directory in a second gets the bare name, and the next ones get -2 through -100 (there
// is no -1). The 101st attempt fails, and a new second starts again without a suffix. The root and
// every directory are mode 0700.
TEST(RecordingTest, SameSecondGetsSuffixesUpToAHundred) {
  TempDir base;
  const auto t = at(1'781'000'000);
  const std::string name = "rec-" + timefmt::compact(t);
  const fs::path root = base / "folian-recordings";
  for (int i = 1; i <= 100; ++i) {
    auto dir = createRecordingDir(base.path().string(), t);
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, (root / (i == 1 ? name : name + "-" + std::to_string(i))).string());
    EXPECT_EQ(modeOf(*dir), 0700u);
  }
  EXPECT_EQ(modeOf(root), 0700u);
  auto over = createRecordingDir(base.path().string(), t);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "recording dir error: too many recordings at " + name);
  // Another second starts over without a suffix.
  auto next = createRecordingDir(base.path().string(), at(1'781'000'001));
  ASSERT_TRUE(next);
  EXPECT_EQ(fs::path(*next).filename(), "rec-" + timefmt::compact(at(1'781'000'001)));
}

// An absolute XDG_CONFIG_HOME gives <value>/folian, and a relative one is rejected rather than
// resolved. When the variable is unset, the path falls back to $HOME/.config/folian.
TEST(RecordingTest, BaseDirFollowsXdgConfigHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string savedXdg = oldXdg ? oldXdg : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(recordingBaseDir().value_or(""), "/tmp/cfg/folian");
  ::setenv("XDG_CONFIG_HOME", "rel", 1);
  auto rel = recordingBaseDir();
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().message(), "녹화 저장 위치를 찾을 수 없습니다: path in $XDG_CONFIG_HOME is relative");
  ::unsetenv("XDG_CONFIG_HOME");
  if (const char* home = std::getenv("HOME"); home && *home) {
    EXPECT_EQ(recordingBaseDir().value_or(""), std::string(home) + "/.config/folian");
  }
  // The old value is restored only if it was set; otherwise the variable stays unset.
  if (oldXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

TEST(RecordingTest, SavedEventsFileBytes) {
  TempDir base;
  json meta = json::parse(R"({
    "version": 1, "tool": "folian", "mode": "file", "file": "/tmp/a.md",
    "startedAt": "2026-12-16T04:00:00.000Z", "durationMs": 5000, "device": "Mic <b>&",
    "big": 12345678901234567890, "audio": "page.mp3",
    "events": [{"t": 2000, "type": "word", "file": "a.md", "line": 3, "text": "<b>&"},
               {"t": 10, "type": "open", "file": "a.md", "extra": "x"}]})");
  RecordingEvent web;
  web.t = 2000;
  web.type = "web-click";
  web.url = "https://example.com/";
  mergeWebEvents(meta, {web}, 2);

  const auto t = at(1'781'000'000);
  // The explicit length of 16 keeps the embedded NUL and the bytes after it: 4 leading bytes, 7
  // for " binary", the NUL, CRLF and "--".
  const std::string audio = std::string("\x1a\x45\xdf\xa3 binary\0\r\n--", 16);
  auto saved = SaveRecording(base.path().string(), bytes(audio), "audio/webm;codecs=opus", meta, t);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->audioName, "audio.webm");
  const fs::path dir = saved->dir;
  EXPECT_EQ(dir.parent_path(), base / "folian-recordings");
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"audio.webm", "events.json"}));
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir / "audio.webm"), 0600u);
  EXPECT_EQ(modeOf(dir / "events.json"), 0600u);
  EXPECT_EQ(testing::readFile(dir / "audio.webm"), audio);
  EXPECT_EQ(testing::readFile(dir / "events.json"),
            "{\n"
            "  \"audio\": \"audio.webm\",\n"
            "  \"big\": 12345678901234567000,\n"
            "  \"device\": \"Mic \\u003cb\\u003e\\u0026\",\n"
            "  \"droppedWebEvents\": 2,\n"
            "  \"durationMs\": 5000,\n"
            "  \"events\": [\n"
            "    {\n"
            "      \"extra\": \"x\",\n"
            "      \"file\": \"a.md\",\n"
            "      \"t\": 10,\n"
            "      \"type\": \"open\"\n"
            "    },\n"
            "    {\n"
            "      \"file\": \"a.md\",\n"
            "      \"line\": 3,\n"
            "      \"t\": 2000,\n"
            "      \"text\": \"\\u003cb\\u003e\\u0026\",\n"
            "      \"type\": \"word\"\n"
            "    },\n"
            "    {\n"
            "      \"t\": 2000,\n"
            "      \"type\": \"web-click\",\n"
            "      \"url\": \"https://example.com/\"\n"
            "    }\n"
            "  ],\n"
            "  \"file\": \"/tmp/a.md\",\n"
            "  \"mode\": \"file\",\n"
            "  \"savedAt\": \"" + timefmt::rfc3339Local(t) + "\",\n"
            "  \"startedAt\": \"2026-12-16T04:00:00.000Z\",\n"
            "  \"tool\": \"folian\",\n"
            "  \"version\": 1\n"
            "}");

  // The typed view reads back what was written.
  auto read = readRecordingMeta(saved->dir);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->audio, "audio.webm");
  EXPECT_EQ(read->durationMs, 5000);
  EXPECT_EQ(read->droppedWebEvents, 2);
  ASSERT_EQ(read->events.size(), 3u);
  EXPECT_EQ(read->events[2], web);
  EXPECT_EQ(read->events[1].line, 3);
}

TEST(RecordingTest, FailedSaveLeavesNoDirectory) {
  {  // The recordings root is taken by a regular file.
    TempDir base;
    testing::writeFile(base / "folian-recordings", "x");
    json meta = json::object();
    auto saved = SaveRecording(base.path().string(), bytes("a"), "audio/webm", meta, at(1'781'000'000));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(),
              "recordings dir error: mkdir " + (base / "folian-recordings").string() + ": not a directory");
    EXPECT_TRUE(fs::is_regular_file(base / "folian-recordings"));
  }
  {  // The audio stream breaks off after the directory was made.
    TempDir base;
    json meta = json::object();
    // The first call writes one byte and every later call fails, so the failure comes after the
    // directory was created.
    ByteSource broken = [n = 0](char* buffer, std::size_t) mutable -> Result<std::size_t> {
      if (n++ > 0) return fail(Error("unexpected EOF"));
      buffer[0] = 'a';
      return std::size_t{1};
    };
    auto saved = SaveRecording(base.path().string(), broken, "audio/mp4", meta, at(1'781'000'000));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "audio write error: unexpected EOF");
    // The partly written recording directory is removed, so no entry stays under the root.
    EXPECT_TRUE(entries(base / "folian-recordings").empty());
  }
}

TEST(RecordingTest, MetaMustBeAnObject) {
  // Any non-object result is rejected, as are empty, blank and malformed text.
  for (const char* text : {"null", "[]", "", "  ", "{", "\"x\"", "1"}) {
    EXPECT_FALSE(parseMetaObject(text)) << text;
  }
  EXPECT_TRUE(parseMetaObject(R"({"durationMs": 1})"));
  // Fractions truncate toward zero (1500.9 gives 1500 and -2.5 gives -2), a string or a missing
  // duration gives 0, and 1e300 saturates at INT64_MAX.
  const std::vector<std::pair<std::string, std::int64_t>> durations = {
      {R"({"durationMs": 1500})", 1500}, {R"({"durationMs": 1500.9})", 1500}, {R"({"durationMs": -2.5})", -2},
      {R"({"durationMs": "9"})", 0},     {R"({})", 0},                       {R"({"durationMs": 1e300})", INT64_MAX},
  };
  for (const auto& [text, want] : durations) EXPECT_EQ(metaDurationMs(*parseMetaObject(text)), want) << text;
}

RecordingEvent webEvent(std::int64_t t, std::string type) {
  RecordingEvent e;
  e.t = t;
  e.type = std::move(type);
  return e;
}

// Renders each object as type@t, using goFormatV for t so that a missing t shows as <nil>. A
// non-object is rendered as its JSON dump.
std::vector<std::string> order(const json& meta) {
  std::vector<std::string> out;
  for (const json& e : meta["events"]) {
    out.push_back(e.is_object() ? e.value("type", "?") + "@" + goFormatV(e.value("t", json())) : e.dump());
  }
  return out;
}

// Entries without a numeric t (the string, the untimed object and the string-valued t) come first
// in their original order. The rest are sorted stably by t, with meta events ahead of web events
// at an equal t, as focus, word and web-click at 100 show. A dropped count of 0 removes
// droppedWebEvents, and nothing is logged.
TEST(RecordingTest, MergeOrdersStablyByTime) {
  testing::LogCapture log;
  json meta = json::parse(R"({"droppedWebEvents": 9, "events": [
      {"t": 500, "type": "open"}, {"t": 100, "type": "focus"}, "junk", {"type": "untimed"},
      {"t": "7", "type": "texttime"}, {"t": 100, "type": "word"}]})");
  mergeWebEvents(meta, {webEvent(100, "web-click"), webEvent(0, "web-copy"), webEvent(600, "web-dblclick")}, 0);
  EXPECT_EQ(order(meta), (std::vector<std::string>{"\"junk\"", "untimed@<nil>", "texttime@7", "web-copy@0",
                                                   "focus@100", "word@100", "web-click@100", "open@500",
                                                   "web-dblclick@600"}));
  EXPECT_FALSE(meta.contains("droppedWebEvents"));
  EXPECT_EQ(log.text().find("meta.events"), std::string::npos);
}

// A string, null or object in events is replaced by the web events alone and droppedWebEvents is
// set. The warning names the kind as string, <nil> or map[string]interface {}.
TEST(RecordingTest, MergeReplacesEventsThatAreNoList) {
  for (const auto& [events, kind] : std::vector<std::pair<std::string, std::string>>{
           {R"("abc")", "string"}, {"null", "<nil>"}, {R"({"t": 1})", "map[string]interface {}"}}) {
    testing::LogCapture log;
    json meta = json::parse(R"({"events": )" + events + "}");
    mergeWebEvents(meta, {webEvent(3, "web-click")}, 4);
    EXPECT_EQ(order(meta), (std::vector<std::string>{"web-click@3"}));
    EXPECT_EQ(meta["droppedWebEvents"], 4);
    EXPECT_NE(log.text().find("WARN  [Recording] meta.events가 배열이 아니라 웹 이벤트만으로 대체: " + kind + "\n"),
              std::string::npos)
        << log.text();
  }
  // A meta without events and with no web events gets an empty array and no warning.
  testing::LogCapture log;
  json meta = json::object();
  mergeWebEvents(meta, {}, 0);
  EXPECT_EQ(meta["events"], json::array());
  EXPECT_EQ(log.text().find("meta.events"), std::string::npos);
}

// The count covers all five entries, but the bare 7 prints no line. Numbers print as 1e+06, 999999
// and 1.5, and missing or null values print <nil>. Lines are joined by newlines with no trailing
// newline.
TEST(RecordingTest, SummaryLines) {
  json meta = json::parse(R"({"events": [
      {"t": 1000000, "type": "focus", "file": "a.md", "line": 12},
      {"t": 999999, "type": "word", "file": "b.md", "line": null},
      {"type": "open"}, 7, {"t": 1.5, "type": "web-click", "line": "x"}]})");
  auto [count, text] = summarizeRecordingEvents(meta);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(text,
            "t=1e+06 focus a.md:12\n"
            "t=999999 word b.md:<nil>\n"
            "t=<nil> open <nil>\n"
            "t=1.5 web-click <nil>:x");

  // With 60 events, the first 50 lines are printed, each ending in a newline, followed by a tail
  // that carries the count of the remaining 10.
  json many = json::object();
  many["events"] = json::array();
  for (int i = 0; i < 60; ++i) many["events"].push_back({{"t", i}, {"type", "open"}, {"file", "f"}});
  auto [n, lines] = summarizeRecordingEvents(many);
  EXPECT_EQ(n, 60u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 50);
  EXPECT_TRUE(lines.starts_with("t=0 open f\n"));
  EXPECT_TRUE(lines.ends_with("\nt=49 open f\n... 외 10개"));

  // A non-array events value summarizes to a count of 0 and empty text.
  EXPECT_EQ(summarizeRecordingEvents(json::parse(R"({"events": "x"})")), (std::pair<std::size_t, std::string>{0, ""}));
}

}  // namespace
}  // namespace folian
