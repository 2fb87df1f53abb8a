#pragma once

#include <string>
#include <string_view>

#include "http/http.h"

namespace folian {

// The host name of the request's Host header, without port and brackets.
std::string requestHostname(const Request& r);

// localhost, 127.0.0.1 or ::1, in any letter case.
bool isLocalHostname(std::string_view name);

// True without an Origin; otherwise the Origin must name a local host and
// carry exactly the request's Host (host and port).
bool isSameOrigin(const Request& r);

// Like isSameOrigin, but an Origin is required and a Sec-Fetch-Site other
// than same-origin is refused.
bool hasLocalOrigin(const Request& r);

// Go's net.SplitHostPort: "host:port" or "[v6]:port".
bool splitHostPort(std::string_view hostport, std::string& host, std::string& port);

}  // namespace folian
