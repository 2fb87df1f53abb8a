/*
 * Tests handleRecording end to end through a fake Exchange that streams a multipart body in
 * irregular chunk sizes. Each test checks status codes, exact response bodies, file modes, log
 * lines and the side effects on the WebSession and the job list. The fixture builds a
 * RecordingContext with a temp base directory, a fixed clock, and a startJob callback that only
 * records directories. call builds the request, upload adds an audio file part, a meta part and a
 * same-host Origin, and addWeb puts web events into the live session at millisecond offsets from
 * kStart.
 */
#include "recording/recording_routes.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/test_support.h"

namespace folian {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Hands the body out in pieces of odd, changing sizes, as a socket would.
class ChunkedExchange final : public Exchange {
 public:
  Request req;
  std::string body;
  std::optional<Response> response;

  const Request& request() const override { return req; }
  // Only the streaming path is served: readBody always fails, so the handler must pull the body
  // through readBodySome.
  Result<std::string> readBody(std::size_t) override { return fail(Error("not streamed")); }
  Result<std::size_t> readBodySome(char* buffer, std::size_t size) override {
    static constexpr std::size_t kSizes[] = {7, 1, 13, 4093, 3, 65537};
    // Each read is the smallest of the caller's buffer, the next size in the cycle, and what is
    // left. For example, the first two reads give 7 bytes and then 1 byte, and once offset_
    // reaches body.size() every read returns 0.
    const std::size_t n = std::min({size, kSizes[reads_++ % std::size(kSizes)], body.size() - offset_});
    body.copy(buffer, n, offset_);
    offset_ += n;
    return n;
  }
  void respond(Response r) override { response = std::move(r); }
  bool responded() const override { return response.has_value(); }
  Result<std::unique_ptr<WebSocketConn>> upgradeWebSocket() override { return fail(Error("no upgrade")); }

 private:
  std::size_t offset_ = 0;
  std::size_t reads_ = 0;
};

constexpr std::string_view kBoundary = "----folianTestBoundary7MA4YWxk";

struct FormPart {
  std::string name, filename, contentType, data;
};

// Lines end in CRLF. A part with no filename gets no filename attribute, and a part with no
// contentType gets no Content-Type header. The closing delimiter carries the trailing "--".
std::string multipartBody(const std::vector<FormPart>& parts) {
  std::string body;
  for (const FormPart& p : parts) {
    body += "--" + std::string(kBoundary) + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"";
    body += "\r\n";
    if (!p.contentType.empty()) body += "Content-Type: " + p.contentType + "\r\n";
    body += "\r\n" + p.data + "\r\n";
  }
  return body + "--" + std::string(kBoundary) + "--\r\n";
}

// Bytes that look like line ends and boundaries, long enough to span reads.
std::string audioBytes() {
  std::string audio = "\x1a\x45\xdf\xa3";
  // Cycling i*31 % 256 over 200,000 bytes produces every byte value, including CR, LF and '-'.
  // This exercises a parser that splits on them inside the data.
  for (int i = 0; i < 200'000; ++i) audio += static_cast<char>(i * 31 % 256);
  // A CRLF, "--" and the first ten boundary characters sit just before the part's real end, so the
  // parser has to match the whole boundary.
  audio += "\r\n--" + std::string(kBoundary.substr(0, 10)) + "\r\n\r\n";
  return audio;
}

// The session start in epoch milliseconds. nowMs_ is a minute later, and clock_ is a separate
// fixed time that names the recording directory.
constexpr std::int64_t kStart = 1'781'000'000'000;

class RecordingRoutesTest : public ::testing::Test {
 protected:
  // The lambdas capture this, so they read base_, nowMs_, clock_ and jobs_ when they are called,
  // not when the fixture is built.
  RecordingRoutesTest()
      : web_([this] { return nowMs_; }),
        ctx_{.web = web_,
             .baseDir = [this]() -> Result<std::string> { return base_.path().string(); },
             .now = [this] { return clock_; },
             .startJob = [this](const std::string& dir) { jobs_.push_back(dir); }} {
    web_.Start(kStart);
  }

  Response call(const std::string& method, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    ChunkedExchange ex;
    ex.req.method = method;
    ex.req.target = ex.req.path = "/api/recording";
    ex.req.headers.add("Host", "localhost:8642");
    ex.req.headers.add("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
    // set replaces a default header of the same name instead of adding a second one.
    for (auto& [name, value] : headers) ex.req.headers.set(name, value);
    ex.body = std::move(body);
    handleRecording(ex, ctx_);
    // If the handler never responds, the test fails and an empty Response is returned so the
    // caller can continue.
    EXPECT_TRUE(ex.response.has_value());
    return ex.response.value_or(Response{});
  }

  Response upload(const std::string& meta, const std::string& audioType = "audio/webm;codecs=opus") {
    // Audio comes first and meta second. The Origin matches the Host header, so the upload counts
    // as same-origin.
    return call("POST", multipartBody({{"audio", "audio", audioType, audioBytes()}, {"meta", "", "", meta}}),
                {{"Origin", "http://localhost:8642"}});
  }

  // The event's "t" in the saved file is this offset from kStart, so addWeb(8000) is expected back
  // as t 8000 unless it is clamped.
  void addWeb(std::int64_t t, const std::string& type = "click") {
    web_.Add(json{{"type", type}, {"atEpochMs", kStart + t}, {"selector", "#b"}, {"url", "https://example.com/"}}
                 .dump());
  }

  fs::path root() const { return base_ / "folian-recordings"; }
  std::vector<std::string> recordings() const {
    std::vector<std::string> names;
    if (!fs::is_directory(root())) return names;
    for (const auto& e : fs::directory_iterator(root())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir base_;
  std::int64_t nowMs_ = kStart + 60'000;
  timefmt::TimePoint clock_ = timefmt::TimePoint(std::chrono::seconds(1'781'000'100));
  std::vector<std::string> jobs_;
  // ctx_ is initialized from web_, so web_ must stay declared before it.
  WebSession web_;
  RecordingContext ctx_;
};

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The meta focus event and the web click share t 1500. The saved list puts focus first and then
// the click, which gains the "web-" type prefix.
TEST_F(RecordingRoutesTest, UploadStoresAudioAndEvents) {
  addWeb(1500);
  std::string logged;
  Response r;
  {
    testing::LogCapture log;
    r = upload(R"({"version":1,"tool":"folian","durationMs":5000,"device":"<mic>",)"
               R"("events":[{"t":1500,"type":"focus","file":"a.md","line":2}]})");
    logged = log.text();
  }
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
  const std::string id = "rec-" + timefmt::compact(clock_);
  const fs::path dir = root() / id;
  // ordered_json keeps insertion order, so the response must match these keys byte for byte,
  // followed by a newline.
  EXPECT_EQ(r.body, nlohmann::ordered_json({{"dir", dir.string()}, {"audio", "audio.webm"}, {"events", "events.json"}, {"id", id},
                          {"transcribing", true}})
                            .dump() + "\n");
  EXPECT_EQ(recordings(), std::vector<std::string>{id});
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir / "audio.webm"), 0600u);
  EXPECT_EQ(modeOf(dir / "events.json"), 0600u);
  EXPECT_EQ(testing::readFile(dir / "audio.webm"), audioBytes());
  const json events = json::parse(testing::readFile(dir / "events.json"));
  EXPECT_EQ(events["device"], "<mic>");
  EXPECT_EQ(events["savedAt"], timefmt::rfc3339Local(clock_));
  ASSERT_EQ(events["events"].size(), 2u);
  EXPECT_EQ(events["events"][0]["type"], "focus");
  EXPECT_EQ(events["events"][1]["type"], "web-click");
  EXPECT_EQ(jobs_, std::vector<std::string>{dir.string()});
  EXPECT_EQ(web_.Live().events, 0);  // cleared after the save
  EXPECT_NE(logged.find("INFO  [Recording] 저장: " + dir.string() + " (audio.webm " +
                        std::to_string(audioBytes().size()) + " bytes, 이벤트 2개)\n"),
            std::string::npos)
      << logged;

  // A second upload in the same second gets the next name.
  const Response again = upload(R"({"durationMs":1})", "audio/mp4");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(json::parse(again.body)["id"], id + "-2");
  // A second upload at the same clock second is named with a "-2" suffix, and audio/mp4 is stored
  // with the .m4a extension.
  EXPECT_TRUE(fs::exists(root() / (id + "-2") / "audio.m4a"));
}

// Each refused request must leave neither a recording directory nor a started job, and must not
// consume the session's web event.
TEST_F(RecordingRoutesTest, RefusedRequestsLeaveNothing) {
  testing::LogCapture log;
  addWeb(10);
  struct Case {
    std::string method, body, origin;
    int status;
    std::string answer;
  };
  const std::string audio = audioBytes();
  const std::vector<Case> cases = {
      {"GET", "", "", 405, "method not allowed\n"},
      {"POST", multipartBody({{"audio", "a", "audio/webm", audio}, {"meta", "", "", "{}"}}), "http://evil.example",
       403, "forbidden origin\n"},
      {"POST", multipartBody({{"audio", "a", "audio/webm", audio}, {"meta", "", "", "null"}}), "", 400,
       "meta must be a JSON object\n"},
      {"POST", multipartBody({{"meta", "", "", "[]"}, {"audio", "a", "audio/webm", audio}}), "", 400,
       "meta must be a JSON object\n"},
      {"POST", multipartBody({{"audio", "a", "audio/webm", audio}, {"meta", "", "", ""}}), "", 400,
       "meta must be a JSON object\n"},
      {"POST", multipartBody({{"audio", "a", "audio/webm", audio}}), "", 400, "meta must be a JSON object\n"},
      // A field named audio carries no file.
      {"POST", multipartBody({{"audio", "", "", "x"}, {"meta", "", "", "{}"}}), "", 400,
       "missing audio part: http: no such file\n"},
      {"POST", multipartBody({{"audio", "a", "audio/webm", audio}}).substr(0, 100'000), "", 400, ""},
  };
  // An empty answer marks the truncated body: its exact error text is not fixed, only its "invalid
  // multipart form: " prefix. A case with no origin sends no Origin header, and that is not
  // refused as cross-origin.
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.origin.empty()) headers.push_back({"Origin", c.origin});
    const Response r = call(c.method, c.body, headers);
    EXPECT_EQ(r.status, c.status) << c.answer;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    } else {
      EXPECT_TRUE(r.body.starts_with("invalid multipart form: ")) << r.body;
    }
    // Nothing stays behind: no recording, no staged audio.
    EXPECT_EQ(recordings(), std::vector<std::string>{}) << c.answer;
  }
  EXPECT_NE(log.text().find("WARN  [Recording] 크로스오리진 업로드 거부: http://evil.example\n"), std::string::npos);
  EXPECT_NE(log.text().find("WARN  [Recording] multipart 파싱 실패: "), std::string::npos);
  // The click from addWeb(10) is still live because no refused upload clears the session.
  EXPECT_EQ(web_.Live().events, 1);
  EXPECT_TRUE(jobs_.empty());
}

// A regular file occupies the recordings root, so mkdir fails and the route answers 500. The web
// event must survive so that the retry, made after the file is removed, saves it.
TEST_F(RecordingRoutesTest, FailedSaveKeepsWebEventsForARetry) {
  testing::LogCapture log;
  addWeb(10);
  testing::writeFile(root(), "not a directory");
  const Response r = upload(R"({"durationMs":100})");
  EXPECT_EQ(r.status, 500);
  const std::string err = "recordings dir error: mkdir " + root().string() + ": not a directory";
  EXPECT_EQ(r.body, err + "\n");
  EXPECT_NE(log.text().find("ERROR [Recording] 저장 실패: " + err + "\n"), std::string::npos) << log.text();
  EXPECT_EQ(web_.Live().events, 1);
  EXPECT_TRUE(jobs_.empty());

  fs::remove(root());
  const Response retry = upload(R"({"durationMs":100})");
  ASSERT_EQ(retry.status, 200) << retry.body;
  EXPECT_EQ(json::parse(testing::readFile(root() / json::parse(retry.body)["id"].get<std::string>() / "events.json"))
                ["events"][0]["type"],
            "web-click");
}

// With a 5000 ms duration, the click at 8000 ms is saved at t 5000. With no usable duration
// (missing, or given as a string), the click keeps t 8000. A non-array events value is replaced
// and logged.
TEST_F(RecordingRoutesTest, WebEventsWithoutUsableEventsOrDuration) {
  struct Case {
    std::string meta;
    std::int64_t wantT;
    bool warned;
  };
  const std::vector<Case> cases = {
      {R"({"durationMs":5000,"events":[]})", 5000, false},
      {R"({"events":"abc"})", 8000, true},  // only clamped below: stays
      {R"({"durationMs":"5000"})", 8000, false},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    // Restarting the session before each upload leaves exactly one web event per case. Uploads in
    // the same second get suffixed ids, so the id is read from the response.
    web_.Start(kStart);
    addWeb(8000);
    const Response r = upload(c.meta);
    ASSERT_EQ(r.status, 200) << r.body;
    const json events =
        json::parse(testing::readFile(root() / json::parse(r.body)["id"].get<std::string>() / "events.json"));
    ASSERT_EQ(events["events"].size(), 1u) << c.meta;
    EXPECT_EQ(events["events"][0]["t"], c.wantT) << c.meta;
    EXPECT_EQ(log.text().find("WARN  [Recording] meta.events가 배열이 아니라 웹 이벤트만으로 대체: string\n") !=
                  std::string::npos,
              c.warned)
        << c.meta;
  }
}

}  // namespace
}  // namespace folian
