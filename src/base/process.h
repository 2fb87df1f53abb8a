#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace folian {

// Runs external programs from an argument vector; never through a shell.
// The children start with an empty signal mask and default dispositions, so
// the parent's blocked SIGINT/SIGTERM and ignored SIGPIPE do not leak into
// them. The process must ignore SIGPIPE (a child may close its standard input
// before reading all of it).

struct ProcessOptions {
  // Written to the child's standard input, which is then closed. Without it the
  // child's standard input is /dev/null.
  std::optional<std::string> stdinData;
  // The child is killed (SIGKILL, its whole process group) when it runs
  // longer.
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

// The path of the executable `file`, searched on PATH when it has no slash:
// "exec: \"whisper\": executable file not found in $PATH" when there is none.
// A match in a relative PATH entry (such as ".") is refused.
Result<std::string> lookPath(const std::string& file);

// Runs argv[0] (looked up on PATH when it has no slash) and waits for it.
// Fails only when the program cannot be started ("exec: \"whisper\": executable
// file not found in $PATH", "fork/exec /x/tool: permission denied", "chdir /x:
// no such file or directory"); a non-zero exit is reported in the result.
// The child runs in a process group of its own. Output is collected until the
// child has exited and its pipes are closed; a background process it left
// holding them is waited for only briefly, so a program that daemonizes (as
// clipboard helpers do) cannot hold the call forever.
Result<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                 const ProcessOptions& options = {});

// Starts argv[0] without waiting for it, in a session of its own (a Ctrl-C in
// the terminal does not reach it), with standard input from /dev/null and the
// parent's standard output and error. It is not our child (double fork), so it
// never lingers as a zombie. Fails, with the texts of runProcess, when the
// program cannot be started.
Status startDetached(const std::vector<std::string>& argv);

}  // namespace folian
