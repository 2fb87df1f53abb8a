#include "logging/log_cleanup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/confined_dir.h"

namespace folian::logging {
namespace {

bool digitsAt(std::string_view s, std::size_t pos, std::size_t n) {
  if (s.size() < pos + n) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(pos),
                     s.begin() + static_cast<std::ptrdiff_t>(pos + n),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// "YYYYMMDD-HHMMSS" at the start of `s`.
bool hasStamp(std::string_view s) {
  return digitsAt(s, 0, 8) && s.size() > 8 && s[8] == '-' && digitsAt(s, 9, 6);
}

bool isCategory(std::string_view name) {
  return std::find(std::begin(kCategoryDirs), std::end(kCategoryDirs), name) !=
         std::end(kCategoryDirs);
}

// Every file the logger writes (log file, artifact, snapshot, diagram) starts
// with its time stamp and "_".
bool isLoggerFileName(std::string_view name) {
  return hasStamp(name) && name.size() > 16 && name[15] == '_';
}

timefmt::TimePoint modTime(const struct stat& st) {
  using namespace std::chrono;
  return timefmt::TimePoint(duration_cast<timefmt::Clock::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

int purgeFiles(const ConfinedDir& dir, timefmt::TimePoint cutoff) {
  auto names = dir.list();
  if (!names) return 0;
  int removed = 0;
  for (const auto& name : *names) {
    if (!isLoggerFileName(name)) continue;
    auto st = dir.stat(name);
    if (!st || !S_ISREG(st->st_mode) || modTime(*st) >= cutoff) continue;
    if (dir.unlink(name)) ++removed;
  }
  return removed;
}

// Purges `name` in `parent` and, for a session directory, its category
// directories first; then removes whichever of them are left empty.
int purgeDir(const ConfinedDir& parent, std::string_view name, bool session,
             timefmt::TimePoint cutoff) {
  auto dir = parent.openDir(name);  // refuses links and non-directories
  if (!dir) return 0;
  int removed = 0;
  if (session) {
    for (auto category : kCategoryDirs) removed += purgeDir(*dir, category, false, cutoff);
  }
  removed += purgeFiles(*dir, cutoff);
  (void)parent.removeDir(name);  // only succeeds when empty
  return removed;
}

}  // namespace

bool isSessionDirName(std::string_view name) {
  return name.size() == 19 && hasStamp(name) && name[15] == '-' && digitsAt(name, 16, 3);
}

int purgeOldLogs(const std::string& logDir, timefmt::TimePoint cutoff) {
  auto root = ConfinedDir::open(logDir);
  if (!root) return 0;
  auto names = root->list();
  if (!names) return 0;
  int removed = 0;
  for (const auto& name : *names) {
    if (isSessionDirName(name)) {
      removed += purgeDir(*root, name, true, cutoff);
    } else if (isCategory(name)) {
      removed += purgeDir(*root, name, false, cutoff);
    }
  }
  return removed;
}

}  // namespace folian::logging
