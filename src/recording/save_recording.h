#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/timefmt.h"
#include "http/multipart.h"

namespace folian {

// The upload's answer.
struct RecordingResult {
  std::string dir;
  std::string audio;
  std::string events = "events.json";
  std::string id;  // base name of dir; also the post-processing job's ID
  bool transcribing = true;
};

nlohmann::ordered_json toJson(const RecordingResult& r);

struct SavedRecording {
  std::string dir;
  std::string audioName;
};

// Copies the whole stream into a new file (mode 0600).
Status writeStream(const std::string& path, const ByteSource& stream);

// Writes the audio and events.json into a new recording directory; sets
// `audio` and `savedAt` in `meta`. On any failure after the directory was
// made, the directory is removed again.
Result<SavedRecording> SaveRecording(const std::string& base, const ByteSource& audio,
                                     std::string_view mime, nlohmann::json& meta, timefmt::TimePoint at);

// An upload's audio written straight to disk inside the recordings root
// while the rest of the form is still arriving, then moved into its
// recording directory by a rename: no second copy, and nothing of it is left
// when the upload is refused.
class AudioStage {
 public:
  // Creates the recordings root when needed and a hidden file inside it.
  static Result<std::unique_ptr<AudioStage>> create(const std::string& base);
  ~AudioStage();
  AudioStage(const AudioStage&) = delete;
  AudioStage& operator=(const AudioStage&) = delete;

  Status write(const char* data, std::size_t size);
  std::uint64_t size() const { return size_; }
  // Closes the file and renames it to `dest`.
  Status commit(const std::string& dest);

 private:
  AudioStage(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;  // removed by the destructor unless committed
  std::uint64_t size_ = 0;
  bool committed_ = false;
};

// SaveRecording for audio that is already on disk in a stage.
Result<SavedRecording> saveStagedRecording(const std::string& base, AudioStage& audio, std::string_view mime,
                                           nlohmann::json& meta, timefmt::TimePoint at);

}  // namespace folian
