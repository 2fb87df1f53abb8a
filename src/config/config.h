#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace folian {

// The settings as read from config.json.
struct Config {
  std::string openAIAPIKey;     // "openai_api_key"; empty: none saved
  std::string transcribeModel;  // "transcribe_model"; empty: the default
};

// One selectable transcription model.
struct transcriptionModelOption {
  std::string_view id;
  std::string_view label;
  bool timestamps;  // the model returns timed segments
};

// The models the settings may name, in the order the page lists them. All of
// them are served by the OpenAI transcription API.
inline constexpr std::array<transcriptionModelOption, 4> transcriptionModels{{
    {"whisper-1", "Whisper 1 (기본)", true},
    {"gpt-transcribe", "GPT Transcribe", false},
    {"gpt-4o-transcribe", "GPT-4o Transcribe", false},
    {"gpt-4o-mini-transcribe", "GPT-4o mini Transcribe", false},
}};

inline constexpr std::string_view DefaultTranscribeModel = "whisper-1";

// No API key in the environment or the settings file.
extern const Error ErrNoAPIKey;

// True when `id` is exactly the id of a row of transcriptionModels.
bool isTranscriptionModel(std::string_view id);

// home/.config/folian; not created here.
Result<std::string> ConfigDir();
// ConfigDir()/config.json.
Result<std::string> ConfigPath();

// Reads the settings file; a missing file (or one holding null) gives empty
// settings. Key names match without regard to letter case; unknown keys are
// ignored.
Result<Config> LoadConfig();

// Replaces the given members of the settings file (the key trimmed), keeping
// every other member as written, through a private temporary file renamed
// into place. Neither given still rewrites (or creates) the file.
Status UpdateConfig(std::optional<std::string_view> apiKey, std::optional<std::string_view> model);

// The saved model, the default when none is saved; a saved id outside
// transcriptionModels is an error.
Result<std::string> ResolveTranscribeModel();

// OPENAI_API_KEY when set and not empty, else the saved key, else an error
// wrapping ErrNoAPIKey that tells how to provide one.
Result<std::string> ResolveOpenAIKey();

}  // namespace folian
