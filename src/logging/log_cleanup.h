#pragma once

#include <string>
#include <string_view>

#include "base/timefmt.h"

namespace folian::logging {

// The subdirectories a session holds, in the order they are made.
inline constexpr std::string_view kCategoryDirs[] = {"whisper", "recording", "state", "process"};

// True for a session directory name: YYYYMMDD-HHMMSS-NNN, digits only.
bool isSessionDirName(std::string_view name);

// Deletes the files older than `cutoff` that the logger itself wrote under
// `logDir`, then the logger's directories left empty, and returns how many
// files went. Only session directories, category directories and the files in
// them named like the logger's are touched; LOG_DIR may point at a folder that
// holds other things. No link is ever followed. Failures are skipped.
int purgeOldLogs(const std::string& logDir, timefmt::TimePoint cutoff);

}  // namespace folian::logging
