/*
 * Decides whether a request's Origin and Host headers name the same local host. splitHostPort
 * splits "host:port" and "[v6]:port", and hostnameOf falls back to stripping brackets when there
 * is no port. isSameOrigin parses the Origin as a URI reference and compares its host and port
 * with the Host header, ignoring letter case. hasLocalOrigin also requires an Origin and checks
 * Sec-Fetch-Site.
 */
#include "http/request_checks.h"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>

namespace folian {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Strips any run of brackets at either end, so "[::1]" and "[[x]]" become "::1" and "x".
std::string trimBrackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return std::string(s);
}

// The host of "host:port", "[v6]:port", "host" or "[v6]", without brackets.
std::string hostnameOf(std::string_view hostport) {
  std::string host, port;
  // A bare host or an unbracketed IPv6 address fails the split: "::1" gives h ":", which holds a
  // colon, so it falls back to "::1".
  if (splitHostPort(hostport, host, port)) return host;
  return trimBrackets(hostport);
}

}  // namespace

bool splitHostPort(std::string_view hp, std::string& host, std::string& port) {
  // The port follows the last colon: for "[::1]:80", colon is 5 and ']' is 4, so h is "::1" and
  // port is "80".
  const std::size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return false;  // missing port
  std::string_view h;
  if (!hp.empty() && hp.front() == '[') {
    const std::size_t end = hp.find(']');
    if (end == std::string_view::npos) return false;
    // For "[::1]" the last colon (2) lies inside the brackets, so end + 1 (5) differs and the
    // split fails.
    if (end + 1 != colon) return false;  // "[::1]x:80" or "[::1]" without port
    h = hp.substr(1, end - 1);
    if (h.find('[') != std::string_view::npos || h.find(']') != std::string_view::npos) return false;
  } else {
    h = hp.substr(0, colon);
    if (h.find(':') != std::string_view::npos) return false;  // too many colons
    if (h.find('[') != std::string_view::npos || h.find(']') != std::string_view::npos) return false;
  }
  // An empty port passes, so "host:" splits into "host" and "".
  if (hp.substr(colon + 1).find_first_of("[]") != std::string_view::npos) return false;
  host = std::string(h);
  port = std::string(hp.substr(colon + 1));
  return true;
}

std::string requestHostname(const Request& r) { return hostnameOf(r.header("Host")); }

bool isLocalHostname(std::string_view name) {
  const std::string n = lower(name);
  return n == "localhost" || n == "127.0.0.1" || n == "::1";
}

bool isSameOrigin(const Request& r) {
  const std::string_view origin = r.header("Origin");
  if (origin.empty()) return true;
  auto parsed = boost::urls::parse_uri_reference(origin);
  if (!parsed) return false;
  const std::string hostAndPort(parsed->encoded_host_and_port());
  if (!isLocalHostname(hostnameOf(hostAndPort))) return false;
  return lower(hostAndPort) == lower(r.header("Host"));
}

bool hasLocalOrigin(const Request& r) {
  if (r.header("Origin").empty()) return false;
  // A missing Sec-Fetch-Site is accepted; any present value other than exactly "same-origin" is
  // refused.
  if (r.headers.has("Sec-Fetch-Site") && r.header("Sec-Fetch-Site") != "same-origin") {
    return false;
  }
  return isSameOrigin(r);
}

}  // namespace folian
