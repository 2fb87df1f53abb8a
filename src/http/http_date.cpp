/*
 * Formats Unix times as HTTP dates and parses the three date forms HTTP allows. Each parser
 * consumes its own copy of the view with small take helpers that advance only on success, requires
 * that nothing is left over, and hands the fields to civilTime, which validates them and converts
 * to seconds since the epoch in UTC. parseHttpDate tries the forms in turn.
 */
#include "http/http_date.h"

#include <array>
#include <chrono>

#include <fmt/format.h>

namespace folian {
namespace {

// Indexed by the chrono weekday c_encoding, where 0 is Sunday, and by month number minus one.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads exactly `n` digits.
bool takeDigits(std::string_view& s, std::size_t n, int& out) {
  // On failure neither s nor out changes; a sign or a blank counts as a non-digit.
  if (s.size() < n) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  s.remove_prefix(n);
  return true;
}

// Case-sensitive, so "mon" or "gmt" is rejected.
bool takeLiteral(std::string_view& s, std::string_view lit) {
  if (!s.starts_with(lit)) return false;
  s.remove_prefix(lit.size());
  return true;
}

template <std::size_t N>
bool takeName(std::string_view& s, const std::array<std::string_view, N>& names, int* index) {
  // The first name that is a prefix wins; index stays unset when nothing matches.
  for (std::size_t i = 0; i < N; ++i) {
    if (takeLiteral(s, names[i])) {
      if (index) *index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

// "15:04:05"
bool takeClock(std::string_view& s, int& h, int& m, int& sec) {
  return takeDigits(s, 2, h) && takeLiteral(s, ":") && takeDigits(s, 2, m) &&
         takeLiteral(s, ":") && takeDigits(s, 2, sec);
}

std::optional<std::time_t> civilTime(int year, int month, int day, int h, int m, int s) {
  using namespace std::chrono;
  // The fields come from digit runs, so none is negative; a leap second of 60 is refused, and
  // ymd.ok() refuses days such as Feb 30 or day 00.
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  const auto t = sys_days{ymd} + hours{h} + minutes{m} + seconds{s};
  return static_cast<std::time_t>(t.time_since_epoch().count());
}

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::optional<std::time_t> parseIMF(std::string_view s) {
  int day = 0, month = 0, year = 0, h = 0, m = 0, sec = 0;
  if (!takeName(s, kShortDays, nullptr) || !takeLiteral(s, ", ") || !takeDigits(s, 2, day) ||
      !takeLiteral(s, " ") || !takeName(s, kMonths, &month) || !takeLiteral(s, " ") ||
      !takeDigits(s, 4, year) || !takeLiteral(s, " ") || !takeClock(s, h, m, sec) ||
      !takeLiteral(s, " GMT") || !s.empty()) {
    return std::nullopt;
  }
  // takeName gives a zero-based month. The weekday name is read but not checked against the date.
  return civilTime(year, month + 1, day, h, m, sec);
}

// "Monday, 02-Jan-06 15:04:05 GMT"
std::optional<std::time_t> parseRFC850(std::string_view s) {
  int day = 0, month = 0, year = 0, h = 0, m = 0, sec = 0;
  if (!takeName(s, kLongDays, nullptr) || !takeLiteral(s, ", ") || !takeDigits(s, 2, day) ||
      !takeLiteral(s, "-") || !takeName(s, kMonths, &month) || !takeLiteral(s, "-") ||
      !takeDigits(s, 2, year) || !takeLiteral(s, " ") || !takeClock(s, h, m, sec) ||
      !takeLiteral(s, " GMT") || !s.empty()) {
    return std::nullopt;
  }
  // Two-digit years split at 69: "94" becomes 1994 and "06" becomes 2006.
  year += year >= 69 ? 1900 : 2000;
  return civilTime(year, month + 1, day, h, m, sec);
}

// "Mon Jan  2 15:04:05 2006"
std::optional<std::time_t> parseAsctime(std::string_view s) {
  int day = 0, month = 0, year = 0, h = 0, m = 0, sec = 0;
  if (!takeName(s, kShortDays, nullptr) || !takeLiteral(s, " ") ||
      !takeName(s, kMonths, &month) || !takeLiteral(s, " ")) {
    return std::nullopt;
  }
  // A one-digit day is padded with a blank: "Jan  2" still has " 2" after the month's blank, so
  // one digit is read, while "Jan 12" reads two.
  if (!(takeLiteral(s, " ") ? takeDigits(s, 1, day) : takeDigits(s, 2, day))) return std::nullopt;
  if (!takeLiteral(s, " ") || !takeClock(s, h, m, sec) || !takeLiteral(s, " ") ||
      !takeDigits(s, 4, year) || !s.empty()) {
    return std::nullopt;
  }
  return civilTime(year, month + 1, day, h, m, sec);
}

}  // namespace

std::string httpDate(std::time_t t) {
  using namespace std::chrono;
  const sys_seconds tp{seconds{t}};
  // floor keeps times before 1970 on the right day, and the remainder always lies in 0 to 86399
  // seconds. For t = 0 the result is "Thu, 01 Jan 1970 00:00:00 GMT".
  const sys_days day = floor<days>(tp);
  const year_month_day ymd{day};
  const hh_mm_ss hms{tp - day};
  const weekday wd{day};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kShortDays[wd.c_encoding()],
                     static_cast<unsigned>(ymd.day()),
                     kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// Each parser gets its own copy of the view, so a failed attempt leaves nothing behind for the
// next.
std::optional<std::time_t> parseHttpDate(std::string_view text) {
  if (auto t = parseIMF(text)) return t;
  if (auto t = parseRFC850(text)) return t;
  return parseAsctime(text);
}

}  // namespace folian
