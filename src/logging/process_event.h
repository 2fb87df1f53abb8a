#pragma once

#include <cstdint>
#include <string>

#include "base/timefmt.h"

namespace folian::logging {

// One coarse step of a run, kept in memory until the session ends.
struct ProcessEvent {
  timefmt::TimePoint Timestamp;
  std::string Phase;
  std::string EventType;
  std::string NodeLabel;
  std::string ArtifactPath;  // empty when no file belongs to the step
  std::int64_t Iteration = 0;
  double DurationMs = 0;
};

}  // namespace folian::logging
