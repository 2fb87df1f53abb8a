/*
 * Tests httpDate, which formats a Unix time as an HTTP date in GMT, and parseHttpDate, which reads
 * the RFC 1123, RFC 850 and asctime forms and gives nullopt otherwise; formatting then parsing
 * must return the same time.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

namespace folian {
namespace {

TEST(HttpDateTest, Formats) {
  EXPECT_EQ(httpDate(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(HttpDateTest, ParsesTheThreeForms) {
  struct Case {
    const char* text;
    std::optional<std::time_t> want;
  };
  // Two-digit RFC 850 years map to a full year: 94 is 1994, 70 is 1970 and 25 is 2025. The asctime
  // form pads a one-digit day with a space. Rejected inputs include a one-digit day in the RFC
  // 1123 form, zones other than GMT, trailing text, hour 24, 31 February, an unknown month and ISO
  // 8601.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 16 08:49:37 1994", 784111777 + 10 * 86400},
      {"Tue, 14 Nov 2023 22:13:20 GMT", 1700000000},
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Wednesday, 01-Jan-25 00:00:00 GMT", 1735689600},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 PST", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT extra", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.want) << c.text;
}

TEST(HttpDateTest, RoundTrips) {
  // 951782400 is 29 February 2000, a leap day, and 4102444799 is the last second of 2099.
  for (std::time_t t : {std::time_t{0}, std::time_t{951782400}, std::time_t{1700000000},
                        std::time_t{4102444799}}) {
    EXPECT_EQ(parseHttpDate(httpDate(t)), t) << t;
  }
}

}  // namespace
}  // namespace folian
