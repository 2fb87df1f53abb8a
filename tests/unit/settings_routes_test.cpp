/*
 * Runs handleSettings end to end through FakeExchange, an in-memory Exchange. SettingsHomeTest
 * points HOME at a temporary directory, so the settings file lives at path_. call builds a request
 * for the settings route with a local Host header, lays the caller's headers over it, runs the
 * handler and returns the recorded response. The tests pin the exact JSON reply to GET, and show
 * that each refused request in the table gets a plain-text message and leaves the file unchanged
 * byte for byte. They also check that accepted POSTs report key state without echoing the key,
 * that a broken file gives 500, and that concurrent POSTs both persist.
 */
#include "config/settings_routes.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/settings_home.h"

namespace folian {
namespace {

namespace fs = std::filesystem;

// Holds one request and keeps the answer.
class FakeExchange final : public Exchange {
 public:
  // The request handed to the handler. call fills it in before invoking handleSettings.
  Request req;
  // The whole request body. readBody returns it at once, while readBodySome hands it out in pieces
  // starting from offset_.
  std::string body;
  // Stays empty until respond is called. responded() reports exactly this, and call treats an
  // empty value as a handler that never answered.
  std::optional<Response> response;

  const Request& request() const override { return req; }
  Result<std::string> readBody(std::size_t limit) override {
    // Refuses rather than truncates. A body exactly at the limit is returned whole, and one byte
    // more fails.
    if (body.size() > limit) return fail(Error("http: request body too large"));
    return body;
  }
  Result<std::size_t> readBodySome(char* buffer, std::size_t size) override {
    // Copies at most size bytes, starting where the previous call stopped. Example: a 10-byte body
    // read with size 4 yields 4, 4, 2 and then 0, and every later call keeps returning 0.
    const std::size_t n = std::min(size, body.size() - offset_);
    body.copy(buffer, n, offset_);
    offset_ += n;
    return n;
  }
  void respond(Response r) override { response = std::move(r); }
  bool responded() const override { return response.has_value(); }
  Result<std::unique_ptr<WebSocketConn>> upgradeWebSocket() override { return fail(Error("no upgrade")); }

 private:
  // Read position used only by readBodySome. readBody ignores it and always returns the full body.
  std::size_t offset_ = 0;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Headers of a well-formed POST from the matching local origin. Cases that vary one header append
// to a copy of this list.
const HeaderList kLocalPost = {{"Origin", "http://localhost:8642"}, {"Content-Type", "application/json"}};

Response call(const std::string& method, const HeaderList& headers, std::string body = "") {
  FakeExchange ex;
  ex.req.method = method;
  ex.req.target = ex.req.path = "/api/settings";
  ex.req.headers.add("Host", "localhost:8642");
  // The caller's headers are applied with set after Host is added. withHeader appends a second
  // Origin or Content-Type after the ones from kLocalPost, and the cases expect the later value to
  // be the one judged.
  for (const auto& [name, value] : headers) ex.req.headers.set(name, value);
  ex.body = std::move(body);
  handleSettings(ex);
  // Flags a handler that returned without responding, then still returns a default Response. That
  // lets the caller's checks run and fail instead of value() throwing.
  EXPECT_TRUE(ex.response.has_value());
  return ex.response.value_or(Response{});
}

// Shorthand for a POST with a local origin and a JSON content type, where only the body varies.
Response post(std::string body) { return call("POST", kLocalPost, std::move(body)); }

using SettingsRoutesTest = folian::testing::SettingsHomeTest;

TEST_F(SettingsRoutesTest, GetWithoutSettingsFile) {
  const Response r = call("GET", {});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
  // Exact bytes are compared, so the key order, the order of the model list and the trailing
  // newline are all part of what GET must return.
  EXPECT_EQ(r.body,
            R"({"has_api_key":false,"has_saved_api_key":false,"key_source":"none","transcribe_model":"whisper-1",)"
            R"x("default_model":"whisper-1","models":[{"id":"whisper-1","label":"Whisper 1 (기본)","timestamps":true},)x"
            R"({"id":"gpt-transcribe","label":"GPT Transcribe","timestamps":false},)"
            R"({"id":"gpt-4o-transcribe","label":"GPT-4o Transcribe","timestamps":false},)"
            R"({"id":"gpt-4o-mini-transcribe","label":"GPT-4o mini Transcribe","timestamps":false}]})"
            "\n");
  // A GET must not create the settings file when none exists yet.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SettingsRoutesTest, RefusedRequestsLeaveTheFileAlone) {
  const std::string before = "{\"openai_api_key\":\"sk-old\",\"note\":\"mine\"}";
  // The user-facing messages that refused POST bodies and content types must carry. Method and
  // origin refusals use short English texts instead, and every message is followed by a newline.
  const std::string badRequest = "설정 요청 형식이 올바르지 않습니다";
  const std::string badModel = "지원하지 않는 전사 모델입니다";
  const std::string badKey = "API 키에 공백이나 잘못된 문자가 포함되어 있습니다";
  const std::string notJSON = "설정은 JSON 형식으로 전송해 주세요";
  // Wraps a raw JSON value as the openai_api_key field. withKey("1") therefore sends a number, and
  // a quoted argument sends a string.
  auto withKey = [&](const std::string& k) { return std::string(R"({"openai_api_key": )") + k + "}"; };
  // Appends to a copy, so kLocalPost stays unchanged for the other cases.
  auto withHeader = [](std::string name, std::string value) {
    HeaderList h = kLocalPost;
    h.push_back({std::move(name), std::move(value)});
    return h;
  };
  struct Case {
    std::string name, method;
    HeaderList headers;
    std::string body;
    int status;
    std::string message;
  };
  // Each row keeps everything valid except the fault it names. "bad model before bad key" sends
  // two faults and expects the model message, which fixes which one is reported. A 4097-byte key
  // fits in the body and gets badKey, while the 8200-byte key pushes the body past 8192 bytes and
  // gets badRequest instead.
  const std::vector<Case> cases = {
      {"PUT", "PUT", kLocalPost, "{}", 405, "method not allowed"},
      {"GET from a foreign origin", "GET", {{"Origin", "http://evil.test"}}, "", 403, "forbidden origin"},
      {"GET cross-site fetch", "GET", {{"Sec-Fetch-Site", "cross-site"}}, "", 403, "forbidden origin"},
      {"POST without Origin", "POST", {{"Content-Type", "application/json"}}, "{}", 403, "forbidden origin"},
      {"POST same-site fetch", "POST", withHeader("Sec-Fetch-Site", "same-site"), "{}", 403, "forbidden origin"},
      {"POST other local origin", "POST", withHeader("Origin", "http://127.0.0.1:8642"), "{}", 403,
       "forbidden origin"},
      {"plain text", "POST", withHeader("Content-Type", "text/plain"), "{}", 415, notJSON},
      {"no content type", "POST", {{"Origin", "http://localhost:8642"}}, "{}", 415, notJSON},
      {"content after subtype", "POST", withHeader("Content-Type", "application/json x"), "{}", 415, notJSON},
      {"broken parameter", "POST", withHeader("Content-Type", "application/json; charset"), "{}", 415, notJSON},
      {"unknown key", "POST", kLocalPost, R"({"model": "whisper-1"})", 400, badRequest},
      {"key in other case", "POST", kLocalPost, R"({"OPENAI_API_KEY": "sk-x"})", 400, badRequest},
      {"two objects", "POST", kLocalPost, "{} {}", 400, badRequest},
      {"trailing garbage", "POST", kLocalPost, "{}x", 400, badRequest},
      {"array", "POST", kLocalPost, "[]", 400, badRequest},
      {"null", "POST", kLocalPost, "null", 400, badRequest},
      {"empty body", "POST", kLocalPost, "", 400, badRequest},
      {"number key", "POST", kLocalPost, withKey("1"), 400, badRequest},
      {"body over 8192 bytes", "POST", kLocalPost, withKey("\"" + std::string(8200, 'a') + "\""), 400, badRequest},
      {"large-v3", "POST", kLocalPost, R"({"transcribe_model": "large-v3"})", 400, badModel},
      {"empty model", "POST", kLocalPost, R"({"transcribe_model": ""})", 400, badModel},
      {"model in other case", "POST", kLocalPost, R"({"transcribe_model": "WHISPER-1"})", 400, badModel},
      {"untrimmed model", "POST", kLocalPost, R"({"transcribe_model": "whisper-1 "})", 400, badModel},
      {"bad model before bad key", "POST", kLocalPost, R"({"openai_api_key": "a b", "transcribe_model": "x"})", 400,
       badModel},
      {"inner space", "POST", kLocalPost, withKey(R"("sk-a b")"), 400, badKey},
      {"tab", "POST", kLocalPost, withKey(R"("sk-a\tb")"), 400, badKey},
      {"Korean letter", "POST", kLocalPost, withKey("\"sk-가\""), 400, badKey},
      {"4097 bytes", "POST", kLocalPost, withKey("\"" + std::string(4097, 'a') + "\""), 400, badKey},
  };
  for (const auto& c : cases) {
    // Rewrites the starting file before every case, so one case that wrongly wrote cannot hide a
    // fault in a later case.
    writeSettings(before);
    const Response r = call(c.method, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.message + "\n") << c.name;
    EXPECT_EQ(r.headers.get("Cache-Control"), "no-store") << c.name;
    EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff") << c.name;
    // Only the 405 reply may carry Allow with the accepted methods. Every other reply must have no
    // such header, which the check reads as an empty value.
    EXPECT_EQ(r.headers.get("Allow"), c.status == 405 ? "GET, POST" : "") << c.name;
    // The comparison is byte for byte and includes the extra note field. A refused request must
    // not rewrite, reformat or drop anything in the file.
    EXPECT_EQ(readSettings(), before) << c.name;
  }
}

TEST_F(SettingsRoutesTest, AcceptedPostsNeverEchoTheKey) {
  struct Step {
    const char* name;
    const char* contentType;
    const char* env;  // nullptr: unset
    std::string body;
    bool hasKey, hasSaved;
    const char* source;
    const char* model;
    const char* savedKey;  // in the file afterwards
  };
  // The steps run in order against one file, each starting from what the previous step saved. The
  // key is saved with its surrounding blanks and newline trimmed, and a model-only or null-field
  // body keeps it. An environment key then takes over key_source while the saved key remains.
  // Clearing with an empty string removes only the saved key, so has_api_key stays true through
  // the environment. In the last step the variable is set but empty, and that counts as no key.
  const std::vector<Step> steps = {
      {"key with blanks", "application/json; charset=utf-8", nullptr, R"({"openai_api_key": "  sk-abc\n"})", true, true,
       "config", "whisper-1", "sk-abc"},
      {"model only", "Application/JSON;", nullptr, R"({"transcribe_model": "gpt-4o-transcribe"})", true, true, "config",
       "gpt-4o-transcribe", "sk-abc"},
      {"null fields change nothing", "application/json", nullptr,
       R"({"openai_api_key": null, "transcribe_model": null})", true, true, "config", "gpt-4o-transcribe", "sk-abc"},
      {"environment over saved key", "application/json", "sk-env", "{}", true, true, "environment",
       "gpt-4o-transcribe", "sk-abc"},
      {"clear under environment", "application/json", "sk-env", R"({"openai_api_key": ""})", true, false,
       "environment", "gpt-4o-transcribe", ""},
      {"cleared", "application/json", "", "{}", false, false, "none", "gpt-4o-transcribe", ""},
  };
  for (const auto& s : steps) {
    // Sets or removes the variable for each step. SettingsHomeTest restores the original value
    // afterwards.
    if (s.env) {
      ::setenv("OPENAI_API_KEY", s.env, 1);
    } else {
      ::unsetenv("OPENAI_API_KEY");
    }
    const Response r =
        call("POST", {{"Origin", "http://localhost:8642"}, {"Content-Type", s.contentType}, {"Sec-Fetch-Site", "same-origin"}},
             s.body);
    ASSERT_EQ(r.status, 200) << s.name << ": " << r.body;
    EXPECT_EQ(r.headers.get("Cache-Control"), "no-store") << s.name;
    const auto got = nlohmann::json::parse(r.body);
    EXPECT_EQ(got["has_api_key"], s.hasKey) << s.name;
    EXPECT_EQ(got["has_saved_api_key"], s.hasSaved) << s.name;
    EXPECT_EQ(got["key_source"], s.source) << s.name;
    EXPECT_EQ(got["transcribe_model"], s.model) << s.name;
    // Every key sent shares this prefix, so even a partial echo of a key anywhere in the reply
    // fails the step.
    EXPECT_EQ(r.body.find("sk-"), std::string::npos) << s.name;
    // Loads the file through the real loader, so the check is on what was persisted rather than on
    // what the reply claimed.
    auto cfg = LoadConfig();
    ASSERT_TRUE(cfg) << s.name;
    EXPECT_EQ(cfg->openAIAPIKey, s.savedKey) << s.name;
  }
}

TEST_F(SettingsRoutesTest, BrokenSettingsFileAnswers500) {
  fs::create_directories(path_);  // a directory where the file belongs
  // A directory stands where the file belongs, so reading fails and GET must answer 500. The
  // following POST cannot save over the directory either.
  Response r = call("GET", {});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "설정 파일을 읽지 못했습니다\n");
  EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
  r = post("{}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "설정을 저장하지 못했습니다. 설정 폴더의 쓰기 권한을 확인해 주세요.\n");
  EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");

  // With the directory gone, a file holding invalid JSON must make even a valid POST fail. The
  // file must keep its broken content rather than be replaced.
  fs::remove(path_);
  writeSettings("{not json");
  EXPECT_EQ(post(R"({"transcribe_model": "whisper-1"})").status, 500);
  EXPECT_EQ(readSettings(), "{not json");
}

TEST_F(SettingsRoutesTest, ConcurrentPostsBothSurvive) {
  // Runs 20 rounds because a lost update between the two writers shows only on some interleavings.
  // Each writer changes a different field, so the final file must hold both.
  for (int round = 0; round < 20; ++round) {
    std::error_code ec;
    // The error_code overload keeps a missing file, as in the first round, from throwing.
    fs::remove(path_, ec);
    int keyStatus = 0, modelStatus = 0;
    std::thread keyWriter([&] { keyStatus = post(R"({"openai_api_key": "sk-concurrent"})").status; });
    std::thread modelWriter([&] { modelStatus = post(R"({"transcribe_model": "gpt-transcribe"})").status; });
    keyWriter.join();
    modelWriter.join();
    ASSERT_EQ(keyStatus, 200);
    ASSERT_EQ(modelStatus, 200);
    auto cfg = LoadConfig();
    ASSERT_TRUE(cfg);
    ASSERT_EQ(cfg->openAIAPIKey, "sk-concurrent") << "round " << round;
    ASSERT_EQ(cfg->transcribeModel, "gpt-transcribe") << "round " << round;
  }
}

}  // namespace
}  // namespace folian
