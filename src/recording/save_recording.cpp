/*
 * Saves a recording as a new directory under the base that holds the audio file and the events
 * JSON. `SaveRecording` copies the audio from a byte stream, and `saveStagedRecording` moves an
 * `AudioStage` file into place; both go through `saveInto`, which creates the directory, places
 * the audio, adds `audio` and `savedAt` to the meta, and writes the events file last. `saveInto`
 * removes the directory when a later step fails. An `AudioStage` owns an open descriptor to a
 * hidden file in the recordings root: `write` appends to it and counts the bytes, `commit` closes
 * it and renames it to the destination, and the destructor unlinks it unless a commit succeeded.
 */
#include "recording/save_recording.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/paths.h"
#include "recording/events_file.h"
#include "recording/recording_dir.h"

namespace folian {

using nlohmann::json;

// `ordered_json` keeps the keys in insertion order, so the answer always lists dir, audio, events,
// id and transcribing in that order.
nlohmann::ordered_json toJson(const RecordingResult& r) {
  nlohmann::ordered_json j;
  j["dir"] = r.dir;
  j["audio"] = r.audio;
  j["events"] = r.events;
  j["id"] = r.id;
  j["transcribing"] = r.transcribing;
  return j;
}

namespace {

// Loops because `write` may take fewer bytes than it was given. For example, with 100 bytes and a
// first write of 60, the data pointer advances by 60 and the next call writes the remaining 40. An
// EINTR retries the same call, and any other error becomes a path error naming `op` and the path.
Status writeAll(int fd, const char* data, std::size_t size, std::string_view op, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError(op, path, errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status closeFile(int fd, const std::string& path) {
  // A close interrupted by a signal counts as success here, and the descriptor is not closed a
  // second time.
  if (::close(fd) != 0 && errno != EINTR) return fail(pathError("close", path, errno));
  return {};
}

// Creates or truncates the file. If the write fails, the descriptor is closed without checking the
// result and the write error is returned.
Status writeNewFile(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(pathError("open", path, errno));
  if (auto st = writeAll(fd, data.data(), data.size(), "write", path); !st) {
    ::close(fd);
    return st;
  }
  return closeFile(fd, path);
}

// The common steps once the directory exists; `placeAudio` puts the audio
// file at the path it is given.
Result<SavedRecording> saveInto(const std::string& base, std::string_view mime, json& meta,
                                timefmt::TimePoint at,
                                const std::function<Status(const std::string&)>& placeAudio) {
  // Nothing exists on disk yet, so an error here needs no cleanup.
  auto dir = createRecordingDir(base, at);
  if (!dir) return fail(dir.error());
  // Every failure after the directory exists goes through this lambda. The result of the removal
  // is ignored so that the caller sees the original error.
  auto failed = [&dir](Error err) -> Result<SavedRecording> {
    // A half-written recording would be picked up as a real one later.
    (void)removeRecordingDir(*dir);
    return fail(std::move(err));
  };

  const std::string audioName = "audio" + AudioExtFromMime(mime);
  if (auto st = placeAudio(joinPath(*dir, audioName)); !st) {
    return failed(wrapf("audio write error: {}", st.error()));
  }
  // These keys change the caller's `meta` in place, and they stay set if encoding or the events
  // write fails afterwards.
  meta["audio"] = audioName;
  meta["savedAt"] = timefmt::rfc3339Local(at);
  auto encoded = encodeEventsJson(meta);
  if (!encoded) return failed(wrapf("meta encode error: {}", encoded.error()));
  // Writing the events file last means a directory that has one also has its audio.
  if (auto st = writeNewFile(joinPath(*dir, kEventsFileName), *encoded); !st) {
    return failed(wrapf("events write error: {}", st.error()));
  }
  return SavedRecording{*dir, audioName};
}

}  // namespace

// Reads the source in 64 KiB chunks until it returns 0. On a read or write error it closes the
// descriptor and returns, leaving the partial file at `path`.
Status writeStream(const std::string& path, const ByteSource& stream) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(pathError("open", path, errno));
  std::vector<char> buffer(64 * 1024);
  while (true) {
    auto n = stream(buffer.data(), buffer.size());
    if (!n) {
      ::close(fd);
      return fail(n.error());
    }
    if (*n == 0) break;
    if (auto st = writeAll(fd, buffer.data(), *n, "write", path); !st) {
      ::close(fd);
      return st;
    }
  }
  return closeFile(fd, path);
}

Result<SavedRecording> SaveRecording(const std::string& base, const ByteSource& audio, std::string_view mime,
                                     json& meta, timefmt::TimePoint at) {
  return saveInto(base, mime, meta, at, [&audio](const std::string& path) { return writeStream(path, audio); });
}

// The stage lives inside `recordingsRoot(base)` itself, so the later `commit` is a rename within
// that tree rather than a copy.
Result<std::unique_ptr<AudioStage>> AudioStage::create(const std::string& base) {
  const std::string root = recordingsRoot(base);
  if (auto made = makeDirAll(root); !made) return fail(wrapf("recordings dir error: {}", made.error()));
  // Hidden and unlike a recording's name, so retention never takes it for one.
  std::string path = joinPath(root, ".upload-XXXXXX");
  // `mkostemp` replaces the trailing XXXXXX in `path` in place, so `path` afterwards names the
  // file that was actually created.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) return fail(wrapf("audio write error: {}", pathError("open", path, errno)));
  return std::unique_ptr<AudioStage>(new AudioStage(fd, std::move(path)));
}

// Runs on every exit path of the route, so a refused or failed upload leaves no stage file behind.
AudioStage::~AudioStage() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(path_.c_str());
}

Status AudioStage::write(const char* data, std::size_t size) {
  if (auto st = writeAll(fd_, data, size, "write", path_); !st) return st;
  size_ += size;
  return {};
}

// `fd_` is cleared before closing, so the destructor never closes the descriptor a second time. If
// close or rename fails, `committed_` stays false and the destructor unlinks the stage.
Status AudioStage::commit(const std::string& dest) {
  const int fd = fd_;
  fd_ = -1;
  if (auto st = closeFile(fd, path_); !st) return st;
  if (::rename(path_.c_str(), dest.c_str()) != 0) {
    return fail(errorf("rename {} {}: {}", path_, dest, errnoText(errno)));
  }
  committed_ = true;
  return {};
}

Result<SavedRecording> saveStagedRecording(const std::string& base, AudioStage& audio, std::string_view mime,
                                           json& meta, timefmt::TimePoint at) {
  return saveInto(base, mime, meta, at, [&audio](const std::string& path) { return audio.commit(path); });
}

}  // namespace folian
