#include "recording/recording_routes.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "http/request_checks.h"
#include "logging/logger.h"
#include "recording/audio_check.h"
#include "recording/events_file.h"
#include "recording/recording_dir.h"
#include "recording/save_recording.h"

namespace folian {

namespace {

constexpr std::string_view kMultipartPrefix = "invalid multipart form: ";

// The form as it arrived: the audio went to disk, the meta into memory.
struct Upload {
  std::optional<std::string> meta;
  bool audioSeen = false;
  std::string audioType;
  std::string audioFilename;
  std::uint64_t audioSize = 0;
  std::unique_ptr<AudioStage> stage;
  std::optional<Error> stageError;  // the audio could not be kept; reported as a save failure
};

Status readField(MultipartReader& reader, std::string& out) {
  std::vector<char> buffer(16 * 1024);
  while (true) {
    auto n = reader.readPartSome(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    out.append(buffer.data(), *n);
  }
}

// Streams the audio part into a stage below the recordings root. Problems
// with the stage are kept aside so that the rest of the form is still read
// and checked first: a bad request is answered as such before a save failure.
Status readAudio(MultipartReader& reader, const Result<std::string>& base, Upload& up) {
  if (base) {
    auto stage = AudioStage::create(*base);
    if (stage) {
      up.stage = std::move(*stage);
    } else {
      up.stageError = stage.error();
    }
  }
  std::vector<char> buffer(64 * 1024);
  while (true) {
    auto n = reader.readPartSome(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    up.audioSize += *n;
    if (!up.stage) continue;
    if (auto st = up.stage->write(buffer.data(), *n); !st) {
      up.stageError = wrapf("audio write error: {}", st.error());
      up.stage.reset();
    }
  }
}

Result<Upload> readUpload(Exchange& ex, const RecordingContext& ctx, const Result<std::string>& base) {
  auto reader = MultipartReader::forRequest(
      ex.request(), [&ex](char* buffer, std::size_t size) { return ex.readBodySome(buffer, size); },
      ctx.limits);
  if (!reader) return fail(reader.error());
  Upload up;
  while (true) {
    auto next = reader->nextPart();
    if (!next) return fail(next.error());
    if (!*next) return up;
    const PartHeader& part = **next;
    // The first part of each name counts; repeats are skipped.
    if (part.name == "meta" && !part.isFile() && !up.meta) {
      std::string text;
      if (auto st = readField(*reader, text); !st) return fail(st.error());
      up.meta = std::move(text);
    } else if (part.name == "audio" && part.isFile() && !up.audioSeen) {
      up.audioSeen = true;
      up.audioType = part.contentType;
      up.audioFilename = part.filename;
      if (auto st = readAudio(*reader, base, up); !st) return fail(st.error());
    }
  }
}

std::string_view withoutPrefix(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

}  // namespace

void handleRecording(Exchange& ex, RecordingContext& ctx) {
  const Request& req = ex.request();
  if (req.method != "POST") {
    writeError(ex, 405, "method not allowed");
    return;
  }
  if (!isSameOrigin(req)) {
    logging::Warn("[Recording] 크로스오리진 업로드 거부: {}", req.header("Origin"));
    writeError(ex, 403, "forbidden origin");
    return;
  }

  // Needed before the body is read: the audio streams into its place.
  const Result<std::string> base = ctx.baseDir ? ctx.baseDir() : recordingBaseDir();
  auto upload = readUpload(ex, ctx, base);
  if (!upload) {
    const std::string& text = upload.error().message();
    logging::Warn("[Recording] multipart 파싱 실패: {}", withoutPrefix(text, kMultipartPrefix));
    writeError(ex, 400, text.starts_with(kMultipartPrefix) ? text : std::string(kMultipartPrefix) + text);
    return;
  }
  if (!upload->audioSeen) {
    writeError(ex, 400, "missing audio part: http: no such file");
    return;
  }
  auto meta = parseMetaObject(upload->meta.value_or(""));
  if (!meta) {
    // Gone before the answer, so a client never sees a refused upload on disk.
    upload->stage.reset();
    writeError(ex, 400, "meta must be a JSON object");
    return;
  }

  const WebSnapshot web = ctx.web.Snapshot(metaDurationMs(*meta));
  mergeWebEvents(*meta, web.events, web.dropped);

  if (!base) {
    writeError(ex, 500, base.error().message());
    return;
  }
  // pruneRecordings(now) runs here once retention exists.

  const timefmt::TimePoint now = ctx.now ? ctx.now() : timefmt::Clock::now();
  Result<SavedRecording> saved = upload->stageError ? Result<SavedRecording>(fail(*upload->stageError))
                                                    : saveStagedRecording(*base, *upload->stage,
                                                                          upload->audioType, *meta, now);
  const auto [eventCount, summary] = summarizeRecordingEvents(*meta);
  (void)summary;  // for LogRecordingUpload

  if (!saved) {
    upload->stage.reset();
    logging::Error("[Recording] 저장 실패: {}", saved.error());
    // LogRecordingUpload(mode, "-", audioFilename, audioSize, eventCount, summary, error) goes here.
    writeError(ex, 500, saved.error().message());
    return;
  }

  ctx.web.Clear();
  logging::Info("[Recording] 저장: {} ({} {} bytes, 이벤트 {}개)", saved->dir, saved->audioName,
                upload->audioSize, eventCount);
  warnIfAudioUnusable(joinPath(saved->dir, saved->audioName));
  // LogRecordingUpload(mode, dir, audioName, audioSize, eventCount, summary, "") goes here.
  if (ctx.startJob) ctx.startJob(saved->dir);

  RecordingResult result;
  result.dir = saved->dir;
  result.audio = saved->audioName;
  result.id = baseName(saved->dir);
  writeJSON(ex, 200, toJson(result));
}

}  // namespace folian
