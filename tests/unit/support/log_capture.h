/*
 * Test helper that turns on debug-level console logging and captures it, built on RAII.
 * Construction saves DEBUG_MODE, LOG_LEVEL and LOG_TO_FILE, sets debug console output with file
 * logging off, restarts the logging session and begins capturing stdout. Destruction ends the
 * capture, restores the variables and restarts the session again. text() takes the captured output
 * once and caches it, and count() searches that cached text.
 */
#pragma once

// Turns the process-wide logger's console output on (all levels) and collects
// it; the environment is restored and no session files are written.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "logging/logger.h"

namespace folian::testing {

class LogCapture {
 public:
  LogCapture() {
    for (const char* name : {"DEBUG_MODE", "LOG_LEVEL", "LOG_TO_FILE"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("DEBUG_MODE", "true", 1);
    ::setenv("LOG_LEVEL", "debug", 1);
    ::unsetenv("LOG_TO_FILE");
    logging::StartSession();  // makes the logger read the environment again
    ::testing::internal::CaptureStdout();
  }
  ~LogCapture() {
    // Ends the stdout capture even when the test never read the text.
    text();
    for (const auto& [name, value] : saved_) {
      // LOG_TO_FILE stays unset while the session restarts, so the restarted logger writes no
      // session files. Its saved value is put back only after StartSession has run.
      if (value && name != "LOG_TO_FILE") {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    logging::StartSession();
    for (const auto& [name, value] : saved_) {
      if (value && name == "LOG_TO_FILE") ::setenv(name.c_str(), value->c_str(), 1);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::string& text() {
    if (!text_) text_ = ::testing::internal::GetCapturedStdout();
    return *text_;
  }
  int count(const std::string& needle) {
    int n = 0;
    // Moves on one byte past each match, so overlapping matches count. For example, "aa" in "aaa"
    // counts 2.
    for (auto at = text().find(needle); at != std::string::npos; at = text().find(needle, at + 1)) ++n;
    return n;
  }

 private:
  // Each watched variable's name with its prior value, where nullopt means the variable was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::optional<std::string> text_;
};

}  // namespace folian::testing
