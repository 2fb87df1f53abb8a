#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/gofmt.h"

namespace folian {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still collected after the child has exited, for a
// background process of its that keeps the pipes open.
constexpr std::chrono::milliseconds kDrainAfterExit{250};

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(sysError("pipe", errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// What a child writes on the error pipe when it cannot reach exec.
enum class ChildStage : int { exec, chdir };

struct ChildFailure {
  ChildStage stage;
  int err;
};

// Everything the child needs, built before fork: after fork only
// async-signal-safe calls are allowed (other threads may hold malloc's lock).
struct ExecPlan {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argvPtrs;
  std::vector<char*> envPtrs;
  int maxFd = 1024;  // for marking inherited descriptors without close_range
};

std::string_view envName(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The parent's environment with `extra` entries replacing same-named ones;
// among duplicates the last wins.
std::vector<std::string> mergedEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> overridden;
  std::vector<const std::string*> extras;
  for (auto it = extra.rbegin(); it != extra.rend(); ++it) {
    if (overridden.insert(envName(*it)).second) extras.push_back(&*it);
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!overridden.contains(envName(entry))) out.emplace_back(entry);
  }
  for (auto it = extras.rbegin(); it != extras.rend(); ++it) out.push_back(**it);
  return out;
}

bool isExecutable(const std::string& path, int* err) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *err = EISDIR;
    return false;
  }
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

Result<ExecPlan> prepareExec(const std::vector<std::string>& argv,
                             const std::vector<std::string>& extraEnv) {
  if (argv.empty() || argv[0].empty()) return fail(Error("exec: no command"));
  ExecPlan plan;
  if (argv[0].find('/') == std::string::npos) {
    auto found = lookPath(argv[0]);
    if (!found) return fail(found.error());
    plan.path = std::move(*found);
  } else {
    plan.path = argv[0];
  }
  plan.args = argv;
  plan.env = mergedEnv(extraEnv);
  auto hasNul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (hasNul(plan.path) || std::ranges::any_of(plan.args, hasNul) ||
      std::ranges::any_of(plan.env, hasNul)) {
    return fail(pathError("fork/exec", plan.path, EINVAL));
  }
  for (auto& a : plan.args) plan.argvPtrs.push_back(a.data());
  plan.argvPtrs.push_back(nullptr);
  for (auto& e : plan.env) plan.envPtrs.push_back(e.data());
  plan.envPtrs.push_back(nullptr);
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    plan.maxFd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 65536));
  }
  return plan;
}

Error startError(const ExecPlan& plan, const std::string& workDir, ChildFailure f) {
  if (f.stage == ChildStage::chdir) return pathError("chdir", workDir, f.err);
  return pathError("fork/exec", plan.path, f.err);
}

// ---- Child side: async-signal-safe calls only. ----

[[noreturn]] void childFail(int errFd, ChildStage stage, int err) {
  ChildFailure f{stage, err};
  ssize_t n;
  do {
    n = ::write(errFd, &f, sizeof f);
  } while (n < 0 && errno == EINTR);
  _exit(127);
}

void resetSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &sa, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Moves *fd above the standard descriptors so that installing 0..2 cannot
// overwrite it (when the parent runs with one of them closed).
bool liftFd(int* fd) {
  if (*fd < 0 || *fd > 2) return true;
  int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  *fd = moved;
  return true;
}

// Descriptors opened elsewhere in the program without O_CLOEXEC (a listening
// socket, say) must not live on in the child: a long-lived child would keep
// them, and the port, after we exit.
void closeInheritedOnExec(int maxFd) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  for (int fd = 3; fd < maxFd; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Installs `fds[i]` as descriptor i (skipping -1 entries) and execs.
[[noreturn]] void childExec(int errFd, const ExecPlan& plan, int (&fds)[3], const char* workDir) {
  if (!liftFd(&errFd)) childFail(errFd, ChildStage::exec, errno);
  for (int& fd : fds) {
    if (!liftFd(&fd)) childFail(errFd, ChildStage::exec, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (fds[i] >= 0 && dup2(fds[i], i) < 0) childFail(errFd, ChildStage::exec, errno);
  }
  closeInheritedOnExec(plan.maxFd);
  if (workDir != nullptr && chdir(workDir) != 0) childFail(errFd, ChildStage::chdir, errno);
  execve(plan.path.c_str(), plan.argvPtrs.data(), plan.envPtrs.data());
  childFail(errFd, ChildStage::exec, errno);
}

// ---- Parent side. ----

// Waits for the error pipe to close (exec succeeded) or to carry a failure.
std::optional<ChildFailure> readChildFailure(int fd) {
  ChildFailure f;
  std::size_t got = 0;
  while (got < sizeof f) {
    ssize_t n = ::read(fd, reinterpret_cast<char*>(&f) + got, sizeof f - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof f) return std::nullopt;
  return f;
}

// The wait status; none when it cannot be had (SIGCHLD ignored: the kernel
// reaps by itself).
std::optional<int> waitChild(pid_t pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::nullopt;
  }
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what is available, up to a bound so that a writer that never pauses
// cannot keep the loop from its deadlines; false once the pipe is at end of
// file or broken.
bool drainInto(int fd, std::string& out) {
  char buf[65536];
  for (int reads = 0; reads < 16; ++reads) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

int pollTimeout(Clock::time_point now, std::optional<Clock::time_point> until) {
  if (!until) return -1;
  if (*until <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

// Feeds stdin, collects stdout/stderr and watches the child until it has
// exited and its output is in; kills the process group at the time limit.
// Always reaps the child.
void superviseChild(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err, std::string_view input,
                    std::optional<std::chrono::milliseconds> timeLimit, ProcessResult& result) {
  UniqueFd pidFd(openPidFd(pid));
  for (const UniqueFd* fd : {&in, &out, &err}) {
    if (fd->valid()) setNonBlocking(fd->get());
  }
  std::optional<Clock::time_point> deadline;
  if (timeLimit) deadline = Clock::now() + *timeLimit;
  std::optional<Clock::time_point> drainUntil;
  std::size_t written = 0;
  std::optional<int> status;
  bool exited = false;

  for (;;) {
    if (!exited) {
      int st = 0;
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid || (r < 0 && errno == ECHILD)) {
        if (r == pid) status = st;
        exited = true;
        drainUntil = Clock::now() + kDrainAfterExit;
        in.reset();
      }
    }
    auto now = Clock::now();
    if (exited && ((!out.valid() && !err.valid()) || now >= *drainUntil)) break;
    if (!exited && deadline && now >= *deadline && !result.timedOut) {
      // The group reaches the child's own children; the direct kill covers a
      // child that has not yet been moved into its group.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      result.timedOut = true;
    }

    pollfd fds[4];
    nfds_t n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (out.valid()) fds[outIdx = static_cast<int>(n++)] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[errIdx = static_cast<int>(n++)] = {err.get(), POLLIN, 0};
    if (in.valid()) fds[inIdx = static_cast<int>(n++)] = {in.get(), POLLOUT, 0};
    if (!exited && pidFd.valid()) fds[n++] = {pidFd.get(), POLLIN, 0};

    std::optional<Clock::time_point> wakeAt;
    if (exited) {
      wakeAt = drainUntil;
    } else {
      if (deadline && !result.timedOut) wakeAt = deadline;
      // Without a pidfd the child's exit is noticed by polling waitpid.
      if (!pidFd.valid()) {
        auto tick = now + std::chrono::milliseconds(10);
        wakeAt = wakeAt ? std::min(*wakeAt, tick) : tick;
      }
    }
    int ready = poll(fds, n, pollTimeout(now, wakeAt));
    if (ready < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (!exited) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        status = waitChild(pid);
        exited = true;
      }
      break;
    }
    auto readable = [&](int idx) {
      return idx >= 0 && (fds[idx].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    };
    if (readable(outIdx) && !drainInto(out.get(), result.stdoutData)) out.reset();
    if (readable(errIdx) && !drainInto(err.get(), result.stderrData)) err.reset();
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      while (written < input.size()) {
        std::size_t chunk = std::min<std::size_t>(input.size() - written, 65536);
        ssize_t w = ::write(in.get(), input.data() + written, chunk);
        if (w > 0) {
          written += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
          continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          break;
        } else {
          // EPIPE: the child stopped reading; what it read is its business.
          written = input.size();
        }
      }
      if (written >= input.size()) in.reset();
    }
  }

  if (!status) return;
  if (WIFEXITED(*status)) {
    result.exitCode = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    result.termSignal = WTERMSIG(*status);
  }
}

}  // namespace

Result<std::string> lookPath(const std::string& file) {
  int err = 0;
  if (file.find('/') != std::string::npos) {
    if (isExecutable(file, &err)) return file;
    return fail(errorf("exec: {}: {}", goQuote(file), errnoText(err)));
  }
  const char* pathEnv = std::getenv("PATH");
  std::string_view dirs = pathEnv != nullptr ? pathEnv : "";
  while (!file.empty() && !dirs.empty()) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    if (dir.empty()) dir = ".";
    std::string candidate = std::string(dir) + "/" + file;
    if (!isExecutable(candidate, &err)) continue;
    if (candidate[0] != '/') {
      // A program picked up from the current directory is refused, as it
      // could be planted there by whoever controls that directory.
      return fail(errorf("exec: {}: cannot run executable found relative to current directory",
                         goQuote(file)));
    }
    return candidate;
  }
  return fail(errorf("exec: {}: executable file not found in $PATH", goQuote(file)));
}

Result<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                 const ProcessOptions& options) {
  auto plan = prepareExec(argv, options.extraEnv);
  if (!plan) return fail(plan.error());
  if (!options.workDir.empty()) {
    struct stat st;
    if (stat(options.workDir.c_str(), &st) != 0) {
      return fail(pathError("chdir", options.workDir, errno));
    }
  }

  auto errPipe = makePipe();
  if (!errPipe) return fail(errPipe.error());
  auto outPipe = makePipe();
  if (!outPipe) return fail(outPipe.error());
  auto errOutPipe = makePipe();
  if (!errOutPipe) return fail(errOutPipe.error());
  UniqueFd childIn;
  UniqueFd parentIn;
  if (options.stdinData) {
    auto inPipe = makePipe();
    if (!inPipe) return fail(inPipe.error());
    childIn = std::move(inPipe->read);
    parentIn = std::move(inPipe->write);
  } else {
    childIn.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!childIn.valid()) return fail(pathError("open", "/dev/null", errno));
  }
  const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();

  pid_t pid = fork();
  if (pid < 0) return fail(pathError("fork/exec", plan->path, errno));
  if (pid == 0) {
    resetSignals();
    // Its own group, so that a kill at the time limit reaches its children.
    setpgid(0, 0);
    int fds[3] = {childIn.get(), outPipe->write.get(), errOutPipe->write.get()};
    childExec(errPipe->write.get(), *plan, fds, workDir);
  }
  // Also from this side: the group must exist before any kill(-pid).
  setpgid(pid, pid);
  errPipe->write.reset();
  childIn.reset();
  outPipe->write.reset();
  errOutPipe->write.reset();

  if (auto failure = readChildFailure(errPipe->read.get())) {
    waitChild(pid);
    return fail(startError(*plan, options.workDir, *failure));
  }

  ProcessResult result;
  std::string_view input = options.stdinData ? std::string_view(*options.stdinData) : "";
  superviseChild(pid, std::move(parentIn), std::move(outPipe->read), std::move(errOutPipe->read),
                 input, options.timeLimit, result);
  return result;
}

Status startDetached(const std::vector<std::string>& argv) {
  auto plan = prepareExec(argv, {});
  if (!plan) return fail(plan.error());
  UniqueFd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devNull.valid()) return fail(pathError("open", "/dev/null", errno));
  auto errPipe = makePipe();
  if (!errPipe) return fail(errPipe.error());

  pid_t pid = fork();
  if (pid < 0) return fail(pathError("fork/exec", plan->path, errno));
  if (pid == 0) {
    // The intermediate child exits at once; the program becomes an orphan
    // that init reaps, and the error pipe travels on to it.
    pid_t grandchild = fork();
    if (grandchild < 0) childFail(errPipe->write.get(), ChildStage::exec, errno);
    if (grandchild > 0) _exit(0);
    resetSignals();
    setsid();
    int fds[3] = {devNull.get(), -1, -1};
    childExec(errPipe->write.get(), *plan, fds, nullptr);
  }
  errPipe->write.reset();
  waitChild(pid);
  if (auto failure = readChildFailure(errPipe->read.get())) {
    return fail(startError(*plan, "", *failure));
  }
  return {};
}

}  // namespace folian
