/*
 * Tests runProcess, startDetached and lookPath with real child processes, judging results from
 * captured output and from what the child itself reports in /proc. Helpers parse /proc/<pid>/stat
 * and status text, clear the C library's reserved signals from masks, and count unreaped children.
 * With them, tests can check a child's process group, session, signal state and open descriptors.
 * Several tests change process-wide state around a call: PATH, the working directory, the signal
 * mask, the standard descriptors or the environment. They restore it afterwards, because the next
 * test runs in the same process. ProcessTest ignores SIGPIPE for the whole suite and gives each
 * test its own temporary directory.
 */
#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace folian {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Returns an empty string when the file can't be opened, which waitDead takes to mean the process
// is gone.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The mode is applied after the content is written, so even a mode without owner write still
// yields a file with that content.
void writeFile(const fs::path& p, const std::string& data, fs::perms perms) {
  std::ofstream(p, std::ios::binary) << data;
  fs::permissions(p, perms);
}

// The value of a "Name:\tvalue" line of /proc/<pid>/status text.
std::string statusField(const std::string& status, const std::string& name) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);) {
    // rfind at position 0 is a starts-with test; requiring the colon keeps a field whose name only
    // begins with name from matching.
    if (line.rfind(name + ":", 0) == 0) {
      auto v = line.substr(name.size() + 1);
      return v.substr(v.find_first_not_of(" \t"));
    }
  }
  return "";
}

// A SigBlk/SigIgn mask with the C library's reserved signals (32 up to
// SIGRTMIN) cleared: no program can change those, and the environment that
// starts the tests may ignore them.
uint64_t userSignalMask(const std::string& hex) {
  // Bit sig-1 stands for signal sig, e.g. SIGINT (2) is bit 1, which is why the loop below shifts
  // by sig - 1.
  uint64_t mask = std::stoull(hex, nullptr, 16);
  for (int sig = 32; sig < SIGRTMIN; ++sig) mask &= ~(uint64_t{1} << (sig - 1));
  return mask;
}

// Fields after the command name of a /proc/<pid>/stat line: state, ppid,
// pgrp, session...
std::vector<std::string> statFields(const std::string& stat) {
  // The command name may itself contain spaces or parentheses, so parsing starts two characters
  // after the last ')', skipping ") ". fields[0] is then the state, [1] the parent pid, [2] the
  // process group and [3] the session.
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

// True once `pid` is gone or a zombie (its parent, now init, reaps it).
bool waitDead(pid_t pid, std::chrono::milliseconds within) {
  auto end = Clock::now() + within;
  do {
    std::string stat = readFile(fmt::format("/proc/{}/stat", pid));
    // An empty read means /proc no longer has the pid.
    if (stat.empty() || statFields(stat).at(0) == "Z") return true;
    std::this_thread::sleep_for(10ms);
  } while (Clock::now() < end);
  return false;
}

// Children of this process that have ended but were never reaped. Stray live
// children of other tests do not count.
int zombieChildren() {
  int n = 0;
  // Non-process entries of /proc have no stat file with a ')', so they are skipped below.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string stat = readFile(entry.path() / "stat");
    if (stat.find(')') == std::string::npos) continue;
    auto fields = statFields(stat);
    // Only zombies whose parent is this process count.
    if (fields.size() > 1 && fields[0] == "Z" && fields[1] == std::to_string(getpid())) ++n;
  }
  return n;
}

class ProcessTest : public ::testing::Test {
 protected:
  // With SIGPIPE ignored, writing to a child that closed its input fails with EPIPE instead of
  // killing the test binary.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    char tmpl[] = "/tmp/folian-process-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Goes through /bin/sh -c so the cases can use redirection, $$ and $!.
Result<ProcessResult> sh(const std::string& script, const ProcessOptions& options = {}) {
  return runProcess({"/bin/sh", "-c", script}, options);
}

TEST_F(ProcessTest, ExitStatusAndOutput) {
  struct Case {
    const char* script;
    int exitCode;
    int termSignal;
    std::string out;
    std::string err;
  };
  // A signal death reports exitCode -1 with termSignal set, and NUL bytes must survive. The last
  // case writes 1 MiB to stderr before 1 MiB + 1 to stdout, so a runner draining the pipes one
  // after the other would stall.
  const Case cases[] = {
      {"exit 0", 0, 0, "", ""},
      {"exit 3", 3, 0, "", ""},
      {"echo out; echo err >&2; exit 1", 1, 0, "out\n", "err\n"},
      {"printf 'a\\000b'", 0, 0, std::string("a\0b", 3), ""},
      {"kill -TERM $$", -1, SIGTERM, "", ""},
      // Both pipes far beyond their buffers, the later-read one first: no
      // deadlock whichever fills.
      {"head -c 1048576 /dev/zero >&2; head -c 1048577 /dev/zero", 0, 0,
       std::string(1048577, '\0'), std::string(1048576, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = sh(c.script);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exitCode, c.exitCode);
    EXPECT_EQ(r->termSignal, c.termSignal);
    EXPECT_FALSE(r->timedOut);
    // Sizes are compared on their own and contents with EXPECT_TRUE, so a failure reports lengths
    // instead of printing megabytes of data.
    EXPECT_EQ(r->stdoutData.size(), c.out.size());
    EXPECT_TRUE(r->stdoutData == c.out);
    EXPECT_EQ(r->stderrData.size(), c.err.size());
    EXPECT_TRUE(r->stderrData == c.err);
  }
}

TEST_F(ProcessTest, StandardInput) {
  // 1 MiB of varied bytes, more than a pipe holds, so the input has to be written while the output
  // is being read.
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);

  ProcessOptions withBig{.stdinData = big};
  auto echoed = runProcess({"cat"}, withBig);
  ASSERT_TRUE(echoed) << echoed.error().message();
  EXPECT_EQ(echoed->exitCode, 0);
  EXPECT_TRUE(echoed->stdoutData == big) << "round trip of " << big.size() << " bytes, got "
                                          << echoed->stdoutData.size();

  // A child that never reads its input must not make the write fail or hang.
  auto ignored = sh("exit 4", withBig);
  ASSERT_TRUE(ignored) << ignored.error().message();
  EXPECT_EQ(ignored->exitCode, 4);

  // Without input the child reads end of file at once.
  auto none = runProcess({"cat"}, {.timeLimit = 5s});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->timedOut);
  EXPECT_EQ(none->stdoutData, "");
}

// Every failure must return an error with the exact text, and the same argv through startDetached
// must give the same text; startDetached is called without options, so the workDir cases skip it.
TEST_F(ProcessTest, StartFailures) {
  fs::path plain = dir_ / "plain.txt";
  writeFile(plain, "hello\n", fs::perms::owner_read | fs::perms::owner_write);
  fs::path noShebang = dir_ / "garbage";
  writeFile(noShebang, std::string("\x7f\x01\x02garbage", 10), fs::perms::owner_all);

  struct Case {
    std::vector<std::string> argv;
    ProcessOptions options;
    std::string error;
  };
  // Lookup failures begin with "exec:", failures of the exec itself with "fork/exec <path>:", and
  // working-directory failures with "chdir <dir>:", each ending in the lowercase error text.
  const Case cases[] = {
      {{"folian-no-such-program-x"}, {}, R"(exec: "folian-no-such-program-x": executable file not found in $PATH)"},
      {{}, {}, "exec: no command"},
      {{plain.string()}, {}, "fork/exec " + plain.string() + ": permission denied"},
      {{dir_.string()}, {}, "fork/exec " + dir_.string() + ": permission denied"},
      {{(dir_ / "absent").string()}, {}, "fork/exec " + (dir_ / "absent").string() + ": no such file or directory"},
      {{noShebang.string()}, {}, "fork/exec " + noShebang.string() + ": exec format error"},
      {{"/bin/true"}, {.workDir = (dir_ / "gone").string()},
       "chdir " + (dir_ / "gone").string() + ": no such file or directory"},
      {{"/bin/true"}, {.workDir = plain.string()}, "chdir " + plain.string() + ": not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = runProcess(c.argv, c.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    if (!c.argv.empty() && c.options.workDir.empty()) {
      auto d = startDetached(c.argv);
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().message(), c.error);
    }
  }
  // Counted after all cases, so every start that failed must already have reaped any child it
  // made.
  EXPECT_EQ(zombieChildren(), 0) << "a failed start leaves no child behind";
}

// A pipe end leaked into a sibling child started by another thread would keep
// `cat` from ever seeing the end of its input.
TEST_F(ProcessTest, ConcurrentRunsKeepTheirPipesApart) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // 4 threads × 4 runs give the 16 runs expected below, each echoing its own line; a leaked write
  // end keeps cat open until its 10s limit, so that run is not counted.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        std::string input = fmt::format("thread {} run {}\n", t, i);
        auto r = runProcess({"cat"}, {.stdinData = input, .timeLimit = 10s});
        if (r && !r->timedOut && r->stdoutData == input) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 16);
}

TEST_F(ProcessTest, LookPathSearchesAbsoluteEntriesOnly) {
  fs::path tool = dir_ / "folian-tool";
  writeFile(tool, "#!/bin/sh\necho tool \"$@\"\n", fs::perms::owner_all);
  fs::path bin = dir_ / "bin";
  fs::create_directory(bin);
  writeFile(bin / "folian-tool", "#!/bin/sh\necho bin\n", fs::perms::owner_all);

  std::string savedPath = std::getenv("PATH");
  fs::path savedCwd = fs::current_path();
  // dir_ holds a different folian-tool, so which copy's output appears shows whether the search
  // used the current directory.
  fs::current_path(dir_);
  // The empty first entry stands for the current directory, and lookPath refuses a match found
  // there with its own error.
  setenv("PATH", (":/nonexistent:" + bin.string()).c_str(), 1);
  auto viaDot = lookPath("folian-tool");
  // Here the empty entry comes last, so the search finds bin's copy first and returns its absolute
  // path.
  setenv("PATH", ("/nonexistent:" + bin.string() + ":").c_str(), 1);
  auto found = lookPath("folian-tool");
  // runProcess searches PATH the same way, so bin's copy runs; a name containing a slash is not
  // searched and runs dir_'s copy.
  auto run = runProcess({"folian-tool", "x"});
  auto runDirect = runProcess({"./folian-tool", "y"});
  // PATH and the directory are restored before any ASSERT below can end the test early.
  setenv("PATH", savedPath.c_str(), 1);
  fs::current_path(savedCwd);

  ASSERT_FALSE(viaDot);
  EXPECT_EQ(viaDot.error().message(),
            R"(exec: "folian-tool": cannot run executable found relative to current directory)");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, (bin / "folian-tool").string());
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->stdoutData, "bin\n");
  ASSERT_TRUE(runDirect) << runDirect.error().message();
  EXPECT_EQ(runDirect->stdoutData, "tool y\n");
}

TEST_F(ProcessTest, TimeLimitKillsTheWholeGroup) {
  auto start = Clock::now();
  // sleep 30 under a 200ms limit is killed with SIGKILL and reported as exitCode -1 with timedOut
  // set; the 10s bound shows the call did not wait out the sleep.
  auto r = runProcess({"sleep", "30"}, {.timeLimit = 200ms});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->termSignal, SIGKILL);
  EXPECT_EQ(r->exitCode, -1);
  EXPECT_LT(Clock::now() - start, 10s);

  // The shell's own child holds the output pipe too; it must die with it.
  start = Clock::now();
  // $! prints the background sleep's pid before the shell waits, so the test can check afterwards
  // that the time-limit kill reached it as well.
  r = sh("sleep 30 & echo $!; wait", {.timeLimit = 200ms});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->timedOut);
  EXPECT_LT(Clock::now() - start, 10s);
  pid_t grandchild = std::atoi(r->stdoutData.c_str());
  ASSERT_GT(grandchild, 0) << r->stdoutData;
  EXPECT_TRUE(waitDead(grandchild, 10s));

  // A child that ends in time is not marked.
  r = sh("exit 2", {.timeLimit = 5s});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->exitCode, 2);
}

TEST_F(ProcessTest, BackgroundProcessHoldingOutputDoesNotHoldTheCall) {
  // The shell leaves a process behind that keeps its output pipe open: one
  // silent, one writing without pause.
  for (const char* script : {"echo hi; sleep 30 & echo $! >&2", "echo hi; yes & echo $! >&2"}) {
    SCOPED_TRACE(script);
    auto start = Clock::now();
    auto r = sh(script);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(r->exitCode, 0);
    EXPECT_EQ(r->stdoutData.substr(0, 3), "hi\n");
    pid_t background = std::atoi(r->stderrData.c_str());
    ASSERT_GT(background, 0);
    kill(background, SIGKILL);
  }
}

TEST_F(ProcessTest, EnvironmentAndWorkDir) {
  setenv("FOLIAN_PROCESS_TEST_VAR", "old", 1);
  // A repeated name takes its last value and appears once in the child, an extraEnv entry
  // overrides an inherited variable such as HOME, and a value may itself contain "=".
  ProcessOptions options{.extraEnv = {"FOLIAN_PROCESS_TEST_VAR=mid", "HOME=" + dir_.string(),
                                      "FOLIAN_PROCESS_TEST_VAR=new", "FOLIAN_PROCESS_TEST_NEW=x=y"},
                         .workDir = dir_.string()};
  auto r = runProcess({"env"}, options);
  // Unset right after the run so the variable doesn't reach later tests.
  unsetenv("FOLIAN_PROCESS_TEST_VAR");
  ASSERT_TRUE(r) << r.error().message();
  std::istringstream lines(r->stdoutData);
  int varCount = 0;
  std::string value, home, added;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("FOLIAN_PROCESS_TEST_VAR=", 0) == 0) {
      ++varCount;
      value = line;
    }
    if (line.rfind("HOME=", 0) == 0) home = line;
    if (line.rfind("FOLIAN_PROCESS_TEST_NEW=", 0) == 0) added = line;
  }
  EXPECT_EQ(varCount, 1);
  EXPECT_EQ(value, "FOLIAN_PROCESS_TEST_VAR=new");
  EXPECT_EQ(home, "HOME=" + dir_.string());
  EXPECT_EQ(added, "FOLIAN_PROCESS_TEST_NEW=x=y");

  auto pwd = runProcess({"pwd"}, options);
  ASSERT_TRUE(pwd);
  // The expected text is dir_ with symlinks resolved.
  EXPECT_EQ(pwd->stdoutData, fs::canonical(dir_).string() + "\n");
}

TEST_F(ProcessTest, DescriptorsOpenedWithoutCloexecStayBehind) {
  int leaky = open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  // At least 3, so it is not one of the standard descriptors the child receives anyway.
  ASSERT_GE(leaky, 3);
  auto r = runProcess({"readlink", fmt::format("/proc/self/fd/{}", leaky)});
  auto sanity = runProcess({"readlink", "/proc/self/fd/1"});
  close(leaky);
  ASSERT_TRUE(r) << r.error().message();
  // readlink must fail on that descriptor number in the child, while the sanity run shows that
  // descriptor 1 still resolves.
  EXPECT_NE(r->exitCode, 0) << "descriptor reached the child: " << r->stdoutData;
  ASSERT_TRUE(sanity);
  EXPECT_EQ(sanity->exitCode, 0);
}

TEST_F(ProcessTest, ChildStartsWithCleanSignalsInItsOwnGroup) {
  // The program blocks SIGINT/SIGTERM in every thread and ignores SIGPIPE.
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  // The mask is set on the calling thread just before the runs, and the checks show the child does
  // not start with it; the saved mask is put back right after.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved), 0);
  auto status = runProcess({"cat", "/proc/self/status"});
  auto stat = runProcess({"cat", "/proc/self/stat"});
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(userSignalMask(statusField(status->stdoutData, "SigBlk")), 0u);
  EXPECT_EQ(userSignalMask(statusField(status->stdoutData, "SigIgn")), 0u);
  ASSERT_TRUE(stat) << stat.error().message();
  auto fields = statFields(stat->stdoutData);
  // The stat text begins with the pid, which atoi reads; a process group equal to the pid means
  // the child leads its own group.
  pid_t pid = std::atoi(stat->stdoutData.c_str());
  EXPECT_EQ(fields.at(2), std::to_string(pid)) << "process group";
}

// Starts argv detached with its inherited standard output going to `out`
// (the way a detached program's output reaches our terminal), and waits until
// that file holds `endMarker`. Our own standard input is meanwhile a file, so
// that a detached program inheriting it would show.
std::string detachedOutput(const std::vector<std::string>& argv, const fs::path& out,
                           const std::string& endMarker) {
  // Standard input and output are redirected for the whole process, so the redirection lasts only
  // for the startDetached call and both are restored right after.
  int savedOut = dup(STDOUT_FILENO);
  int savedIn = dup(STDIN_FILENO);
  int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDIN_FILENO);
  close(fd);
  auto st = startDetached(argv);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedIn, STDIN_FILENO);
  close(savedOut);
  close(savedIn);
  EXPECT_TRUE(st) << st.error().message();
  std::string text;
  auto end = Clock::now() + 3s;
  // Polls every 10ms for up to 3s and returns whatever the file holds, with or without the marker.
  while ((text = readFile(out)).find(endMarker) == std::string::npos && Clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  return text;
}

TEST_F(ProcessTest, StartDetachedRunsInItsOwnSessionWithCleanSignals) {
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved), 0);
  // stat is printed before status, so once the status field appears both files have been copied.
  std::string proc = detachedOutput({"cat", "/proc/self/stat", "/proc/self/status"},
                                    dir_ / "proc", "nonvoluntary_ctxt_switches");
  // The caller's stdin is the output file here, so the answer "/dev/null" shows the detached
  // program did not inherit it.
  std::string in = detachedOutput({"readlink", "/proc/self/fd/0"}, dir_ / "stdin", "\n");
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  pid_t pid = std::atoi(proc.c_str());
  ASSERT_GT(pid, 0) << proc;
  auto fields = statFields(proc.substr(0, proc.find('\n')));
  // fields[1] is the parent pid; fields[3], the session, must equal the program's own pid, making
  // it a session leader.
  EXPECT_NE(fields.at(1), std::to_string(getpid())) << "not our child";
  EXPECT_EQ(fields.at(3), std::to_string(pid)) << "a session of its own";
  EXPECT_EQ(userSignalMask(statusField(proc, "SigBlk")), 0u);
  EXPECT_EQ(userSignalMask(statusField(proc, "SigIgn")), 0u);
  EXPECT_EQ(in, "/dev/null\n");
}

TEST_F(ProcessTest, StartDetachedReturnsAtOnceAndLeavesNoZombie) {
  // The program is still sleeping when the call returns: it did not wait.
  const fs::path marker = dir_ / "done";
  // "$0" is the marker path, passed after the script; the 2s sleep keeps the marker absent when
  // the call returns.
  auto st = startDetached({"sh", "-c", "sleep 2; touch \"$0\"", marker.string()});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_FALSE(fs::exists(marker));
  const auto end = Clock::now() + 30s;
  while (!fs::exists(marker) && Clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(marker));
  // A short pause so that any process which ended along with the program has become a zombie
  // before the count.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(zombieChildren(), 0);
}

}  // namespace
}  // namespace folian
