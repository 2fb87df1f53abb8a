#include "cli/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace folian::cli {

namespace {

sigset_t shutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

[[noreturn]] void forceExit() {
  // write(2) rather than stdio: another thread may hold the stream's lock.
  static constexpr char kMessage[] = "강제 종료\n";
  ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  ::_exit(1);
}

bool secondSignalPending() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

}  // namespace

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return strsignal(sig);
  }
}

void blockShutdownSignals() {
  sigset_t set = shutdownSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForSignal() {
  const sigset_t set = shutdownSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  fmt::print(stdout, "\n{} 수신 — 종료합니다\n", signalName(sig));
  std::fflush(stdout);

  // Two signals that arrived together are a forced exit too; deciding it here
  // keeps the orderly shutdown from racing the watcher thread.
  if (secondSignalPending()) forceExit();

  std::thread([set] {
    int second = 0;
    while (sigwait(&set, &second) != 0) {
    }
    forceExit();
  }).detach();
}

}  // namespace folian::cli
