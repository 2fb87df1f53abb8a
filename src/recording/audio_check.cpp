/*
 * Recognises an audio file's container from its first bytes and turns an empty or unrecognised
 * recording into error text the user can act on. readAudioHead takes the size from fstat and reads
 * up to 16 bytes. sniffAudioFormat matches those bytes against fixed signatures.
 * validateRecordingAudio, transcribeUploadName and warnIfAudioUnusable build on that pair, and
 * hexDump renders the head for messages.
 */
#include "recording/audio_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "base/paths.h"
#include "logging/logger.h"

namespace folian {
namespace {

// The length check comes first, so a short head is a plain mismatch and never reaches substr past
// its end.
bool startsAt(std::string_view head, std::size_t offset, std::string_view magic) {
  return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
}

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<AudioFormat> sniffAudioFormat(std::string_view head) {
  using namespace std::string_view_literals;
  // Checks run in this order and the first match wins.
  if (startsAt(head, 0, "\x1a\x45\xdf\xa3"sv)) return AudioFormat{"WebM", ".webm"};
  if (startsAt(head, 0, "OggS")) return AudioFormat{"OGG", ".ogg"};
  // Any brand: only the box type says "this is an ISO media file".
  if (startsAt(head, 4, "ftyp")) return AudioFormat{"MP4", ".m4a"};
  if (startsAt(head, 0, "RIFF") && startsAt(head, 8, "WAVE")) return AudioFormat{"WAV", ".wav"};
  if (startsAt(head, 0, "fLaC")) return AudioFormat{"FLAC", ".flac"};
  if (startsAt(head, 0, "ID3")) return AudioFormat{"MP3", ".mp3"};
  // Example: bytes FF FB give FB & E0 = E0, so MP3, while FF 00 falls through to nullopt. This
  // loose test runs last so it cannot shadow a signature above it.
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
      (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0) {
    return AudioFormat{"MP3", ".mp3"};  // a bare MPEG frame sync
  }
  return std::nullopt;
}

Result<AudioHead> readAudioHead(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(pathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(pathError("stat", path, errno));

  AudioHead head;
  // The size comes from fstat, not from the bytes read, so a large file still reports its full
  // length.
  head.size = static_cast<std::int64_t>(st.st_size);
  char buf[kAudioHeadSize];
  std::size_t got = 0;
  // read may return fewer bytes than asked, so the loop continues until 16 bytes or end of file.
  // An interrupted call is retried, and any other failure returns with that read's errno.
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(pathError("read", path, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.bytes.assign(buf, got);
  return head;
}

Status validateRecordingAudio(const std::string& path) {
  const std::string name = baseName(path);
  auto head = readAudioHead(path);
  if (!head) return fail(wrapf("오디오 파일을 읽을 수 없습니다 ({}): {}", name, head.error()));
  // This is checked before sniffing so an empty file gets its own message. Its empty head would
  // match nothing anyway.
  if (head->size == 0) {
    return fail(errorf(
        "오디오 파일이 비어 있습니다 ({}, 0 bytes). 마이크 입력이 전혀 없었을 가능성이 큽니다 — "
        "입력 장치와 브라우저 마이크 권한을 확인하세요",
        name));
  }
  if (sniffAudioFormat(head->bytes)) return {};
  return fail(errorf(
      "오디오 파일 형식을 인식할 수 없습니다 ({}, {} bytes, 선두 바이트: {}). WebM/OGG/MP4/MP3/WAV "
      "헤더가 없어 전사 API가 거부합니다 — 입력 장치를 바꿔 다시 녹음해 보세요",
      name, head->size, hexDump(head->bytes)));
}

std::string transcribeUploadName(const std::string& path) {
  const std::string name = baseName(path);
  auto head = readAudioHead(path);
  if (!head) return name;
  const auto format = sniffAudioFormat(head->bytes);
  if (!format) return name;

  // Example: "take.WEBM" holding WebM keeps its name, because only the current extension is
  // lowercased for the comparison. "take.webm" holding OGG becomes "take.ogg", and "take" with no
  // dot gets ".ogg" appended.
  const std::size_t dot = name.rfind('.');
  const std::string_view current =
      dot == std::string::npos ? std::string_view{} : std::string_view(name).substr(dot);
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  if (lower(current) == format->ext) return name;
  return name.substr(0, name.size() - current.size()) + std::string(format->ext);
}

std::string hexDump(std::string_view bytes) {
  std::string out;
  // Each byte takes at most two digits and a space, so the reserve always suffices.
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(' ');
    fmt::format_to(std::back_inserter(out), "{:02x}", static_cast<unsigned char>(bytes[i]));
  }
  return out;
}

void warnIfAudioUnusable(const std::string& path) {
  const auto status = validateRecordingAudio(path);
  // A truthy status means the file passed. Otherwise the same error goes both to the log and to
  // standard error, flushed so it shows at once.
  if (status) return;
  logging::Warn("[Recording] 오디오 검증 경고: {}", status.error());
  const std::string line =
      fmt::format("경고: 저장된 오디오를 전사할 수 없을 수 있습니다 — {}\n", status.error());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace folian
