/*
 * Holds the fixed usage text and the version line. usageText returns the text without a trailing
 * newline, printUsage writes it to a stream with one added, and versionLine formats the build
 * constants.
 */
#include "cli/usage.h"

#include <fmt/format.h>

#include "build_info.h"

namespace folian::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: folian [-port N] [file]\n"
    "       folian --version\n"
    "       folian transcribe [-model NAME] [-lang CODE] <recording-dir>\n"
    "\n"
    "  인자 없음:  현재 디렉토리를 사이드바로 탐색한다.\n"
    "  파일 경로:  해당 파일만 실시간 감시한다 (마크다운은 렌더링, 소스코드·설정 파일은 코드뷰어).\n"
    "  -port N:    리슨 포트 (기본 8642, 사용 중이면 이후 포트를 순차 시도, 0이면 임의 포트).\n"
    "              포트가 고정되어야 브라우저가 localhost:포트 origin의 마이크 권한을 기억한다.\n"
    "  transcribe: 녹화 디렉토리(folian-recordings/rec-*)의 오디오를 OpenAI whisper-1 API로 전사하고\n"
    "              세그먼트 타임스탬프와 이벤트 타임라인을 병합해 transcript.json을 생성한다.\n"
    "              API 키: ~/.config/folian/config.json 또는 OPENAI_API_KEY 환경변수.\n"
    "              -model large-v3 를 주면 로컬 whisper CLI(openai/whisper-large-v3)로 실행한다.\n"
    "              전사 여부와 무관하게 AI에게 붙여 넣을 prompt.txt를 생성한다.";

}  // namespace

std::string_view usageText() { return kUsage; }

// Flushes at once so the text is out before the caller returns its exit status.
void printUsage(std::FILE* err) {
  fmt::print(err, "{}\n", kUsage);
  std::fflush(err);
}

// The line already ends in a newline, so callers print it as it is.
std::string versionLine() {
  return fmt::format("folian {} (commit {}, built {})\n", build::kVersion, build::kCommit,
                     build::kBuildTime);
}

}  // namespace folian::cli
