#include "cli/app.h"

#include <csignal>
#include <cstdio>

#include <fmt/format.h>

#include "cli/browser.h"
#include "cli/listen.h"
#include "cli/serve_modes.h"
#include "cli/signals.h"
#include "cli/usage.h"
#include "logging/logger.h"

namespace folian::cli {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  FlagSet flags("folian");
  flags.intFlag("port", &cl.port, "리슨 포트 (사용 중이면 순차 시도, 0이면 임의 포트)");
  flags.boolFlag("version", &cl.version, "버전 정보 출력");
  cl.outcome = flags.parse(args);
  cl.args = flags.args();
  return cl;
}

int run(int argc, char** argv) {
  // A closed connection must surface as a write error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Console lines must show up at once even when the output is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLine cl = parseCommandLine(args);
  const std::string usage = std::string(usageText()) + "\n";
  if (std::optional<int> status = exitStatusFor(cl.outcome, usage)) return *status;

  if (cl.version) {
    fmt::print(stdout, "{}", versionLine());
    std::fflush(stdout);
    return 0;
  }
  if (cl.args.size() > 1) {
    printUsage();
    return 1;
  }

  // Only the serving modes wait for signals; everything before this point may
  // still be ended by Ctrl-C the ordinary way. No thread exists yet, so all
  // threads started from here on inherit the blocked mask.
  blockShutdownSignals();
  if (cl.args.size() == 1) return runFileMode(cl.args[0], cl.port);
  return runFolderMode(cl.port);
}

}  // namespace folian::cli
