/*
 * Formats a system_clock time point as text in local time or UTC. split turns the point into
 * broken-down calendar fields plus a 0..999 millisecond part, and the public formatters assemble
 * their layouts from the date, hms and offset pieces. Only stampMillis shows the milliseconds; the
 * others drop them.
 */
#include "base/timefmt.h"

#include <ctime>

#include <fmt/format.h>

namespace folian::timefmt {
namespace {

struct Parts {
  std::tm tm;
  int millis;
};

Parts split(TimePoint t, bool utc) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Floor division so times before the epoch still give 0..999 milliseconds.
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  // For example, -1500 ms gives secs -1 and millis -500 here, which the correction below turns
  // into secs -2 and millis 500.
  int millis = static_cast<int>(ms % 1000);
  if (millis < 0) {
    millis += 1000;
    secs -= 1;
  }
  Parts p{};
  if (utc) {
    gmtime_r(&secs, &p.tm);
  } else {
    localtime_r(&secs, &p.tm);
  }
  p.millis = millis;
  return p;
}

std::string date(const std::tm& tm, char sep) {
  return fmt::format("{:04d}{}{:02d}{}{:02d}", tm.tm_year + 1900, sep, tm.tm_mon + 1, sep,
                     tm.tm_mday);
}

std::string hms(const std::tm& tm, const char* sep) {
  return fmt::format("{:02d}{}{:02d}{}{:02d}", tm.tm_hour, sep, tm.tm_min, sep, tm.tm_sec);
}

// The offset from UTC is in seconds, east positive. For example, -19800 gives "-05:30". Any
// leftover seconds of an offset are dropped.
std::string offset(long gmtoff) {
  if (gmtoff == 0) return "Z";
  const char sign = gmtoff < 0 ? '-' : '+';
  if (gmtoff < 0) gmtoff = -gmtoff;
  return fmt::format("{}{:02d}:{:02d}", sign, gmtoff / 3600, (gmtoff / 60) % 60);
}

}  // namespace

std::string rfc3339Local(TimePoint t) {
  const Parts p = split(t, false);
  return date(p.tm, '-') + "T" + hms(p.tm, ":") + offset(p.tm.tm_gmtoff);
}

// The suffix is always "Z", since gmtime_r fills the fields in UTC.
std::string rfc3339UTC(TimePoint t) {
  const Parts p = split(t, true);
  return date(p.tm, '-') + "T" + hms(p.tm, ":") + "Z";
}

std::string clock(TimePoint t) { return hms(split(t, false).tm, ":"); }

std::string stampMillis(TimePoint t) {
  const Parts p = split(t, false);
  return fmt::format("{} {}.{:03d}", date(p.tm, '-'), hms(p.tm, ":"), p.millis);
}

std::string compact(TimePoint t) {
  const Parts p = split(t, false);
  // The date and time are run together with no separators, so the result has a fixed width that
  // sorts in time order.
  return fmt::format("{:04d}{:02d}{:02d}-{}", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday,
                     hms(p.tm, ""));
}

}  // namespace folian::timefmt
