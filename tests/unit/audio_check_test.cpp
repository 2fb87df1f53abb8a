/*
 * Tests for the recording audio checks: sniffAudioFormat classifies a byte string by its leading
 * bytes, readAudioHead reads a short prefix of a file while reporting the file's full size,
 * validateRecordingAudio turns empty, unrecognised or unreadable files into user-facing errors,
 * transcribeUploadName picks the upload extension from the content, and warnIfAudioUnusable only
 * prints. The fixture gives each test its own fresh temporary directory and removes it afterwards,
 * so file names can repeat across tests.
 */
#include "recording/audio_check.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace folian {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class AudioCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a mutable string; the
    // ASSERT stops the test if no directory could be made.
    std::string tmpl = (fs::temp_directory_path() / "folian-audio-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the path is returned; binary mode writes the bytes verbatim and a repeated name overwrites
    // the earlier file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path dir_;
};

const std::string kWebM = "\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01"s;
// The s suffix keeps the embedded zero bytes, which a plain literal would cut off at the first
// one.
const std::string kMP4 = "\0\0\0\x18" "ftypisom\0\0\0\0"s;  // 16 bytes

TEST_F(AudioCheckTest, SniffsFormatsFromFileHeads) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* format;  // nullptr: not recognised
  };
  // The cases pair each accepted head with a near miss: the MP4 marker counts at offset 4 but not
  // at 0, a RIFF head needs WAVE, and cut-short or empty input is rejected.
  const Case cases[] = {
      {"webm", kWebM, "WebM"},
      {"ogg", "OggS\0\x02"s, "OGG"},
      {"ftyp at 4, 10 bytes", "\0\0\0\x18" "ftypis"s, "MP4"},
      {"ftyp at 0", "ftyp\0\0\0\0\0\0"s, nullptr},
      {"wav", "RIFF\x24\0\0\0WAVEfmt "s, "WAV"},
      {"riff avi", "RIFF\x24\0\0\0" "AVI LIST"s, nullptr},
      {"flac", "fLaC\0\0\0\x22"s, "FLAC"},
      {"id3 alone", "ID3", "MP3"},
      {"frame sync ff fb", "\xff\xfb"s, "MP3"},
      {"ff e0 is still a sync", "\xff\xe0"s, "MP3"},
      {"ff df is not", "\xff\xdf"s, nullptr},
      {"single ff", "\xff"s, nullptr},
      {"webm magic cut short", "\x1a\x45\xdf"s, nullptr},
      {"empty", "", nullptr},
      {"text", "hello, this is not audio", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto format = sniffAudioFormat(c.bytes);
    if (c.format == nullptr) {
      EXPECT_FALSE(format.has_value()) << format->name;
      continue;
    }
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->name, c.format);
    // The same verdict through the file, as the upload and the driver see it.
    EXPECT_TRUE(validateRecordingAudio(write("a", c.bytes)).has_value());
  }
  // The extension need not follow the format name: MP4 content maps to ".m4a".
  EXPECT_EQ(sniffAudioFormat(kMP4)->ext, ".m4a");
  EXPECT_EQ(sniffAudioFormat("ID3")->ext, ".mp3");
}

TEST_F(AudioCheckTest, ReadsOnlyTheHeadButReportsTheWholeSize) {
  const std::string big = kWebM + std::string(100000, 'x');
  auto head = readAudioHead(write("big.webm", big));
  ASSERT_TRUE(head.has_value()) << head.error().message();
  // The head is the first 16 bytes; the size 100009 is the 9 bytes of kWebM plus the 100000 filler
  // bytes.
  EXPECT_EQ(head->bytes, big.substr(0, 16));
  EXPECT_EQ(head->size, 100009);

  // A file shorter than the head yields just the bytes it has.
  head = readAudioHead(write("short", "ID3"));
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->bytes, "ID3");
  EXPECT_EQ(head->size, 3);
}

TEST_F(AudioCheckTest, ValidationMessages) {
  struct Case {
    const char* what;
    std::string path;
    std::string message;
  };
  const std::string text(100, 'h');
  // Messages carry the base name and size; unknown content shows up to the first 16 bytes in hex
  // (the 100-byte text is 13 characters plus 87 dots), a directory opens but fails on read, and a
  // missing file fails on open.
  const Case cases[] = {
      {"empty file", write("audio.webm", ""),
       "오디오 파일이 비어 있습니다 (audio.webm, 0 bytes). 마이크 입력이 전혀 없었을 가능성이 큽니다 — "
       "입력 장치와 브라우저 마이크 권한을 확인하세요"},
      {"plain text", write("notes.webm", "hello, world " + std::string(87, '.')),
       "오디오 파일 형식을 인식할 수 없습니다 (notes.webm, 100 bytes, 선두 바이트: "
       "68 65 6c 6c 6f 2c 20 77 6f 72 6c 64 20 2e 2e 2e). WebM/OGG/MP4/MP3/WAV 헤더가 없어 "
       "전사 API가 거부합니다 — 입력 장치를 바꿔 다시 녹음해 보세요"},
      {"short unknown head", write("odd.webm", "\xff\xdf"s),
       "오디오 파일 형식을 인식할 수 없습니다 (odd.webm, 2 bytes, 선두 바이트: ff df). WebM/OGG/MP4/MP3/WAV "
       "헤더가 없어 전사 API가 거부합니다 — 입력 장치를 바꿔 다시 녹음해 보세요"},
      {"missing file", (dir_ / "gone.webm").string(),
       "오디오 파일을 읽을 수 없습니다 (gone.webm): open " + (dir_ / "gone.webm").string() +
           ": no such file or directory"},
      {"a directory", (dir_).string(),
       "오디오 파일을 읽을 수 없습니다 (" + dir_.filename().string() + "): read " + dir_.string() +
           ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Status st = validateRecordingAudio(c.path);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.message);
  }
  // The read failure keeps its cause reachable.
  const Status missing = validateRecordingAudio((dir_ / "gone.webm").string());
  ASSERT_NE(missing.error().cause(), nullptr);
  EXPECT_EQ(missing.error().cause()->message(), "open " + (dir_ / "gone.webm").string() +
                                                    ": no such file or directory");
}

TEST_F(AudioCheckTest, UploadNameFollowsTheContent) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  };
  // A matching extension is kept regardless of case, a mismatched one replaced, a missing one
  // appended; only the last dot's extension changes, and unknown or empty content keeps the stored
  // name.
  const Case cases[] = {
      {"audio.WEBM", kWebM, "audio.WEBM"},
      {"audio.ogg", kWebM, "audio.webm"},
      {"audio.webm", kMP4, "audio.m4a"},
      {"audio", kWebM, "audio.webm"},
      {"take.1.wav", "ID3\x03"s, "take.1.mp3"},
      {"audio.webm", "plain text here", "audio.webm"},  // unknown content: as stored
      {"empty.ogg", "", "empty.ogg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.bytes);
    EXPECT_EQ(transcribeUploadName(path), c.want);
    // Removing the file leaves the directory holding only the current case.
    fs::remove(path);
  }
  EXPECT_EQ(transcribeUploadName((dir_ / "missing.ogg").string()), "missing.ogg");
}

TEST(AudioHexDump, LowerCaseBytesJoinedBySpaces) {
  EXPECT_EQ(hexDump(""), "");
  EXPECT_EQ(hexDump("\x00"s), "00");
  EXPECT_EQ(hexDump("\x1a\x45\xdf\xa3\xff"s), "1a 45 df a3 ff");
}

TEST_F(AudioCheckTest, UnusableAudioOnlyWarns) {
  const std::string empty = write("audio.webm", "");
  testing::internal::CaptureStderr();
  // Only the empty file should print, as a single line ending in a newline, and it must not be
  // deleted.
  warnIfAudioUnusable(empty);
  warnIfAudioUnusable(write("ok.webm", kWebM));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "경고: 저장된 오디오를 전사할 수 없을 수 있습니다 — 오디오 파일이 비어 있습니다 (audio.webm, 0 bytes). "
            "마이크 입력이 전혀 없었을 가능성이 큽니다 — 입력 장치와 브라우저 마이크 권한을 확인하세요\n");
  EXPECT_TRUE(fs::exists(empty));
}

}  // namespace
}  // namespace folian
