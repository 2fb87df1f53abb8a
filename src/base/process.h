#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace folian {

// Runs external programs from an argument vector; never through a shell.

struct ProcessOptions {
  // Written to the child's standard input, which is then closed. Without it the
  // child's standard input is /dev/null.
  std::optional<std::string> stdinData;
  // The child is killed (SIGKILL, whole process group) when it runs longer.
  std::optional<std::chrono::milliseconds> timeLimit;
  // Extra environment entries "NAME=value" added to (or replacing in) the
  // parent's environment.
  std::vector<std::string> extraEnv;
  // Working directory of the child; empty keeps the parent's.
  std::string workDir;
};

struct ProcessResult {
  int exitCode = -1;        // exit status when the child exited normally, else -1
  int termSignal = 0;       // the signal that ended the child, else 0
  bool timedOut = false;    // killed because the time limit passed
  std::string stdoutData;
  std::string stderrData;
};

// Runs argv[0] (looked up on PATH when it has no slash) and waits for it.
// Fails only when the program cannot be started ("exec: \"whisper\": executable
// file not found in $PATH"); a non-zero exit is reported in the result.
Result<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                 const ProcessOptions& options = {});

// Starts argv[0] without waiting for it. The child is reaped in the background,
// so it never lingers as a zombie. Fails when the program cannot be started.
Status startDetached(const std::vector<std::string>& argv);

}  // namespace folian
