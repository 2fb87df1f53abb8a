/*
 * A process-wide logger configured from environment variables, with all state guarded by mu_.
 * Messages go to the console, cut to 200 code points, and in full to a per-session log file.
 * startSession rereads the environment, purges logs older than seven days and makes a numbered
 * session directory with its category subdirectories and log file. endSession writes a footer and
 * closes the file.
 */
#include "logging/logger.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "logging/dirs.h"
#include "logging/log_cleanup.h"

namespace folian::logging {
namespace {

constexpr std::size_t kConsoleLimit = 200;  // code points of a message shown on the console
constexpr int kMaxAgeDays = 7;
// Session directories get suffixes -001 to -999 per second stamp.
constexpr int kMaxSessionsPerSecond = 999;

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string separator() { return std::string(60, '='); }

// Fills only the dependencies left empty; supplied ones are kept.
Logger::Deps withSystemDefaults(Logger::Deps deps) {
  if (!deps.out) {
    deps.out = [](std::string_view s) {
      std::fwrite(s.data(), 1, s.size(), stdout);
      std::fflush(stdout);
    };
  }
  if (!deps.err) {
    deps.err = [](std::string_view s) {
      std::fwrite(s.data(), 1, s.size(), stderr);
      std::fflush(stderr);
    };
  }
  if (!deps.getenv) {
    deps.getenv = [](const char* name) {
      const char* v = std::getenv(name);
      return std::string(v != nullptr ? v : "");
    };
  }
  if (!deps.now) deps.now = [] { return timefmt::Clock::now(); };
  if (!deps.workingDir) {
    deps.workingDir = []() -> std::optional<std::string> {
      std::string buf(4096, '\0');
      // If the working directory cannot be read, logDirLocked uses the relative LOG_DIR as it is.
      if (::getcwd(buf.data(), buf.size()) == nullptr) return std::nullopt;
      // Shrinks the buffer to the NUL-terminated length getcwd wrote.
      buf.resize(std::char_traits<char>::length(buf.data()));
      return buf;
    };
  }
  return deps;
}

}  // namespace

std::string_view levelTag(Level level) {
  // Tags are padded to five characters so console columns line up; a value outside the four levels
  // falls back to "INFO ".
  switch (level) {
    case kDebug:
      return "DEBUG";
    case kInfo:
      return "INFO ";
    case kWarn:
      return "WARN ";
    case kError:
      return "ERROR";
  }
  return "INFO ";
}

// " warning " gives kWarn; empty or unknown text gives kInfo.
Level parseLevel(std::string_view text) {
  const std::string word = asciiUpper(trimSpace(text));
  if (word == "DEBUG") return kDebug;
  if (word == "WARN" || word == "WARNING") return kWarn;
  if (word == "ERROR") return kError;
  return kInfo;
}

bool envBool(const char* name, const Getenv& getenv) {
  const std::string value = getenv(name);
  // Only "true" in any case, with surrounding whitespace, is true; "1" or "yes" is false.
  return asciiUpper(trimSpace(value)) == "TRUE";
}

std::string newSessionID(timefmt::TimePoint now) {
  unsigned char bytes[4];
  ssize_t got;
  do {
    got = ::getrandom(bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  // On failure or a short read, the ID is built from the compact time stamp after its ninth
  // character, plus "00".
  if (got != static_cast<ssize_t>(sizeof bytes)) {
    return timefmt::compact(now).substr(9) + "00";
  }
  // Four random bytes give eight lowercase hex digits.
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

Logger::Logger(Deps deps) : deps_(withSystemDefaults(std::move(deps))) {}

Logger::~Logger() {
  std::lock_guard lock(mu_);
  closeFileLocked();
}

std::string Logger::sessionID() const {
  std::lock_guard lock(mu_);
  return sessionID_;
}

std::string Logger::sessionDir() const {
  std::lock_guard lock(mu_);
  return sessionDir_;
}

// log loads the environment only once, but startSession calls this each time, so changes take
// effect at the next session.
void Logger::readEnvLocked() {
  debugMode_ = envBool("DEBUG_MODE", deps_.getenv);
  logToFile_ = envBool("LOG_TO_FILE", deps_.getenv);
  minLevel_ = parseLevel(deps_.getenv("LOG_LEVEL"));
  logDir_ = deps_.getenv("LOG_DIR");
  if (logDir_.empty()) logDir_ = "logs";
  envLoaded_ = true;
  // With DEBUG_MODE off the gate is kError + 1, above every level, so all levels read as off.
  gate_.store(debugMode_ ? static_cast<int>(minLevel_) : kError + 1, std::memory_order_release);
}

void Logger::ensureConfigLocked() {
  if (!envLoaded_) readEnvLocked();
}

std::string Logger::logDirLocked() const {
  if (!logDir_.empty() && logDir_.front() == '/') return logDir_;
  const auto cwd = deps_.workingDir();
  if (!cwd) return logDir_;
  return joinPath(*cwd, logDir_);
}

void Logger::cleanupOldLogsLocked(int maxAgeDays) {
  const auto now = deps_.now();
  // With seven days, files modified more than 168 hours before now are purged.
  const auto cutoff = now - std::chrono::hours(24) * maxAgeDays;
  const int removed = purgeOldLogs(logDirLocked(), cutoff);
  if (removed > 0) {
    deps_.out(fmt::format("[{}] INFO  [Logger] {}일 지난 로그 {}개 정리\n", timefmt::clock(now),
                          maxAgeDays, removed));
  }
}

void Logger::writeFileLocked(std::string_view line) {
  // After a failed open logFile_ is -1 and lines are dropped.
  if (logFile_ < 0) return;
  std::string data(line);
  data += '\n';
  std::string_view rest = data;
  while (!rest.empty()) {
    // Loops over partial writes and retries on EINTR, then fsyncs every line.
    const ssize_t n = ::write(logFile_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // dropped silently: diagnostics never fail their callers
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::fsync(logFile_);
}

void Logger::closeFileLocked() {
  if (logFile_ < 0) return;
  ::close(logFile_);
  logFile_ = -1;
}

void Logger::log(Level level, std::string_view message) {
  std::lock_guard lock(mu_);
  ensureConfigLocked();
  // Nothing reaches console or file unless DEBUG_MODE is true.
  if (!debugMode_ || level < minLevel_) return;
  const auto now = deps_.now();
  const std::string_view tag = levelTag(level);
  std::string console;
  // Counts code points, not bytes: a 250-code-point message shows its first 200 plus "..."; the
  // file line keeps it whole.
  if (utf8::count(message) > kConsoleLimit) {
    console = std::string(utf8::cut(message, kConsoleLimit)) + "...";
  } else {
    console = std::string(message);
  }
  deps_.out(fmt::format("[{}] {} {}\n", timefmt::clock(now), tag, console));
  if (logToFile_ && logFile_ >= 0) {
    writeFileLocked(fmt::format("[{}] {} {}", timefmt::stampMillis(now), tag, message));
  }
}

std::string Logger::startSession() {
  std::lock_guard lock(mu_);
  readEnvLocked();
  const auto now = deps_.now();
  events_.clear();
  artifactSeq_ = {};
  sessionStart_ = now;
  // With file logging off the session has no ID or directory and "" is returned.
  if (!logToFile_) {
    sessionID_.clear();
    sessionDir_.clear();
    return "";
  }
  // An earlier session's file is closed here without the endSession footer.
  closeFileLocked();
  cleanupOldLogsLocked(kMaxAgeDays);

  sessionID_ = newSessionID(now);
  sessionDir_.clear();  // a directory of an earlier session is not reused
  const std::string dir = logDirLocked();
  const std::string stamp = timefmt::compact(now);
  const std::string parent = cleanPath(dir);
  // Tries "<stamp>-001", then "-002" while mkdir reports EEXIST; any other error or a failed
  // makeDirs of LOG_DIR ends the search.
  for (int n = 1; n <= kMaxSessionsPerSecond; ++n) {
    const std::string candidate = joinPath(dir, fmt::format("{}-{:03d}", stamp, n));
    if (!makeDirs(parent, 0755)) break;
    if (::mkdir(candidate.c_str(), 0755) == 0) {
      sessionDir_ = candidate;
      break;
    }
    if (errno != EEXIST) break;
  }
  // File logging is switched off for this session, yet the ID is still returned.
  if (sessionDir_.empty()) {
    deps_.err(fmt::format("[logging] 세션 디렉토리 생성 실패: {}\n", dir));
    logToFile_ = false;
    return sessionID_;
  }

  // Category directory failures are ignored.
  for (auto category : kCategoryDirs) {
    (void)::mkdir(joinPath(sessionDir_, category).c_str(), 0755);
  }

  logPath_ = joinPath(sessionDir_, fmt::format("{}_{}.log", stamp, sessionID_));
  // The file is truncated if it exists and is not inherited across exec.
  logFile_ = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (logFile_ < 0) {
    const folian::Error err = folian::pathError("open", logPath_, errno);
    deps_.err(fmt::format("[logging] 로그 파일 생성 실패: {}\n", err));
    return sessionID_;
  }
  writeFileLocked(fmt::format("=== Session Started: {} ===", timefmt::stampMillis(now)));
  writeFileLocked("Session ID: " + sessionID_);
  writeFileLocked(separator());
  return sessionID_;
}

void Logger::endSession() {
  std::lock_guard lock(mu_);
  if (logFile_ >= 0) {
    writeFileLocked(separator());
    writeFileLocked(fmt::format("=== Session Ended: {} ===", timefmt::stampMillis(deps_.now())));
    // The process diagram is saved here, while the file is still open.
    closeFileLocked();
  }
  // Session state is cleared even when no file was open.
  sessionID_.clear();
  sessionDir_.clear();
  events_.clear();
}

Logger& processLogger() {
  // Never destroyed: threads may still log while static objects are torn down.
  static Logger* const instance = new Logger();
  return *instance;
}

void log(Level level, std::string message) { processLogger().log(level, message); }

std::string StartSession() { return processLogger().startSession(); }

void EndSession() { processLogger().endSession(); }

}  // namespace folian::logging
