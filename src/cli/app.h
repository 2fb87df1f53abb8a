#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/flags.h"

namespace folian::cli {

inline constexpr int64_t kDefaultPort = 8642;

// The program's options and the arguments left after them.
struct CommandLine {
  ParseOutcome outcome;
  int64_t port = kDefaultPort;
  bool version = false;
  std::vector<std::string> args;
};

// Parses the program's options (without the program name); prints nothing.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The program's entry: dispatches the command line and returns the exit status.
int run(int argc, char** argv);

}  // namespace folian::cli
