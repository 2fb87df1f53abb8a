/*
 * Serves /api/settings. handleSettings wraps the exchange in HeaderExchange so that Cache-Control,
 * and Allow on a 405, reach every answer. It then rejects other methods and cross-site requests.
 * For a POST, applySettings checks the content type, the body, its shape, the model id and the
 * key's characters before UpdateConfig saves anything. After a GET, or a POST that succeeds, the
 * settings file is read again and sent as settingsResponse, which reports whether a key is
 * available and where it comes from, but never the key itself.
 */
#include "config/settings_routes.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_encode.h"
#include "config/config.h"
#include "config/media_type.h"
#include "config/raw_json.h"
#include "base/unicode_space.h"
#include "http/request_checks.h"

namespace folian {
namespace {

// This is the limit passed to readBody. Any failed read is answered 400.
constexpr std::size_t kMaxSettingsBody = 8192;
// The limit applies to the key after trimming, matching what UpdateConfig saves.
constexpr std::size_t kMaxAPIKeyBytes = 4096;

constexpr std::string_view kForbiddenOrigin = "forbidden origin";
constexpr std::string_view kBadRequest = "설정 요청 형식이 올바르지 않습니다";
constexpr std::string_view kBadModel = "지원하지 않는 전사 모델입니다";
constexpr std::string_view kBadKey = "API 키에 공백이나 잘못된 문자가 포함되어 있습니다";

// Puts headers of the route on whichever answer the handler ends up giving,
// the shared error and JSON writers included.
class HeaderExchange final : public Exchange {
 public:
  explicit HeaderExchange(Exchange& inner) : inner_(inner) {}

  void setHeader(std::string name, std::string value) { extra_.set(std::move(name), std::move(value)); }

  const Request& request() const override { return inner_.request(); }
  Result<std::string> readBody(std::size_t limit) override { return inner_.readBody(limit); }
  Result<std::size_t> readBodySome(char* buffer, std::size_t size) override {
    return inner_.readBodySome(buffer, size);
  }
  // The collected headers are applied last, after anything the handler set, including on answers
  // from the shared error and JSON writers.
  void respond(Response response) override {
    for (const auto& [name, value] : extra_.fields()) response.headers.set(name, value);
    inner_.respond(std::move(response));
  }
  bool responded() const override { return inner_.responded(); }
  Result<std::unique_ptr<WebSocketConn>> upgradeWebSocket() override { return inner_.upgradeWebSocket(); }

 private:
  Exchange& inner_;
  Headers extra_;
};

struct SettingsRequest {
  std::optional<std::string> openAIAPIKey;
  std::optional<std::string> transcribeModel;
};

// Exactly one JSON object holding no keys but the two settings, each a
// string or null (null counts as absent).
std::optional<SettingsRequest> decodeSettingsRequest(std::string_view body) {
  auto members = rawjson::objectMembers(body, "settings request");
  if (!members || !*members) return std::nullopt;
  SettingsRequest req;
  for (const auto& m : **members) {
    std::optional<std::string>* field = nullptr;
    if (m.key == "openai_api_key") {
      field = &req.openAIAPIKey;
    } else if (m.key == "transcribe_model") {
      field = &req.transcribeModel;
    } else {
      return std::nullopt;
    }
    const std::string_view kind = rawjson::kindOf(m.value);
    if (kind == "null") {
      field->reset();
      continue;
    }
    if (kind != "string") return std::nullopt;
    auto value = parseJson(m.value);
    if (!value || !value->is_string()) return std::nullopt;
    *field = value->get<std::string>();
  }
  return req;
}

// After trimming, every byte must be printable ASCII other than space. A blank key therefore
// passes and is saved as an empty key, which reads back as no saved key.
bool validAPIKey(std::string_view key) {
  const std::string_view trimmed = trimUnicodeSpace(key);
  if (trimmed.size() > kMaxAPIKeyBytes) return false;
  for (const char c : trimmed) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E) return false;
  }
  return true;
}

// Parameters such as charset are allowed. The type is compared in lower case.
bool isJSONContentType(std::string_view value) {
  auto mt = parseMediaType(value);
  return mt && mt->type == "application/json";
}

bool envKeySet() {
  const char* env = std::getenv("OPENAI_API_KEY");
  return env && *env;
}

nlohmann::ordered_json settingsResponse(const Config& cfg) {
  const bool saved = !cfg.openAIAPIKey.empty();
  // The environment takes precedence, as it does in ResolveOpenAIKey.
  const char* source = envKeySet() ? "environment" : saved ? "config" : "none";
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  for (const auto& m : transcriptionModels) {
    models.push_back({{"id", m.id}, {"label", m.label}, {"timestamps", m.timestamps}});
  }
  nlohmann::ordered_json out;
  out["has_api_key"] = std::string_view(source) != "none";
  out["has_saved_api_key"] = saved;
  out["key_source"] = source;
  // A saved id is shown without checking it against the table.
  out["transcribe_model"] = cfg.transcribeModel.empty() ? DefaultTranscribeModel : cfg.transcribeModel;
  out["default_model"] = DefaultTranscribeModel;
  out["models"] = std::move(models);
  return out;
}

// Validates and saves a POST; false when an error answer has been given.
bool applySettings(Exchange& ex) {
  const Request& r = ex.request();
  if (!isJSONContentType(r.header("Content-Type"))) {
    writeError(ex, 415, "설정은 JSON 형식으로 전송해 주세요");
    return false;
  }
  auto body = ex.readBody(kMaxSettingsBody);
  if (!body) {
    writeError(ex, 400, kBadRequest);
    return false;
  }
  const auto req = decodeSettingsRequest(*body);
  if (!req) {
    writeError(ex, 400, kBadRequest);
    return false;
  }
  if (req->transcribeModel && !isTranscriptionModel(*req->transcribeModel)) {
    writeError(ex, 400, kBadModel);
    return false;
  }
  if (req->openAIAPIKey && !validAPIKey(*req->openAIAPIKey)) {
    writeError(ex, 400, kBadKey);
    return false;
  }
  // A field left unset leaves that saved member untouched.
  if (!UpdateConfig(req->openAIAPIKey, req->transcribeModel)) {
    writeError(ex, 500, "설정을 저장하지 못했습니다. 설정 폴더의 쓰기 권한을 확인해 주세요.");
    return false;
  }
  return true;
}

}  // namespace

void handleSettings(Exchange& outer) {
  HeaderExchange ex(outer);
  ex.setHeader("Cache-Control", "no-store");
  const Request& r = ex.request();
  if (r.method != "GET" && r.method != "POST") {
    ex.setHeader("Allow", "GET, POST");
    writeError(ex, 405, "method not allowed");
    return;
  }
  const std::string_view fetchSite = r.header("Sec-Fetch-Site");
  // A missing Sec-Fetch-Site header is allowed. A present one must be same-origin.
  if (!isSameOrigin(r) || (!fetchSite.empty() && fetchSite != "same-origin")) {
    writeError(ex, 403, kForbiddenOrigin);
    return;
  }
  if (r.method == "POST") {
    // Only a POST also needs a local origin.
    if (!hasLocalOrigin(r)) {
      writeError(ex, 403, kForbiddenOrigin);
      return;
    }
    if (!applySettings(ex)) return;
  }
  // After a POST, the file is read again so the answer shows what was actually saved.
  auto cfg = LoadConfig();
  if (!cfg) {
    writeError(ex, 500, "설정 파일을 읽지 못했습니다");
    return;
  }
  writeJSON(ex, 200, settingsResponse(*cfg));
}

}  // namespace folian
