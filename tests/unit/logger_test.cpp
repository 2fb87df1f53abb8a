/*
 * Tests Logger from logging/logger.h through a fixture that replaces every outside effect with a
 * fake. Console output and error text collect in strings, environment lookups come from a map and
 * are counted, and the clock and working directory are fields a test can change at any time. The
 * fixture pins TZ to UTC, makes a temp directory whose "logs" folder is the default LOG_DIR, and
 * restores TZ and removes the folder afterwards. Tests cover parsing of DEBUG_MODE and LOG_LEVEL,
 * lazy environment reads, session directories and file layout, console truncation, age-based
 * cleanup, and line integrity under concurrent logging.
 */
#include "logging/logger.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace folian::logging {
namespace {

namespace fs = std::filesystem;
using timefmt::TimePoint;

// 2026-03-04 05:06:07.089 in UTC, the zone the fixture pins.
const TimePoint kNow = timefmt::Clock::from_time_t(1772600767) + std::chrono::milliseconds(89);
// The 60-character rule the log file places after the session header and before the footer.
const std::string kRule(60, '=');

// Opens in binary mode so file contents are compared byte for byte.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class LoggerTest : public ::testing::Test {
 protected:
  // TZ is set and tzset called before any logger exists, so local-time formatting in the logger
  // shows UTC. The previous value is saved so TearDown can restore or unset it.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) savedTZ_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable buffer; the std::string's
    // data() provides one.
    std::string tmpl = (fs::temp_directory_path() / "logger-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
    logDir_ = tmp_ / "logs";
    env_["LOG_DIR"] = logDir_.string();
    // SetUp does not create this folder; relative LOG_DIR values resolve against it.
    cwd_ = (tmp_ / "cwd").string();
  }
  void TearDown() override {
    fs::remove_all(tmp_);
    if (savedTZ_) {
      ::setenv("TZ", savedTZ_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // Every dependency captures the fixture, so changing env_, now_ or cwd_ after creation changes
  // what the logger sees. getenv returns "" for unset names and counts each call in envReads_. The
  // fixture must outlive the logger, because the lambdas hold this.
  std::unique_ptr<Logger> makeLogger() {
    Logger::Deps deps;
    deps.out = [this](std::string_view s) { out_ += s; };
    deps.err = [this](std::string_view s) { err_ += s; };
    deps.getenv = [this](const char* name) {
      ++envReads_;
      auto it = env_.find(name);
      return it == env_.end() ? std::string() : it->second;
    };
    deps.now = [this] { return now_; };
    deps.workingDir = [this] { return cwd_; };
    return std::make_unique<Logger>(std::move(deps));
  }

  // Path of the log file of the session `logger` has open.
  static fs::path logFileOf(const Logger& logger) {
    // The name stamp is the start time kNow formats to, so this path only matches sessions started
    // while now_ equals kNow.
    return fs::path(logger.sessionDir()) / ("20260304-050607_" + logger.sessionID() + ".log");
  }

  // Writes a small file modified `ageDays` before kNow.
  void plant(const fs::path& path, int ageDays) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "old";
    // The timestamp is taken relative to the fake clock, not the real one, so cleanup judges age
    // against kNow.
    const auto t = std::chrono::system_clock::to_time_t(kNow - std::chrono::hours(24 * ageDays));
    const timespec times[2] = {{t, 0}, {t, 0}};
    // Sets both access and modification times. AT_SYMLINK_NOFOLLOW makes the call act on the path
    // itself if it is a link.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  std::optional<std::string> savedTZ_;
  fs::path tmp_, logDir_;
  std::map<std::string, std::string> env_;
  std::optional<std::string> cwd_;
  TimePoint now_ = kNow;
  std::string out_, err_;
  int envReads_ = 0;
};

// envBool accepts only "true", in any case, after trimming whitespace; "1", "yes" and "on" are
// false.
TEST(LoggerEnvTest, ParsesBooleansAndLevels) {
  const std::pair<const char*, bool> bools[] = {
      {" TRUE ", true}, {"True", true}, {"\ttrue\n", true}, {"1", false},
      {"yes", false},   {"on", false},  {"", false},        {"truee", false},
  };
  for (const auto& [value, want] : bools) {
    const Getenv env = [v = value](const char*) { return std::string(v); };
    EXPECT_EQ(envBool("DEBUG_MODE", env), want) << '"' << value << '"';
  }
  // parseLevel trims and ignores case, takes "warning" and "warn" as kWarn, and falls back to
  // kInfo for unknown or empty text.
  const std::pair<const char*, Level> levels[] = {
      {" warning ", kWarn}, {"WARN", kWarn},   {"verbose", kInfo}, {"", kInfo},
      {"debug", kDebug},    {"ERROR", kError}, {"Info", kInfo},
  };
  for (const auto& [text, want] : levels) EXPECT_EQ(parseLevel(text), want) << '"' << text << '"';
}

// Two IDs from the same time point differ, so the ID is not derived from the time alone.
TEST(LoggerEnvTest, SessionIDIsEightHexDigits) {
  const std::string a = newSessionID(kNow), b = newSessionID(kNow);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}"))) << a;
  EXPECT_NE(a, b);
}

TEST_F(LoggerTest, LevelsAndDebugModeChooseWhatPrints) {
  struct Case {
    const char* debugMode;
    const char* level;
    std::string want;
  };
  // Console output appears only when DEBUG_MODE is true. LOG_LEVEL then sets the lowest level
  // printed, so DEBUG_MODE "1" prints nothing even at debug level. Console lines show only the
  // time of day, and level names are padded to five characters.
  const Case cases[] = {
      {"true", " warning ", "[05:06:07] WARN  [T] w\n[05:06:07] ERROR [T] e\n"},
      {"TRUE", "verbose",
       "[05:06:07] INFO  [T] i\n[05:06:07] WARN  [T] w\n[05:06:07] ERROR [T] e\n"},
      {"true", "debug",
       "[05:06:07] DEBUG [T] d\n[05:06:07] INFO  [T] i\n[05:06:07] WARN  [T] w\n"
       "[05:06:07] ERROR [T] e\n"},
      {"1", "debug", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    env_["DEBUG_MODE"] = c.debugMode;
    env_["LOG_LEVEL"] = c.level;
    out_.clear();
    auto logger = makeLogger();
    logger->log(kDebug, "[T] d");
    logger->log(kInfo, "[T] i");
    logger->log(kWarn, "[T] w");
    logger->log(kError, "[T] e");
    EXPECT_EQ(out_, c.want) << c.debugMode << "/" << c.level;
    // wants(level) must agree with what log actually printed, found by searching the expected text
    // for each level's tag.
    for (Level level : {kDebug, kInfo, kWarn, kError}) {
      const bool printed = c.want.find(std::string(levelTag(level))) != std::string::npos;
      EXPECT_EQ(logger->wants(level), printed) << c.debugMode << "/" << c.level << " " << level;
    }
  }
  EXPECT_EQ(err_, "");
  // Without LOG_TO_FILE no log directory is created at all.
  EXPECT_FALSE(fs::exists(logDir_));
}

// Before the first log call the environment is unread, so wants answers true to let that call
// through. The first log reads the settings and fixes them, and a later environment change only
// takes effect once startSession reads it again.
TEST_F(LoggerTest, EnvironmentIsReadLazilyAndAgainOnlyAtSessionStart) {
  auto logger = makeLogger();
  EXPECT_EQ(envReads_, 0);
  EXPECT_TRUE(logger->wants(kDebug));  // unknown yet: the first call must get through
  logger->log(kInfo, "[T] off");
  EXPECT_GT(envReads_, 0);
  EXPECT_FALSE(logger->wants(kError));

  env_["DEBUG_MODE"] = "true";
  logger->log(kInfo, "[T] still off");
  EXPECT_EQ(out_, "");

  logger->startSession();
  EXPECT_TRUE(logger->wants(kInfo));
  logger->log(kInfo, "[T] on");
  EXPECT_EQ(out_, "[05:06:07] INFO  [T] on\n");
}

// The session folder is named from the start time plus a three-digit sequence starting at 001, and
// gets four fixed subfolders. With DEBUG_MODE unset the error line reaches neither console nor
// file. The file holds only the header, ID line, two rules and a footer stamped with now_ at
// endSession, here 1.5 s later.
TEST_F(LoggerTest, QuietSessionWritesHeaderAndFooterOnly) {
  env_["LOG_TO_FILE"] = "true";
  auto logger = makeLogger();
  const std::string id = logger->startSession();
  ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}"))) << id;
  EXPECT_EQ(logger->sessionID(), id);
  const fs::path dir = logDir_ / "20260304-050607-001";
  EXPECT_EQ(logger->sessionDir(), dir.string());
  for (const char* sub : {"whisper", "recording", "state", "process"}) {
    EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
  }
  const fs::path file = logFileOf(*logger);
  // The session log file must not be writable by others.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_write, fs::perms::none);

  logger->log(kError, "[T] hidden");
  now_ = kNow + std::chrono::milliseconds(1500);
  logger->endSession();

  EXPECT_EQ(readAll(file), "=== Session Started: 2026-03-04 05:06:07.089 ===\nSession ID: " + id +
                               "\n" + kRule + "\n" + kRule +
                               "\n=== Session Ended: 2026-03-04 05:06:08.589 ===\n");
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "");
  // endSession clears both the ID and the directory.
  EXPECT_EQ(logger->sessionID(), "");
  EXPECT_EQ(logger->sessionDir(), "");
}

// The message is 201 copies of a three-byte character. The console keeps 200 characters plus
// "...", counting characters rather than bytes, while the file keeps the full text with a date and
// millisecond stamp. A line break inside a message is printed as is, with no prefix on the second
// line.
TEST_F(LoggerTest, ConsoleCutsLongMessagesTheFileKeepsThem) {
  env_["LOG_TO_FILE"] = "true";
  env_["DEBUG_MODE"] = "true";
  auto logger = makeLogger();
  logger->startSession();
  std::string korean;
  for (int i = 0; i < 201; ++i) korean += "가";
  std::string shown;
  for (int i = 0; i < 200; ++i) shown += "가";
  logger->log(kWarn, korean);
  logger->log(kInfo, "[T] two\nlines");
  const fs::path file = logFileOf(*logger);
  logger->endSession();

  EXPECT_EQ(out_, "[05:06:07] WARN  " + shown + "...\n[05:06:07] INFO  [T] two\nlines\n");
  const std::string text = readAll(file);
  EXPECT_NE(text.find("\n" + kRule + "\n[2026-03-04 05:06:07.089] WARN  " + korean +
                      "\n[2026-03-04 05:06:07.089] INFO  [T] two\nlines\n" + kRule + "\n"),
            std::string::npos)
      << text;
}

// Two loggers starting in the same second do not share a folder: the second one gets sequence 002.
TEST_F(LoggerTest, SessionsInTheSameSecondGetTheNextNumber) {
  env_["LOG_TO_FILE"] = "true";
  auto first = makeLogger();
  auto second = makeLogger();
  first->startSession();
  second->startSession();
  EXPECT_EQ(first->sessionDir(), (logDir_ / "20260304-050607-001").string());
  EXPECT_EQ(second->sessionDir(), (logDir_ / "20260304-050607-002").string());
  EXPECT_TRUE(fs::is_regular_file(logFileOf(*second)));
}

// A relative LOG_DIR is resolved against workingDir and normalised, so "./a/../diag2/" becomes
// diag2 with no trailing slash. An empty value falls back to "logs", and an absolute one ignores
// workingDir.
TEST_F(LoggerTest, ResolvesTheLogDirectory) {
  struct Case {
    std::string logDir;
    std::optional<std::string> cwd;
    fs::path want;
  };
  const std::string base = tmp_.string();
  const Case cases[] = {
      {"diag", base + "/work", tmp_ / "work/diag"},
      {"", base + "/work", tmp_ / "work/logs"},
      {"./a/../diag2/", base + "/work", tmp_ / "work/diag2"},
      {base + "/abs", "/elsewhere", tmp_ / "abs"},
  };
  env_["LOG_TO_FILE"] = "true";
  for (const auto& c : cases) {
    env_["LOG_DIR"] = c.logDir;
    cwd_ = c.cwd;
    auto logger = makeLogger();
    logger->startSession();
    EXPECT_EQ(logger->sessionDir(), (c.want / "20260304-050607-001").string()) << c.logDir;
    EXPECT_TRUE(fs::is_directory(logger->sessionDir())) << c.logDir;
  }
}

// A regular file in the path makes directory creation fail. startSession still returns an ID and
// writes one error line naming the directory, sessionDir stays empty, console logging goes on, and
// endSession later adds no error; the blocking file is left untouched.
TEST_F(LoggerTest, UncreatableSessionDirectoryTurnsFileLoggingOff) {
  std::ofstream(tmp_ / "plain") << "not a directory";
  env_["LOG_DIR"] = (tmp_ / "plain" / "logs").string();
  env_["LOG_TO_FILE"] = "true";
  env_["DEBUG_MODE"] = "true";
  auto logger = makeLogger();
  const std::string id = logger->startSession();
  EXPECT_EQ(id.size(), 8u);
  EXPECT_EQ(err_, "[logging] 세션 디렉토리 생성 실패: " + (tmp_ / "plain" / "logs").string() + "\n");
  EXPECT_EQ(logger->sessionDir(), "");
  logger->log(kInfo, "[T] console only");
  EXPECT_EQ(out_, "[05:06:07] INFO  [T] console only\n");

  err_.clear();
  logger->endSession();
  EXPECT_EQ(logger->sessionID(), "");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(readAll(tmp_ / "plain"), "not a directory");
}

// Without LOG_TO_FILE, startSession returns an empty ID even when DEBUG_MODE is on.
TEST_F(LoggerTest, FileLoggingOffMakesNoSession) {
  env_["DEBUG_MODE"] = "true";
  auto logger = makeLogger();
  EXPECT_EQ(logger->startSession(), "");
  logger->endSession();
  EXPECT_EQ(logger->sessionID(), "");
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "");
  EXPECT_FALSE(fs::exists(logDir_));
}

TEST_F(LoggerTest, CleanupDeletesOnlyOldLoggerFiles) {
  struct Planted {
    const char* path;
    int ageDays;
    bool deleted;
  };
  // Only stamped logger files older than seven days (8 days old, not 6) are removed: inside
  // session-named folders at any depth, and in a top-level "whisper" folder. Foreign names,
  // stamped files directly in the log directory, and stamped files in other folders all stay.
  const Planted planted[] = {
      {"20260220-101010-001/20260220-101010_abcd1234.log", 8, true},
      {"20260220-101010-001/whisper/20260220-101010_abcd1234_whisper_001_ok.md", 8, true},
      {"whisper/20260220-101010_whisper_001_ok.md", 8, true},
      {"20260226-101010-001/state/20260226-101010_abcd1234_state_startup.json", 8, true},
      {"20260226-101010-001/20260226-101010_abcd1234.log", 6, false},
      {"20260220-101010-002/notes.txt", 8, false},
      {"other-program.log", 8, false},
      {"20260220-101010_abcd1234.log", 8, false},
      {"notes/20260220-101010_abcd1234.log", 8, false},
  };
  for (const auto& p : planted) plant(logDir_ / p.path, p.ageDays);
  // An old session folder holding only an empty subfolder; the expectations below show it is
  // removed as a whole.
  fs::create_directories(logDir_ / "20260210-000000-003/process");
  fs::create_directories(logDir_ / "emptyfolder");
  // Links named like the logger's directories lead outside and must not be followed.
  plant(tmp_ / "outside/20260101-000000_deadbeef.log", 30);
  fs::create_directory_symlink(tmp_ / "outside", logDir_ / "20260101-000000-001");
  fs::create_directory_symlink(tmp_ / "outside", logDir_ / "20260226-101010-001/recording");

  env_["LOG_TO_FILE"] = "true";
  auto logger = makeLogger();
  logger->startSession();

  // Four files were deleted. The summary is printed at INFO even though DEBUG_MODE is unset here.
  EXPECT_EQ(out_, "[05:06:07] INFO  [Logger] 7일 지난 로그 4개 정리\n");
  for (const auto& p : planted) EXPECT_EQ(fs::exists(logDir_ / p.path), !p.deleted) << p.path;
  // Folders emptied by cleanup, and the empty old session tree, are removed. Other folders are
  // kept even when empty, as is the new session's own folder. The symlinked folders survive, and
  // so does the file they point to.
  const std::pair<const char*, bool> dirs[] = {
      {"20260220-101010-001", false}, {"20260210-000000-003", false},
      {"whisper", false},             {"20260226-101010-001/state", false},
      {"20260226-101010-001", true},  {"20260220-101010-002", true},
      {"emptyfolder", true},          {"notes", true},
      {"20260304-050607-001", true},
  };
  for (const auto& [dir, kept] : dirs) EXPECT_EQ(fs::is_directory(logDir_ / dir), kept) << dir;
  EXPECT_TRUE(fs::exists(tmp_ / "outside/20260101-000000_deadbeef.log"));
  EXPECT_TRUE(fs::is_symlink(logDir_ / "20260101-000000-001"));
  EXPECT_TRUE(fs::is_symlink(logDir_ / "20260226-101010-001/recording"));
}

// With nothing past the age limit, startSession prints no summary line.
TEST_F(LoggerTest, CleanupWithNothingOldStaysSilent) {
  plant(logDir_ / "20260303-000000-001/20260303-000000_abcd1234.log", 1);
  env_["LOG_TO_FILE"] = "true";
  auto logger = makeLogger();
  logger->startSession();
  EXPECT_EQ(out_, "");
  EXPECT_TRUE(fs::exists(logDir_ / "20260303-000000-001/20260303-000000_abcd1234.log"));
}

// Four threads write 50 lines each. Every console line and every stamped file line must match the
// whole pattern, so no two writes mixed inside one line, and the counts show that no line was
// lost.
TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
  env_["LOG_TO_FILE"] = "true";
  env_["DEBUG_MODE"] = "true";
  auto logger = makeLogger();
  logger->startSession();
  const fs::path file = logFileOf(*logger);
  constexpr int kThreads = 4, kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) logger->log(kInfo, fmt::format("[T{}] line {}", t, i));
    });
  }
  for (auto& th : threads) th.join();
  logger->endSession();

  const std::regex consoleLine(R"(\[05:06:07\] INFO  \[T\d\] line \d+)");
  const std::regex fileLine(R"(\[2026-03-04 05:06:07\.089\] INFO  \[T\d\] line \d+)");
  std::istringstream console(out_);
  int count = 0;
  for (std::string line; std::getline(console, line); ++count) {
    EXPECT_TRUE(std::regex_match(line, consoleLine)) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
  std::istringstream text(readAll(file));
  count = 0;
  for (std::string line; std::getline(text, line);) {
    // Lines not opening with "[" are the header, ID and rule lines, which are skipped.
    if (line.starts_with("[")) {
      EXPECT_TRUE(std::regex_match(line, fileLine)) << line;
      ++count;
    }
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace folian::logging
