#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"

// Where recordings live: one directory per upload below the user's
// configuration directory, owner-only.
namespace folian {

inline constexpr std::string_view kRecordingsDirName = "folian-recordings";
// Names of recording directories; retention deletes nothing else.
inline constexpr std::string_view recordingDirPattern = "^rec-[0-9]{8}-[0-9]{6}(-[0-9]+)?$";
inline constexpr int kMaxRecordingDirAttempts = 100;

// $XDG_CONFIG_HOME, else $HOME/.config, joined with "folian".
Result<std::string> recordingBaseDir();

// base/folian-recordings.
std::string recordingsRoot(const std::string& base);

// Creates `path` and its missing parents with mode 0700; an existing
// directory is fine, an existing non-directory is not.
Status makeDirAll(const std::string& path);

// Creates base/folian-recordings/rec-YYYYMMDD-HHMMSS (local time of `at`), or
// the first free one of -2 ... -100, exclusively, mode 0700.
Result<std::string> createRecordingDir(const std::string& base, timefmt::TimePoint at);

// Removes a recording directory and everything in it without following links
// below the recordings root; a missing directory is not an error.
Status removeRecordingDir(const std::string& dir);

}  // namespace folian
