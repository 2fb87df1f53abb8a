/*
 * Loads and saves the settings file, config.json under the user's home directory. LoadConfig reads
 * it under a shared lock and fills the two known string fields, matching key names without regard
 * to letter case. UpdateConfig holds the same lock exclusively for its whole read-modify-write. It
 * keeps every member it finds as raw JSON text, overwrites the given ones, encodes them sorted and
 * indented, and swaps the result in through a temporary file and a rename. ResolveTranscribeModel
 * and ResolveOpenAIKey build on LoadConfig, and the key lookup checks the OPENAI_API_KEY
 * environment variable first.
 */
#include "config/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <vector>

#include "base/file_io.h"
#include "base/json_encode.h"
#include "base/paths.h"
#include "config/raw_json.h"
#include "base/unicode_space.h"
#include "logging/dirs.h"

namespace folian {

const Error ErrNoAPIKey = Error::sentinel("OpenAI API 키가 없습니다");

namespace {

constexpr std::string_view kKeyField = "openai_api_key";
constexpr std::string_view kModelField = "transcribe_model";

// Guards config.json: shared for reads, exclusive for a whole update.
std::shared_mutex configMu;

// A non-empty $HOME wins. Otherwise the home directory comes from the password database entry for
// the real user id. When sysconf gives no size limit (-1), a 16384-byte buffer is tried first.
Result<std::string> homeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buf(static_cast<std::size_t>(size));
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the buffer was too small, so it is doubled: 16384, 32768 and so on. Once it
    // reaches 1 MiB, a further ERANGE falls through to the error below, as do a missing entry and
    // an empty pw_dir.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == 0 && found && found->pw_dir && *found->pw_dir) return std::string(found->pw_dir);
    return fail(Error("$HOME is not defined"));
  }
}

// Whether `key` names the field `name` without regard to letter case, with
// the Kelvin sign and the long s folding to K and S as Unicode folds them.
bool foldEquals(std::string_view key, std::string_view name) {
  // `i` walks the bytes of `key` while the loop walks the ASCII letters of `name`. So
  // "OpenAI_API_Key" matches, and so does a key spelling the s of "transcribe" as the two-byte
  // long s. The final size check rejects extra trailing bytes, as in "openai_api_keyX".
  std::size_t i = 0;
  for (const char want : name) {
    if (i >= key.size()) return false;
    const char upper = (want >= 'a' && want <= 'z') ? static_cast<char>(want - 'a' + 'A') : want;
    if (key.compare(i, 3, "\xE2\x84\xAA") == 0) {  // U+212A KELVIN SIGN
      if (upper != 'K') return false;
      i += 3;
      continue;
    }
    if (key.compare(i, 2, "\xC5\xBF") == 0) {  // U+017F LATIN SMALL LETTER LONG S
      if (upper != 'S') return false;
      i += 2;
      continue;
    }
    char c = key[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper) return false;
    ++i;
  }
  return i == key.size();
}

// A document holding null gives an empty Config. Members are taken in document order, so the last
// string given for a key wins, and a null member leaves the earlier value. Only the first
// non-string value is reported, and only after the loop. A string member that fails to decode
// returns at once, even if an earlier member had the wrong type.
Result<Config> decodeConfig(std::string_view text) {
  auto members = rawjson::objectMembers(text, "Config");
  if (!members) return fail(members.error());
  Config cfg;
  if (!*members) return cfg;
  std::optional<Error> typeError;
  for (const auto& m : **members) {
    std::string* field = nullptr;
    std::string_view name;
    if (foldEquals(m.key, kKeyField)) {
      field = &cfg.openAIAPIKey;
      name = kKeyField;
    } else if (foldEquals(m.key, kModelField)) {
      field = &cfg.transcribeModel;
      name = kModelField;
    } else {
      continue;
    }
    const std::string_view kind = rawjson::kindOf(m.value);
    if (kind == "null") continue;  // leaves the field as it was
    if (kind != "string") {
      if (!typeError) typeError = errorf("json: cannot unmarshal {} into Config.{} of type string", kind, name);
      continue;
    }
    auto value = parseJson(m.value);
    if (!value || !value->is_string()) return fail(Error("unexpected end of JSON input"));
    *field = value->get<std::string>();
  }
  if (typeError) return fail(*typeError);
  return cfg;
}

// Two-space indentation, keys sorted, one trailing newline.
std::string encodeSettings(const std::map<std::string, std::string>& members) {
  // std::map iterates its keys in sorted order, and each member sits on its own line one level
  // deep. For example, {"b":1,"a":"x"} becomes "{\n  \"a\": \"x\",\n  \"b\": 1\n}\n". No members
  // gives "{}\n".
  std::string out = "{";
  bool first = true;
  for (const auto& [key, raw] : members) {
    out.append(first ? "\n  " : ",\n  ");
    first = false;
    appendJsonString(out, key, true);
    out.append(": ");
    rawjson::appendIndented(out, raw, 1);
  }
  out.append(first ? "}\n" : "\n}\n");
  return out;
}

// write may write only part of the data, so the loop repeats until all bytes are out. It retries
// when interrupted by a signal (EINTR), and names `name` in any other error.
Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("write", name, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes `data` to a fresh owner-only file in `dir` and renames it onto
// `path`, so the settings file is always either the old or the new one.
Status replaceFile(const std::string& dir, const std::string& path, std::string_view data) {
  // O_EXCL makes sure an existing file is never reused. Only a name clash (EEXIST) leads to
  // another random name, for up to 10000 tries; any other open error stops at once.
  std::random_device random;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    tmp = joinPath(dir, ".config-" + std::to_string(random()) + ".tmp");
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return fail(pathError("open", tmp, errno));

  bool renamed = false;
  // Holds references to `tmp` and `renamed`, which are declared earlier and therefore outlive it.
  // On every return before the rename, it removes the temporary file.
  struct RemoveUnlessRenamed {
    const std::string& name;
    const bool& renamed;
    ~RemoveUnlessRenamed() {
      if (!renamed) ::unlink(name.c_str());
    }
  } cleanup{tmp, renamed};

  Status written = writeAll(fd, data, tmp);
  // fsync runs before close and rename, so the new contents are on disk before the rename makes
  // them visible at `path`.
  if (written && ::fsync(fd) != 0) written = fail(pathError("sync", tmp, errno));
  if (!written) {
    ::close(fd);
    return written;
  }
  // The result of close is checked because close can report a write failure that was deferred.
  if (::close(fd) != 0) return fail(pathError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail(errorf("rename {} {}: {}", tmp, path, errnoText(errno)));
  }
  renamed = true;
  return {};
}

}  // namespace

// The comparison is exact and case-sensitive, unlike the matching of key names.
bool isTranscriptionModel(std::string_view id) {
  for (const auto& m : transcriptionModels) {
    if (m.id == id) return true;
  }
  return false;
}

Result<std::string> ConfigDir() {
  auto home = homeDir();
  if (!home) return fail(wrapf("홈 디렉토리를 찾을 수 없습니다: {}", home.error()));
  return joinPath({*home, ".config", "folian"});
}

Result<std::string> ConfigPath() {
  auto dir = ConfigDir();
  if (!dir) return fail(dir.error());
  return joinPath(*dir, "config.json");
}

// The shared lock keeps this read from overlapping an UpdateConfig call in this process. A missing
// file gives empty settings.
Result<Config> LoadConfig() {
  std::shared_lock lock(configMu);
  auto path = ConfigPath();
  if (!path) return fail(path.error());
  auto data = readFileIfExists(*path);
  if (!data) return fail(wrapf("설정 파일 읽기 실패 ({}): {}", *path, data.error()));
  if (!*data) return Config{};
  auto cfg = decodeConfig(**data);
  if (!cfg) return fail(wrapf("설정 파일 파싱 실패 ({}): {}", *path, cfg.error()));
  return cfg;
}

// Holding the lock exclusively from the read to the rename keeps two updates from losing each
// other's members. A file holding null contributes no members.
Status UpdateConfig(std::optional<std::string_view> apiKey, std::optional<std::string_view> model) {
  std::unique_lock lock(configMu);
  auto path = ConfigPath();
  if (!path) return fail(path.error());

  std::map<std::string, std::string> members;  // key -> raw JSON value
  auto data = readFileIfExists(*path);
  if (!data) return fail(data.error());
  if (*data) {
    auto parsed = rawjson::objectMembers(**data, "settings object");
    if (!parsed) return fail(parsed.error());
    if (*parsed) {
      // Assigning into the map means a repeated key keeps its last value, the one decodeConfig
      // would use.
      for (const auto& m : **parsed) members[m.key] = std::string(m.value);
    }
  }
  // The key is saved under the lower-case name. If a member such as "OpenAI_API_Key" already
  // exists, both are kept. The upper-case name sorts first in the map, so the new lower-case
  // member comes later in the file and wins when the file is loaded again.
  if (apiKey) members[std::string(kKeyField)] = jsonQuote(trimUnicodeSpace(*apiKey), true);
  if (model) members[std::string(kModelField)] = jsonQuote(*model, true);
  const std::string encoded = encodeSettings(members);

  const std::string dir = dirName(*path);
  if (auto made = logging::makeDirs(dir, 0700); !made) return made;
  return replaceFile(dir, *path, encoded);
}

Result<std::string> ResolveTranscribeModel() {
  auto cfg = LoadConfig();
  if (!cfg) return fail(cfg.error());
  // An empty saved model means the default. A saved id that is not in the table is an error, not a
  // fallback to the default.
  if (cfg->transcribeModel.empty()) return std::string(DefaultTranscribeModel);
  if (isTranscriptionModel(cfg->transcribeModel)) return cfg->transcribeModel;
  return fail(Error("지원하지 않는 전사 모델입니다"));
}

Result<std::string> ResolveOpenAIKey() {
  // An empty environment value counts as unset. The value is returned untrimmed.
  if (const char* env = std::getenv("OPENAI_API_KEY"); env && *env) return std::string(env);
  auto cfg = LoadConfig();
  if (!cfg) return fail(cfg.error());
  if (!cfg->openAIAPIKey.empty()) return cfg->openAIAPIKey;
  // If the path cannot be found, the hint shows an empty path. The doubled braces print literal
  // braces.
  const std::string path = ConfigPath().value_or("");
  return fail(wrapf("{}. {} 환경변수를 설정하거나 설정 파일을 작성하세요:\n  {}\n  {{\"openai_api_key\": \"sk-...\"}}",
                    ErrNoAPIKey, "OPENAI_API_KEY", path));
}

}  // namespace folian
