// Runs a libFuzzer-style target without libFuzzer: every file named on the
// command line (directories: every file in them), then -iterations=N inputs
// made by mutating a small pool, through the target's LLVMFuzzerCustomMutator
// when it has one, else by flipping and inserting random bytes. There is no
// coverage feedback, so the target's mutator carries the search.
//
//   driver [-iterations=N] [-seed=S] [-max_len=L] [-timeout=SECONDS] [-artifact=PATH]
//          [file or dir ...]
//
// When an input makes the target abort, a sanitizer report or run longer than
// the timeout (default 10 s), the input is written to PATH (default
// ./fuzz-crash.bin); pass that file to rerun it.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::string artifactPath = "fuzz-crash.bin";
const Bytes* current = nullptr;

// Runs from a signal handler or the sanitizer's death path: system calls only.
void saveCurrent() {
  static bool saved = false;
  if (!current || saved) return;
  saved = true;
  const int fd = open(artifactPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < current->size()) {
    const ssize_t n = write(fd, current->data() + done, current->size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  const char msg[] = "standalone driver: the failing input is in the -artifact file\n";
  (void)!write(2, msg, sizeof msg - 1);
}

void onFatalSignal(int sig) {
  if (sig == SIGALRM) {
    const char msg[] = "standalone driver: input timed out\n";
    (void)!write(2, msg, sizeof msg - 1);
    sig = SIGABRT;
  }
  saveCurrent();
  signal(sig, SIG_DFL);
  raise(sig);
}

unsigned timeoutSeconds = 10;

void run(const Bytes& input) {
  current = &input;
  // A copy of exactly the input's size lets ASan see reads past its end.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size() ? input.size() : 1]);
  if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
  alarm(timeoutSeconds);
  LLVMFuzzerTestOneInput(copy.get(), input.size());
  alarm(0);
  current = nullptr;
}

bool readFile(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

void collect(const std::string& path, std::vector<std::string>& files) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  DIR* d = opendir(path.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') collect(path + "/" + e->d_name, files);
  }
  closedir(d);
}

void mutate(Bytes& data, std::size_t maxLen, std::uint64_t& rng) {
  if (LLVMFuzzerCustomMutator) {
    const std::size_t size = data.size();
    data.resize(maxLen);
    data.resize(LLVMFuzzerCustomMutator(data.data(), size, maxLen, static_cast<unsigned>(splitmix(rng))));
    return;
  }
  const std::size_t rounds = 1 + splitmix(rng) % 4;
  for (std::size_t i = 0; i < rounds; ++i) {
    const std::uint64_t v = splitmix(rng);
    if (data.empty() || v % 2 == 0) {
      if (data.size() < maxLen) data.insert(data.begin() + (data.empty() ? 0 : v % data.size()), v >> 32);
    } else {
      data[(v >> 8) % data.size()] ^= static_cast<std::uint8_t>(1u << (v % 8));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t iterations = 10000, seed = 1;
  std::size_t maxLen = 4096;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-iterations=", 0) == 0) {
      iterations = std::strtoull(arg.c_str() + 12, nullptr, 10);
    } else if (arg.rfind("-seed=", 0) == 0) {
      seed = std::strtoull(arg.c_str() + 6, nullptr, 10);
    } else if (arg.rfind("-timeout=", 0) == 0) {
      timeoutSeconds = static_cast<unsigned>(std::strtoul(arg.c_str() + 9, nullptr, 10));
    } else if (arg.rfind("-artifact=", 0) == 0) {
      artifactPath = arg.substr(10);
    } else if (arg.rfind("-max_len=", 0) == 0) {
      maxLen = std::strtoull(arg.c_str() + 9, nullptr, 10);
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "unknown flag %s\n", arg.c_str());
      return 2;
    } else {
      collect(arg, files);
    }
  }

  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(saveCurrent);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGALRM}) signal(sig, onFatalSignal);

  std::vector<Bytes> pool{Bytes{}};
  for (const auto& f : files) {
    Bytes data;
    if (!readFile(f, data)) {
      std::fprintf(stderr, "cannot read %s\n", f.c_str());
      return 2;
    }
    std::fprintf(stderr, "running %s\n", f.c_str());
    run(data);
    pool.push_back(std::move(data));
  }

  std::uint64_t rng = seed;
  for (std::uint64_t it = 0; it < iterations; ++it) {
    // Inputs grow through stacked mutations, so keep a few around.
    Bytes input = pool[splitmix(rng) % pool.size()];
    mutate(input, maxLen, rng);
    run(input);
    if (pool.size() < 64) {
      pool.push_back(std::move(input));
    } else if (splitmix(rng) % 4 == 0) {
      pool[1 + splitmix(rng) % (pool.size() - 1)] = std::move(input);
    }
  }
  std::fprintf(stderr, "ok: %zu files, %llu generated inputs (seed %llu)\n", files.size(),
               static_cast<unsigned long long>(iterations), static_cast<unsigned long long>(seed));
  return 0;
}
