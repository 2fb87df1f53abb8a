#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// Recognises an audio file's container from its first bytes, so that an
// empty or headerless recording is reported in words the user can act on
// instead of as the transcription service's rejection.
namespace folian {

struct AudioFormat {
  std::string_view name;  // "WebM", "OGG", "MP4", "WAV", "FLAC", "MP3"
  std::string_view ext;   // with the leading dot: ".webm"
};

// The first format whose signature the head matches; nullopt when none does.
std::optional<AudioFormat> sniffAudioFormat(std::string_view head);

inline constexpr std::size_t kAudioHeadSize = 16;

struct AudioHead {
  std::string bytes;       // the first 0 to 16 bytes
  std::int64_t size = 0;   // the whole file's size
};

// Reads at most the first 16 bytes; a shorter file is not an error.
Result<AudioHead> readAudioHead(const std::string& path);

// None when the file can be sent for transcription, else an error whose
// Korean text tells the user what went wrong and what to try.
Status validateRecordingAudio(const std::string& path);

// The base name of `path`, its extension replaced by the one of the format
// the content really has; the base name unchanged when the content is not
// recognised or cannot be read.
std::string transcribeUploadName(const std::string& path);

// "1a 45 df a3": two lower-case hex digits per byte, single spaces between.
std::string hexDump(std::string_view bytes);

// Warns in the log and on standard error when the stored audio looks
// unusable; never fails and never touches the file.
void warnIfAudioUnusable(const std::string& path);

}  // namespace folian
