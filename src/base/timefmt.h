#pragma once

#include <chrono>
#include <string>

namespace folian::timefmt {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// "2026-12-16T20:35:59+09:00" in local time, whole seconds; "Z" for a zero offset.
std::string rfc3339Local(TimePoint t);
// "2026-12-16T11:35:59Z".
std::string rfc3339UTC(TimePoint t);
// "20:35:59" local: the console log prefix.
std::string clock(TimePoint t);
// "2026-12-16 20:35:59.123" local: log file lines and session headers.
std::string stampMillis(TimePoint t);
// "20261216-203559" local: names of log sessions and their files.
std::string compact(TimePoint t);

}  // namespace folian::timefmt
