// Runs the built program as a child process: options, exit statuses, opening
// the browser and the signal handling.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_info.h"
#include "cli/usage.h"
#include "support/test_support.h"

namespace folian::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the program is built with sanitizers and the machine is shared.
constexpr auto kPatience = 30s;

// Reads a whole file as bytes; a file that cannot be opened yields an empty string, so out() and
// err() read as empty before the child has written anything.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test gets its own temporary tree: home becomes the child's HOME, work its working
// directory, bin holds the recording xdg-open script and empty serves as a PATH with no programs.
// pid_ holds the child from start() until a wait reaps it, and TearDown kills whatever is still
// unreaped.
class CliBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "folian-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    for (const char* sub : {"home", "work", "bin", "empty"}) fs::create_directory(root_ / sub);
    opened_ = root_ / "opened";
    // Stand-in browser opener: records its argument (atomically, so a reader
    // never sees half of it).
    const fs::path opener = root_ / "bin" / "xdg-open";
    // Because the script renames its .tmp file into place, waitOpened can take the mere existence
    // of the opened file to mean the URL is complete.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened_.string()
                          << ".tmp' && mv '" << opened_.string() << ".tmp' '"
                          << opened_.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
  }

  // SIGKILL cannot be caught, so a child left running by a failed assertion is stopped and reaped
  // before its output files are deleted.
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Starts the program; `withOpener` puts the stand-in first on PATH,
  // otherwise PATH holds no opener at all.
  void start(const std::vector<std::string>& args, bool withOpener = true) {
    // The child sees only this environment plus the sanitizer options below, so the user's real
    // HOME and PATH never reach the program.
    std::vector<std::string> env = {
        "HOME=" + (root_ / "home").string(),
        "PATH=" + (withOpener ? (root_ / "bin").string() + ":/usr/bin:/bin"
                              : (root_ / "empty").string()),
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    // The child changes into work before execve, which does no PATH search, so a relative
    // FOLIAN_BINARY would be resolved inside work.
    std::vector<std::string> argv = {FOLIAN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());

    // Pointer arrays and path strings are prepared before fork so the child of a possibly
    // multi-threaded process only makes system calls up to execve; the pointers stay valid because
    // argv and env are not touched afterwards.
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const std::string out = (root_ / "stdout").string(), err = (root_ / "stderr").string();
    const std::string cwd = (root_ / "work").string();

    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // The blocked-signal mask survives fork and execve; clearing it lets the SIGINT, SIGTERM and
      // SIGSTOP the tests send reach the program.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      int in = ::open("/dev/null", O_RDONLY);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Status 126 marks a failed redirection or chdir, and 127 below a failed execve, so a setup
      // failure shows as its own exit status.
      if (in < 0 || o < 0 || e < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execve(cargv[0], cargv.data(), cenv.data());
      ::_exit(127);
    }
  }

  // The exit status, or nullopt when the program was still running after `limit`.
  std::optional<int> waitExit(std::chrono::milliseconds limit = kPatience) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Marking the child reaped keeps TearDown from killing a process ID that may since have
        // been reused.
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        // Death by a signal is reported shell-style as 128 plus the signal number, e.g. 137 for
        // SIGKILL (9), which cannot be mistaken for the program's own 0, 1 or 2.
        return 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }

  // Waits until `ready` holds; false on timeout or when the program ended.
  template <class Pred>
  bool waitFor(Pred ready) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      // Ended already? (Left unreaped for waitExit.)
      siginfo_t info{};
      // WNOWAIT looks at an exit without reaping so waitExit can still collect the status; info
      // starts zeroed because with WNOHANG waitid returns 0 and leaves si_pid 0 when nothing has
      // happened.
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The URL the stand-in opener received, once the program is serving.
  std::string waitOpened() {
    // Empty on timeout or early exit; portOf then gives -1, which the callers' ASSERT_GT reports
    // together with stderr.
    if (!waitFor([&] { return fs::exists(opened_); })) return "";
    return readFile(opened_);
  }

  std::string out() const { return readFile(root_ / "stdout"); }
  std::string err() const { return readFile(root_ / "stderr"); }

  fs::path root_;
  fs::path opened_;
  pid_t pid_ = -1;
};

int portOf(const std::string& url) {
  std::smatch m;
  if (!std::regex_match(url, m, std::regex(R"(http://localhost:(\d+))"))) return -1;
  return std::stoi(m[1]);
}


// Three spellings of the version flag, mixed with file names and other flags, each print only the
// version line and exit 0.
TEST_F(CliBinaryTest, VersionWinsOverEverythingElse) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-version"},
                                               {"--version", "a.md", "b.md"},
                                               {"-port", "1", "-version=true", "x"}}) {
    start(args);
    EXPECT_EQ(waitExit(), 0);
    EXPECT_EQ(out(), std::string("folian ") + build::kVersion + " (commit " + build::kCommit +
                         ", built " + build::kBuildTime + ")\n");
    EXPECT_EQ(err(), "");
  }
  EXPECT_FALSE(fs::exists(opened_));
  EXPECT_TRUE(std::regex_match(build::kBuildTime,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

// Help goes to stderr with status 0; an unknown flag or a bad or missing flag value exits 2 with
// the parser's message before usage; a file name followed by more arguments gets 1 and bare usage,
// like two file names.
TEST_F(CliBinaryTest, RejectedCommandLines) {
  const std::string usage = std::string(usageText()) + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"-h"}, 0, usage},
      {{"--help", "a.md"}, 0, usage},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"-port=abc"}, 2, "invalid value \"abc\" for flag -port: parse error\n" + usage},
      {{"-port"}, 2, "flag needs an argument: -port\n" + usage},
      {{"a.md", "-port", "9000"}, 1, usage},
      {{"a.md", "b.md"}, 1, usage},
  };
  // start() reopens stdout and stderr with O_TRUNC, so each case compares only its own output.
  for (const Case& c : cases) {
    start(c.args);
    EXPECT_EQ(waitExit(), c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out(), "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(err(), c.err) << ::testing::PrintToString(c.args);
  }
  EXPECT_FALSE(fs::exists(opened_));
}

// For SIGINT and SIGTERM in turn: -port 0 lets the program pick a port, the URL given to the
// opener reveals it, and one signal must end the run with status 0, a stdout notice naming the
// signal and no forced-exit text on stderr.
TEST_F(CliBinaryTest, OpensTheBrowserAndStopsOnOneSignal) {
  struct Case {
    int sig;
    const char* name;
  };
  for (const Case& c : {Case{SIGINT, "interrupt"}, Case{SIGTERM, "terminated"}}) {
    // Removing the previous run's file makes waitOpened wait for this run's URL.
    fs::remove(opened_);
    start({"-port", "0"});
    const std::string url = waitOpened();
    const int port = portOf(url);
    ASSERT_GT(port, 0) << "opened: " << url << "\nstderr: " << err();
    EXPECT_TRUE(folian::testing::portAccepts(port));

    ASSERT_EQ(::kill(pid_, c.sig), 0);
    EXPECT_EQ(waitExit(), 0) << err();
    EXPECT_NE(out().find(std::string("\n") + c.name + " 수신 — 종료합니다\n"), std::string::npos)
        << out();
    EXPECT_EQ(err().find("강제 종료"), std::string::npos) << err();
  }
}

// Two signals that are both pending when the program wakes up (the second one
// arrives while the first is being handled) force the exit.
TEST_F(CliBinaryTest, SecondSignalForcesExit) {
  start({"-port", "0"});
  ASSERT_GT(portOf(waitOpened()), 0) << err();

  ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
  // Wait until it has really stopped, so that both signals are pending together.
  int status = 0;
  ASSERT_EQ(::waitpid(pid_, &status, WUNTRACED), pid_);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(::kill(pid_, SIGINT), 0);
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ASSERT_EQ(::kill(pid_, SIGCONT), 0);

  // Status 1, instead of the 0 that one signal gives, is what marks the forced exit.
  EXPECT_EQ(waitExit(), 1);
  EXPECT_NE(out().find(" 수신 — 종료합니다\n"), std::string::npos) << out();
  EXPECT_NE(err().find("강제 종료\n"), std::string::npos) << err();
}

// With PATH set to an empty directory the opener cannot be found; the failure is reported on
// stderr while serving continues and SIGINT still ends the run normally.
TEST_F(CliBinaryTest, MissingOpenerIsReportedAndServingGoesOn) {
  start({"-port", "0"}, /*withOpener=*/false);
  const std::string expected =
      "failed to open browser: exec: \"xdg-open\": executable file not found in $PATH\n";
  ASSERT_TRUE(waitFor([&] { return err().find(expected) != std::string::npos; })) << err();
  // Still serving.
  EXPECT_EQ(waitExit(300ms), std::nullopt);

  ASSERT_EQ(::kill(pid_, SIGINT), 0);
  EXPECT_EQ(waitExit(), 0) << err();
  EXPECT_NE(out().find("\ninterrupt 수신 — 종료합니다\n"), std::string::npos) << out();
}

}  // namespace
}  // namespace folian::cli
