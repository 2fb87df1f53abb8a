#include "http/request_checks.h"

#include <gtest/gtest.h>

namespace folian {
namespace {

// Builds a Request whose only state is the given header pairs, added in order. The method and path
// keep their default values.
Request withHeaders(std::initializer_list<std::pair<const char*, const char*>> fields) {
  Request r;
  for (const auto& [k, v] : fields) r.headers.add(k, v);
  return r;
}

TEST(RequestChecksTest, HostGuard) {
  struct Case {
    const char* host;
    const char* name;
    bool local;
  };
  // Columns are the Host header sent, the hostname requestHostname must return, and whether
  // isLocalHostname accepts that hostname. For example, "[::1]:8642" yields "::1", so both the
  // brackets and the port are removed, but letter case and a trailing dot are kept.
  const Case cases[] = {
      {"localhost:8642", "localhost", true},
      {"LOCALHOST:8642", "LOCALHOST", true},
      {"[::1]:8642", "::1", true},
      {"127.0.0.1:1234", "127.0.0.1", true},
      {"localhost", "localhost", true},
      {"[::1]", "::1", true},
      {"::1", "::1", true},
      {"", "", false},
      {"localhost.", "localhost.", false},
      {"localhost.:8642", "localhost.", false},
      {"evil.test", "evil.test", false},
      {"localhost.evil.test:8642", "localhost.evil.test", false},
      {"127.0.0.2:80", "127.0.0.2", false},
  };
  for (const auto& c : cases) {
    const Request r = withHeaders({{"Host", c.host}});
    EXPECT_EQ(requestHostname(r), c.name) << c.host;
    // Feeds the extracted hostname back in, so a wrong extraction and a wrong locality verdict
    // both show up under the same case label.
    EXPECT_EQ(isLocalHostname(requestHostname(r)), c.local) << c.host;
  }
}

TEST(RequestChecksTest, OriginTests) {
  struct Case {
    const char* name;
    const char* host;
    const char* origin;  // nullptr: no header
    const char* fetchSite;
    bool same;
    bool local;
  };
  // An absent or empty Origin counts as same-origin but never as local. A Sec-Fetch-Site value
  // other than same-origin leaves same-origin true but makes the local check false. "127 vs
  // localhost" fails both checks, so two loopback spellings are not treated as the same origin.
  const Case cases[] = {
      {"no origin", "localhost:8642", nullptr, nullptr, true, false},
      {"empty origin", "localhost:8642", "", nullptr, true, false},
      {"same origin", "localhost:8642", "http://localhost:8642", nullptr, true, true},
      {"case differs", "LocalHost:8642", "http://localhost:8642", nullptr, true, true},
      {"ipv6", "[::1]:8642", "http://[::1]:8642", nullptr, true, true},
      {"null origin", "localhost:8642", "null", nullptr, false, false},
      {"127 vs localhost", "localhost:8642", "http://127.0.0.1:8642", nullptr, false, false},
      {"other port", "localhost:8642", "http://localhost:9000", nullptr, false, false},
      {"foreign site", "localhost:8642", "https://evil.test", nullptr, false, false},
      {"foreign with local host header", "evil.test", "http://evil.test", nullptr, false, false},
      {"fetch site same-origin", "localhost:8642", "http://localhost:8642", "same-origin", true,
       true},
      {"fetch site cross-site", "localhost:8642", "http://localhost:8642", "cross-site", true,
       false},
      {"fetch site none", "localhost:8642", "http://localhost:8642", "none", true, false},
      {"unparsable", "localhost:8642", "http://[::1", nullptr, false, false},
  };
  for (const auto& c : cases) {
    Request r = withHeaders({{"Host", c.host}});
    // A null pointer sends no Origin header at all. This differs from the "empty origin" row,
    // which sends an empty one.
    if (c.origin) r.headers.add("Origin", c.origin);
    if (c.fetchSite) r.headers.add("Sec-Fetch-Site", c.fetchSite);
    EXPECT_EQ(isSameOrigin(r), c.same) << c.name;
    EXPECT_EQ(hasLocalOrigin(r), c.local) << c.name;
  }
}

}  // namespace
}  // namespace folian
