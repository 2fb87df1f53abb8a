/*
 * Checks that the timefmt formatters render one fixed instant in the process's local zone.
 * rfc3339UTC is the exception and must give the same text whatever the zone. ZoneGuard sets TZ and
 * calls tzset for one loop pass, then restores the previous TZ, or removes it, when it goes out of
 * scope.
 */
#include "base/timefmt.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace folian::timefmt {
namespace {

// Pins the local zone for the duration of a test.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, hadOld_ = true;
    setenv("TZ", zone, 1);
    // tzset makes the C library read TZ again. Without it, local-time conversions could keep using
    // the old zone.
    tzset();
  }
  ~ZoneGuard() {
    if (hadOld_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadOld_ = false;
};

TEST(TimeFmtTest, FormatsInLocalZone) {
  // 2026-03-04 05:06:07.089 UTC
  const TimePoint t = Clock::from_time_t(1772600767) + std::chrono::milliseconds(89);
  struct Case {
    const char* zone;
    std::string rfcLocal, clock, stamp, compact;
  };
  // POSIX TZ strings give the offset west of UTC. KST-9 is therefore nine hours ahead, so 05:06:07
  // becomes 14:06:07 with +09:00. XST+3:30 moves it back three and a half hours, to 01:36:07 with
  // -03:30.
  const Case cases[] = {
      {"UTC0", "2026-03-04T05:06:07Z", "05:06:07", "2026-03-04 05:06:07.089", "20260304-050607"},
      {"KST-9", "2026-03-04T14:06:07+09:00", "14:06:07", "2026-03-04 14:06:07.089",
       "20260304-140607"},
      {"XST+3:30", "2026-03-04T01:36:07-03:30", "01:36:07", "2026-03-04 01:36:07.089",
       "20260304-013607"},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(rfc3339Local(t), c.rfcLocal) << c.zone;
    EXPECT_EQ(rfc3339UTC(t), "2026-03-04T05:06:07Z") << c.zone;
    EXPECT_EQ(clock(t), c.clock) << c.zone;
    EXPECT_EQ(stampMillis(t), c.stamp) << c.zone;
    EXPECT_EQ(compact(t), c.compact) << c.zone;
  }
}

}  // namespace
}  // namespace folian::timefmt
