#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/timefmt.h"
#include "logging/process_event.h"

namespace folian::logging {

// Levels and their five-character tags.
enum Level : int { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

// "DEBUG", "INFO ", "WARN ", "ERROR".
std::string_view levelTag(Level level);

// Reads one environment variable; "" when it is unset.
using Getenv = std::function<std::string(const char* name)>;

// LOG_LEVEL text to a level; anything unrecognised, "" included, is info.
Level parseLevel(std::string_view text);
// True only for "true" in any case, with blanks around it allowed.
bool envBool(const char* name, const Getenv& getenv);
// 8 lower-case hex digits from the system's secure random source; HHMMSS of
// `now` followed by "00" when that source fails.
std::string newSessionID(timefmt::TimePoint now);

// The diagnostics logger. The program uses one process-wide instance (see
// processLogger); tests build their own with injected dependencies. Every
// operation holds the one lock for its whole run, so lines never interleave.
class Logger {
 public:
  struct Deps {
    std::function<void(std::string_view)> out;  // standard output
    std::function<void(std::string_view)> err;  // standard error
    Getenv getenv;
    std::function<timefmt::TimePoint()> now;
    std::function<std::optional<std::string>()> workingDir;  // nullopt when unknown
  };

  // Dependencies left empty are the process's own.
  explicit Logger(Deps deps = {});
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // False only when a line of `level` is known to be dropped, so that callers
  // can skip formatting. True before the environment is read, so the first
  // call still reaches log() and reads it.
  bool wants(Level level) const {
    const int gate = gate_.load(std::memory_order_acquire);
    return gate < 0 || static_cast<int>(level) >= gate;
  }

  void log(Level level, std::string_view message);
  std::string startSession();
  void endSession();

  std::string sessionID() const;
  std::string sessionDir() const;

 private:
  void readEnvLocked();
  void ensureConfigLocked();
  std::string logDirLocked() const;
  void cleanupOldLogsLocked(int maxAgeDays);
  void writeFileLocked(std::string_view line);
  void closeFileLocked();

  Deps deps_;

  mutable std::mutex mu_;
  bool envLoaded_ = false;
  bool debugMode_ = false;
  bool logToFile_ = false;
  Level minLevel_ = kInfo;
  std::string logDir_ = "logs";
  std::string sessionID_;
  std::string sessionDir_;
  timefmt::TimePoint sessionStart_;
  int logFile_ = -1;
  std::string logPath_;
  std::vector<ProcessEvent> events_;
  std::map<std::string, int> artifactSeq_;

  // Lowest level that prints (4: nothing does), -1 before the environment is
  // read. Written under mu_, read without it by wants().
  std::atomic<int> gate_{-1};
};

// The process-wide logger: real stdout/stderr, environment and clock.
Logger& processLogger();

// Writes one diagnostic line through the process-wide logger. The format is
// {fmt} syntax; callers start messages with their component tag ("[Hub] ").
void log(Level level, std::string message);

template <class... Args>
void Debug(fmt::format_string<Args...> format, Args&&... args) {
  if (!processLogger().wants(kDebug)) return;
  log(kDebug, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void Info(fmt::format_string<Args...> format, Args&&... args) {
  if (!processLogger().wants(kInfo)) return;
  log(kInfo, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void Warn(fmt::format_string<Args...> format, Args&&... args) {
  if (!processLogger().wants(kWarn)) return;
  log(kWarn, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void Error(fmt::format_string<Args...> format, Args&&... args) {
  if (!processLogger().wants(kError)) return;
  log(kError, fmt::format(format, std::forward<Args>(args)...));
}

// Opens a log session when LOG_TO_FILE is true; returns its ID ("" when off).
std::string StartSession();
// Closes the current session (footer, process diagram, file).
void EndSession();

}  // namespace folian::logging
