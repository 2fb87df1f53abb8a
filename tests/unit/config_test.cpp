/*
 * Exercises the settings layer against a per-test home from SettingsHomeTest, where dir_ and path_
 * are the expected settings directory and file. LoadConfig reads the file, and ResolveOpenAIKey
 * and ResolveTranscribeModel build on it: the key comes from a non-empty OPENAI_API_KEY, otherwise
 * from the file, and an unsaved model means whisper-1. UpdateConfig rewrites the file as indented
 * JSON, trims the key and keeps unknown members. When it fails, it leaves the old file and no
 * temporary file behind. Error texts are compared exactly, settings path included.
 */
#include "config/config.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/settings_home.h"

namespace folian {
namespace {

namespace fs = std::filesystem;

// tempFiles lists leftovers in the settings directory named like UpdateConfig's temporary files; a
// missing directory gives an empty list through the error_code.
class ConfigTest : public folian::testing::SettingsHomeTest {
 protected:
  std::vector<std::string> tempFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(".config-") && name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
  }

};

// Masking off the file-type bits lets the result compare directly with 0700 or 0600; EXPECT is
// used because gtest's ASSERT only works in void functions.
mode_t permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Without a settings file, loading succeeds with empty fields, the model falls back to whisper-1
// and the key is refused with ErrNoAPIKey and a message naming path_.
TEST_F(ConfigTest, NoSettingsFile) {
  EXPECT_EQ(ConfigDir().value(), dir_);
  EXPECT_EQ(ConfigPath().value(), path_);

  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->openAIAPIKey, "");
  EXPECT_EQ(cfg->transcribeModel, "");
  EXPECT_EQ(ResolveTranscribeModel().value(), "whisper-1");

  const std::string want = "OpenAI API 키가 없습니다. OPENAI_API_KEY 환경변수를 설정하거나 설정 파일을 작성하세요:\n  " +
                           path_ + "\n  {\"openai_api_key\": \"sk-...\"}";
  // The first pass leaves OPENAI_API_KEY as the fixture left it, the second sets it empty, which
  // must count the same as absent.
  for (const char* env : {static_cast<const char*>(nullptr), ""}) {
    if (env) ::setenv("OPENAI_API_KEY", env, 1);
    auto key = ResolveOpenAIKey();
    ASSERT_FALSE(key) << (env ? "empty variable" : "no variable");
    EXPECT_EQ(key.error().message(), want);
    EXPECT_TRUE(isError(key.error(), ErrNoAPIKey));
  }
  EXPECT_FALSE(fs::exists(home_ + "/.config")) << "reading must not create the directory";
}

// With HOME unset the directory still resolves under some home ending in /.config/folian;
// differing from dir_ shows the fixture's home was not used.
TEST_F(ConfigTest, HomeFromPasswordDatabaseWithoutHOME) {
  ::unsetenv("HOME");
  auto dir = ConfigDir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_TRUE(dir->ends_with("/.config/folian")) << *dir;
  EXPECT_NE(*dir, dir_);
}

// A non-empty variable wins exactly as given, untrimmed, and even a malformed file does not stop
// it; an empty saved key counts as no key.
TEST_F(ConfigTest, KeyPrecedence) {
  struct Case {
    const char* name;
    const char* env;       // nullptr: unset
    const char* settings;  // nullptr: no file
    const char* want;      // nullptr: ErrNoAPIKey
  };
  const Case cases[] = {
      {"environment wins, untrimmed", " env-key ", R"({"openai_api_key": "saved"})", " env-key "},
      {"empty variable falls through", "", R"({"openai_api_key": "saved"})", "saved"},
      {"saved key", nullptr, R"({"openai_api_key": "saved"})", "saved"},
      {"environment without file", "env-key", nullptr, "env-key"},
      {"cleared key", nullptr, R"({"openai_api_key": ""})", nullptr},
      {"environment skips a broken file", "env-key", "{", "env-key"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(path_, ec);
    if (c.settings) writeSettings(c.settings);
    if (c.env) {
      ::setenv("OPENAI_API_KEY", c.env, 1);
    } else {
      ::unsetenv("OPENAI_API_KEY");
    }
    auto key = ResolveOpenAIKey();
    if (c.want) {
      ASSERT_TRUE(key) << c.name << ": " << key.error().message();
      EXPECT_EQ(*key, c.want) << c.name;
    } else {
      ASSERT_FALSE(key) << c.name;
      EXPECT_TRUE(isError(key.error(), ErrNoAPIKey)) << c.name;
    }
  }
}

// Keys match regardless of letter case, the last duplicate wins, null keeps the earlier value,
// other members of any type are ignored and a whole-file null gives an empty config; a value of
// the wrong JSON type fails with the decoder's message.
TEST_F(ConfigTest, LoadMatchesKeysLikeTheDecoder) {
  struct Case {
    const char* name;
    std::string settings;
    std::string key, model;
    std::string error;  // non-empty: LoadConfig fails with this text after the path
  };
  const std::vector<Case> cases = {
      {"letter case ignored", R"({"OpenAI_API_Key": "k", "TRANSCRIBE_MODEL": "gpt-transcribe", "note": [1]})", "k",
       "gpt-transcribe", ""},
      {"last member wins", R"({"openai_api_key": "a", "OPENAI_API_KEY": "b"})", "b", "", ""},
      {"null leaves the value", R"({"openai_api_key": "a", "openai_api_key": null})", "a", "", ""},
      {"kelvin sign folds to k", "{\"openai_api_\xE2\x84\xAA" "ey\": \"k\"}", "k", "", ""},
      {"other near names ignored", R"({"openai-api-key": "x", "openai_api_key_": "y"})", "", "", ""},
      {"null file", "null", "", "", ""},
      {"wrong type", R"({"openai_api_key": 5})", "", "",
       "설정 파일 파싱 실패 (PATH): json: cannot unmarshal number into Config.openai_api_key of type string"},
      {"array", "[1]", "", "", "설정 파일 파싱 실패 (PATH): json: cannot unmarshal array into Config"},
  };
  for (const auto& c : cases) {
    writeSettings(c.settings);
    auto cfg = LoadConfig();
    if (c.error.empty()) {
      ASSERT_TRUE(cfg) << c.name << ": " << cfg.error().message();
      EXPECT_EQ(cfg->openAIAPIKey, c.key) << c.name;
      EXPECT_EQ(cfg->transcribeModel, c.model) << c.name;
    } else {
      ASSERT_FALSE(cfg) << c.name;
      std::string want = c.error;
      // "PATH" is four bytes, so this swaps that marker in the expected text for the real settings
      // path.
      want.replace(want.find("PATH"), 4, path_);
      EXPECT_EQ(cfg.error().message(), want) << c.name;
    }
  }
}

// Three kinds of syntax error around a secret-looking value: neither the load error nor the update
// error may contain it, and the failed update must leave the file byte for byte.
TEST_F(ConfigTest, BrokenFileErrorsNeverQuoteTheKey) {
  for (const char* text : {R"({"openai_api_key": "sk-secret)", R"({"openai_api_key": sk-secret})",
                           R"({"openai_api_key": "sk-secret" "x"})"}) {
    writeSettings(text);
    auto cfg = LoadConfig();
    ASSERT_FALSE(cfg) << text;
    EXPECT_TRUE(cfg.error().message().starts_with("설정 파일 파싱 실패 (" + path_ + "): ")) << cfg.error().message();
    EXPECT_EQ(cfg.error().message().find("secret"), std::string::npos) << cfg.error().message();
    auto update = UpdateConfig(std::nullopt, "whisper-1");
    ASSERT_FALSE(update) << text;
    EXPECT_EQ(update.error().message().find("secret"), std::string::npos) << update.error().message();
    EXPECT_EQ(readSettings(), text) << "a failed update must leave the file alone";
  }
}

TEST_F(ConfigTest, UpdateKeepsUnknownMembersAsWritten) {
  writeSettings(R"({"zeta": {"b": [1, 2.50, {}, [ ]], "a": "<x>\u0041"}, "openai_api_key": "old", "Alpha": null})");
  ASSERT_TRUE(UpdateConfig("  new-key\n", std::nullopt));
  EXPECT_EQ(readSettings(), R"({
  "Alpha": null,
  "openai_api_key": "new-key",
  "zeta": {
    "b": [
      1,
      2.50,
      {},
      []
    ],
    "a": "\u003cx\u003e\u0041"
  }
}
)");
  EXPECT_EQ(LoadConfig().value().openAIAPIKey, "new-key");
}

TEST_F(ConfigTest, PartialUpdates) {
  // An empty optional leaves that field as it is; a key that is present but blank after trimming
  // clears the field to "".
  const std::optional<std::string_view> none;
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no file
    std::optional<std::string_view> key, model;
    const char* want;
  };
  const char* both = R"({"openai_api_key":"k1","transcribe_model":"gpt-transcribe"})";
  const Case cases[] = {
      {"model only", both, none, "whisper-1",
       "{\n  \"openai_api_key\": \"k1\",\n  \"transcribe_model\": \"whisper-1\"\n}\n"},
      {"key only", both, " k2\t", none, "{\n  \"openai_api_key\": \"k2\",\n  \"transcribe_model\": \"gpt-transcribe\"\n}\n"},
      {"blank key clears", both, " \n\t ", none,
       "{\n  \"openai_api_key\": \"\",\n  \"transcribe_model\": \"gpt-transcribe\"\n}\n"},
      {"empty key clears", both, "", none, "{\n  \"openai_api_key\": \"\",\n  \"transcribe_model\": \"gpt-transcribe\"\n}\n"},
      {"unicode blanks trimmed", nullptr, "\u3000k3\u00a0", none, "{\n  \"openai_api_key\": \"k3\"\n}\n"},
      {"null file replaced", "null", none, "whisper-1", "{\n  \"transcribe_model\": \"whisper-1\"\n}\n"},
      {"nothing given, no file", nullptr, none, none, "{}\n"},
      {"nothing given rewrites", "{\"a\":1,\"b\":{\"c\":[]}}", none, none,
       "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": []\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(path_, ec);
    if (c.settings) writeSettings(c.settings);
    auto st = UpdateConfig(c.key, c.model);
    ASSERT_TRUE(st) << c.name << ": " << st.error().message();
    EXPECT_EQ(readSettings(), c.want) << c.name;
  }
}

// The directory is created 0700, the file 0600, and no temporary file is left behind.
TEST_F(ConfigTest, CreatesPrivateDirectoryAndFile) {
  ASSERT_TRUE(UpdateConfig("k", std::nullopt));
  EXPECT_EQ(permissions(dir_), 0700u);
  EXPECT_EQ(permissions(path_), 0600u);
  EXPECT_TRUE(tempFiles().empty());
  // A second update replaces the file and keeps it private.
  ASSERT_TRUE(UpdateConfig(std::nullopt, "whisper-1"));
  EXPECT_EQ(permissions(path_), 0600u);
  EXPECT_TRUE(tempFiles().empty());
}

// Only exact supported names pass: an empty saved model means whisper-1, while an unknown name,
// different letter case or a leading space is refused with one fixed message.
TEST_F(ConfigTest, ModelResolution) {
  struct Case {
    const char* saved;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"", "whisper-1"},
      {"gpt-4o-mini-transcribe", "gpt-4o-mini-transcribe"},
      {"large-v3", nullptr},
      {"Whisper-1", nullptr},
      {" whisper-1", nullptr},
  };
  for (const auto& c : cases) {
    writeSettings(std::string(R"({"transcribe_model": ")") + c.saved + "\"}");
    auto model = ResolveTranscribeModel();
    if (c.want) {
      ASSERT_TRUE(model) << c.saved << ": " << model.error().message();
      EXPECT_EQ(*model, c.want);
    } else {
      ASSERT_FALSE(model) << c.saved;
      EXPECT_EQ(model.error().message(), "지원하지 않는 전사 모델입니다");
    }
  }
}

TEST_F(ConfigTest, FailedUpdatesLeaveNoTemporaryFile) {
  // config.json as a directory cannot be read, so nothing is written.
  fs::create_directories(path_);
  EXPECT_FALSE(UpdateConfig("k", std::nullopt));
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_TRUE(tempFiles().empty());
  // Removed so writeSettings below can create a regular file at path_.
  fs::remove(path_);

  // A write that runs out of room (the file size limit works even for root).
  const std::string before = R"({"openai_api_key": "old"})";
  writeSettings(before);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignoring SIGXFSZ makes an oversized write fail with an error instead of the signal killing the
  // test process.
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Eight bytes is less than the JSON written here, so writing the temporary file fails partway.
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and handler are restored right after this call, before any ASSERT could return early
  // and leave them in force for later tests.
  auto st = UpdateConfig("a-key-longer-than-the-limit", std::nullopt);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(st);
  // The error names the temporary file in dir_, and the original content and the absence of
  // leftovers are both checked.
  EXPECT_TRUE(st.error().message().starts_with("write " + dir_ + "/.config-")) << st.error().message();
  EXPECT_EQ(readSettings(), before);
  EXPECT_TRUE(tempFiles().empty());
}

}  // namespace
}  // namespace folian
