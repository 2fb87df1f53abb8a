/*
 * Tests the command-line layer. parseCommandLine turns arguments into a CommandLine whose outcome
 * is kOk, kHelp or kError, with Go flag-package messages and values read by parseGoInt and
 * parseGoBool. FlagSet is exercised directly for subcommand flags and its Go-style default usage
 * text. exitStatusFor maps an outcome to an optional exit status while writing to an error stream,
 * and printUsage is compared with the full help text. MemoryStream captures what these functions
 * write to a FILE.
 */
#include "cli/flags.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/app.h"
#include "cli/usage.h"
#include "support/test_support.h"

namespace folian::cli {
namespace {

using Args = std::vector<std::string>;

// Each row gives arguments, the expected outcome kind and message, and for kOk rows the port,
// version switch and leftover arguments.
TEST(FlagsTest, CommandLineTable) {
  struct Case {
    Args args;
    ParseOutcome::Kind kind;
    std::string message;
    int64_t port;
    bool version;
    Args rest;
  };
  // 8642 is the port when -port is absent. One or two leading dashes mean the same flag, and the
  // last repeated flag wins. A "--" ends options and only the first one is dropped, and a lone "-"
  // counts as an argument. Integer values follow Go syntax, so "0x10" gives 16 and "-5" is
  // accepted as is.
  const Case cases[] = {
      {{}, ParseOutcome::kOk, "", 8642, false, {}},
      {{"-port", "9000", "transcribe"}, ParseOutcome::kOk, "", 9000, false, {"transcribe"}},
      {{"-version", "a.md"}, ParseOutcome::kOk, "", 8642, true, {"a.md"}},
      // Parsing stops at the first non-option: the rest stays as arguments.
      {{"a.md", "-port", "9000"}, ParseOutcome::kOk, "", 8642, false, {"a.md", "-port", "9000"}},
      {{"--port=0"}, ParseOutcome::kOk, "", 0, false, {}},
      {{"--version", "--port", "7"}, ParseOutcome::kOk, "", 7, true, {}},
      {{"-port=1", "-port=2"}, ParseOutcome::kOk, "", 2, false, {}},
      // A switch never takes the next argument as its value.
      {{"-version", "false"}, ParseOutcome::kOk, "", 8642, true, {"false"}},
      {{"-version=false", "x"}, ParseOutcome::kOk, "", 8642, false, {"x"}},
      {{"-version=T"}, ParseOutcome::kOk, "", 8642, true, {}},
      {{"-version=0"}, ParseOutcome::kOk, "", 8642, false, {}},
      {{"--", "-port", "1"}, ParseOutcome::kOk, "", 8642, false, {"-port", "1"}},
      {{"-port", "5", "--", "--"}, ParseOutcome::kOk, "", 5, false, {"--"}},
      {{"-", "-port", "1"}, ParseOutcome::kOk, "", 8642, false, {"-", "-port", "1"}},
      {{"-port", "-5"}, ParseOutcome::kOk, "", -5, false, {}},
      {{"-port", "0x10"}, ParseOutcome::kOk, "", 16, false, {}},
      {{"-port=abc"}, ParseOutcome::kError, R"(invalid value "abc" for flag -port: parse error)"},
      {{"-port", ""}, ParseOutcome::kError, R"(invalid value "" for flag -port: parse error)"},
      {{"-port", "99999999999999999999"},
       ParseOutcome::kError,
       R"(invalid value "99999999999999999999" for flag -port: value out of range)"},
      {{"-port", "포트\t"},
       ParseOutcome::kError,
       R"(invalid value "포트\t" for flag -port: parse error)"},
      {{"-port"}, ParseOutcome::kError, "flag needs an argument: -port"},
      {{"-version", "-port"}, ParseOutcome::kError, "flag needs an argument: -port"},
      {{"-version=x"}, ParseOutcome::kError, R"(invalid boolean value "x" for -version: parse error)"},
      {{"-version="}, ParseOutcome::kError, R"(invalid boolean value "" for -version: parse error)"},
      {{"-x"}, ParseOutcome::kError, "flag provided but not defined: -x"},
      {{"--x=1"}, ParseOutcome::kError, "flag provided but not defined: -x"},
      {{"-Port", "1"}, ParseOutcome::kError, "flag provided but not defined: -Port"},
      {{"---x"}, ParseOutcome::kError, "bad flag syntax: ---x"},
      {{"-=x"}, ParseOutcome::kError, "bad flag syntax: -=x"},
      {{"--=x"}, ParseOutcome::kError, "bad flag syntax: --=x"},
      {{"-h"}, ParseOutcome::kHelp, ""},
      {{"-help"}, ParseOutcome::kHelp, ""},
      {{"--help", "-x"}, ParseOutcome::kHelp, ""},
      {{"-h=1"}, ParseOutcome::kHelp, ""},
  };
  for (const Case& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    CommandLine cl = parseCommandLine(c.args);
    EXPECT_EQ(cl.outcome.kind, c.kind) << label;
    EXPECT_EQ(cl.outcome.message, c.message) << label;
    // Help and error rows carry no expected port, version or rest, so only kind and message are
    // compared for them.
    if (c.kind != ParseOutcome::kOk) continue;
    EXPECT_EQ(cl.port, c.port) << label;
    EXPECT_EQ(cl.version, c.version) << label;
    EXPECT_EQ(cl.args, c.rest) << label;
  }
}

// parseGoInt accepts Go integer literals. A bare leading zero means octal, so "017" is 15. The 0o,
// 0b and 0x prefixes work in either case, and single underscores may sit between digits or after a
// prefix, so "0x_1F" is 31. Results must fit int64, and overflow is reported as "value out of
// range" rather than "parse error".
TEST(FlagsTest, GoIntegerSyntax) {
  struct Case {
    const char* text;
    int64_t value;
    const char* error;  // nullptr when the text parses
  };
  const Case cases[] = {
      {"8642", 8642, nullptr},
      {"+5", 5, nullptr},
      {"-0", 0, nullptr},
      {"0", 0, nullptr},
      {"017", 15, nullptr},
      {"0o17", 15, nullptr},
      {"0O17", 15, nullptr},
      {"0b101", 5, nullptr},
      {"0X1f", 31, nullptr},
      {"-0x10", -16, nullptr},
      {"1_000", 1000, nullptr},
      {"0x_1F", 31, nullptr},
      {"0_17", 15, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"", 0, "parse error"},
      {"+", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"1.5", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"--1", 0, "parse error"},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"0xffffffffffffffff", 0, "value out of range"},
      // The overflow is met before the bad digit, as strconv reports it.
      {"99999999999999999999x", 0, "value out of range"},
  };
  // A failed success check prints the error message, and an unexpected success prints the parsed
  // value, so each mismatch shows what came back.
  for (const Case& c : cases) {
    Result<int64_t> got = parseGoInt(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.value) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text << " gave " << *got;
      EXPECT_EQ(got.error().message(), c.error) << c.text;
    }
  }
}

// Only exact spellings are accepted: 1, 0, t, T, f, F, and true or false in lower, upper or title
// case. Mixed case such as "tRUE", a leading space, "yes", "2" and the empty string give nullopt.
TEST(FlagsTest, GoBoolSyntax) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseGoBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(parseGoBool(f), false) << f;
  }
  for (const char* bad : {"", "yes", "tRUE", "2", " true"}) EXPECT_EQ(parseGoBool(bad), std::nullopt) << bad;
}

// Go's default usage of a flag set, as the transcribe command shows it.
TEST(FlagsTest, DefaultUsageListsOptionsLikeGo) {
  // where starts non-empty, on starts true and count starts at 3, so the usage shows their
  // defaults. zero, the empty strings and false are zero values and print no default.
  std::string model, lang, where = "here";
  int64_t count = 3, zero = 0;
  bool verbose = false, on = true;
  FlagSet flags("transcribe");
  flags.stringFlag("model", &model, "전사 모델");
  flags.stringFlag("lang", &lang, "발화 언어 코드\n둘째 줄");
  flags.intFlag("n", &count, "how many");
  flags.intFlag("zero", &zero, "an `amount` of things");
  flags.boolFlag("v", &verbose, "verbose");
  flags.boolFlag("on", &on, "enabled");
  flags.stringFlag("where", &where, "place");
  // Flags are listed sorted by name. A one-letter boolean such as -v keeps its usage on the same
  // line after a tab, and every other flag puts it on an indented next line. Each newline inside a
  // usage string starts another indented line. A backquoted word becomes the value name, so -zero
  // shows "amount" instead of "int" and the quotes vanish.
  EXPECT_EQ(flags.defaultUsage(),
            "Usage of transcribe:\n"
            "  -lang string\n"
            "    \t발화 언어 코드\n"
            "    \t둘째 줄\n"
            "  -model string\n"
            "    \t전사 모델\n"
            "  -n int\n"
            "    \thow many (default 3)\n"
            "  -on\n"
            "    \tenabled (default true)\n"
            "  -v\tverbose\n"
            "  -where string\n"
            "    \tplace (default \"here\")\n"
            "  -zero amount\n"
            "    \tan amount of things\n");

  // Parsing stops at "dir", so the later "-v" stays an argument and verbose remains false.
  EXPECT_EQ(flags.parse({"-model", "large-v3", "-lang=ko", "dir", "-v"}).kind, ParseOutcome::kOk);
  EXPECT_EQ(model, "large-v3");
  EXPECT_EQ(lang, "ko");
  EXPECT_FALSE(verbose);
  EXPECT_EQ(flags.args(), (Args{"dir", "-v"}));
}

using folian::testing::MemoryStream;

// kOk returns no status and writes nothing, so the caller carries on. kHelp returns 0 after
// writing the usage. kError returns 2 after writing the message, a newline and then the usage.
TEST(FlagsTest, ExitStatusForOutcomes) {
  const std::string usage = "Usage: x\n";
  {
    MemoryStream err;
    EXPECT_EQ(exitStatusFor({ParseOutcome::kOk, ""}, usage, err.file()), std::nullopt);
    EXPECT_EQ(err.text(), "");
  }
  {
    MemoryStream err;
    EXPECT_EQ(exitStatusFor({ParseOutcome::kHelp, ""}, usage, err.file()), 0);
    EXPECT_EQ(err.text(), usage);
  }
  {
    MemoryStream err;
    EXPECT_EQ(exitStatusFor({ParseOutcome::kError, "flag provided but not defined: -x"}, usage,
                            err.file()),
              2);
    EXPECT_EQ(err.text(), "flag provided but not defined: -x\nUsage: x\n");
  }
}

// The usage is compared byte for byte: thirteen lines, each ending in exactly one newline. Any
// wording change in printUsage has to be copied here.
TEST(UsageTest, ThirteenLinesAndOneLineEnd) {
  const std::string expected =
      "Usage: folian [-port N] [file]\n"
      "       folian --version\n"
      "       folian transcribe [-model NAME] [-lang CODE] <recording-dir>\n"
      "\n"
      "  인자 없음:  현재 디렉토리를 사이드바로 탐색한다.\n"
      "  파일 경로:  해당 파일만 실시간 감시한다 (마크다운은 렌더링, 소스코드·설정 파일은 "
      "코드뷰어).\n"
      "  -port N:    리슨 포트 (기본 8642, 사용 중이면 이후 포트를 순차 시도, 0이면 임의 "
      "포트).\n"
      "              포트가 고정되어야 브라우저가 localhost:포트 origin의 마이크 권한을 "
      "기억한다.\n"
      "  transcribe: 녹화 디렉토리(folian-recordings/rec-*)의 오디오를 OpenAI whisper-1 "
      "API로 전사하고\n"
      "              세그먼트 타임스탬프와 이벤트 타임라인을 병합해 transcript.json을 "
      "생성한다.\n"
      "              API 키: ~/.config/folian/config.json 또는 OPENAI_API_KEY 환경변수.\n"
      "              -model large-v3 를 주면 로컬 whisper CLI(openai/whisper-large-v3)로 "
      "실행한다.\n"
      "              전사 여부와 무관하게 AI에게 붙여 넣을 prompt.txt를 생성한다.\n";
  MemoryStream err;
  printUsage(err.file());
  EXPECT_EQ(err.text(), expected);
}

}  // namespace
}  // namespace folian::cli
