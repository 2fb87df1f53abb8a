#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/timefmt.h"
#include "http/http.h"
#include "http/multipart.h"
#include "web/web_session.h"

namespace folian {

// What the upload needs of the server.
struct RecordingContext {
  WebSession& web;
  // The recording base directory; empty: recordingBaseDir.
  std::function<Result<std::string>()> baseDir;
  // The clock that names recording directories; empty: the system clock.
  std::function<timefmt::TimePoint()> now;
  // Starts post-processing of a saved recording directory; may be empty.
  std::function<void(const std::string& dir)> startJob;
  MultipartLimits limits;
};

// POST /api/recording: a multipart form with the file part `audio` and the
// field `meta`; stores both in a new recording directory and answers with the
// RecordingResult.
void handleRecording(Exchange& ex, RecordingContext& ctx);

}  // namespace folian
