#pragma once

// Request and response types shared by every route handler. Nothing here
// depends on the HTTP library, so handlers outside server/ stay light to build.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace folian {

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  // The first value of `name`, or "" when absent.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every field of that name by one.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;    // "GET", "POST", ...
  std::string target;    // the request-target as received
  std::string path;      // percent-decoded path of the target
  std::string rawQuery;  // the query without '?', still encoded
  Headers headers;

  std::string_view header(std::string_view name) const { return headers.get(name); }
  // The first value of a query key, decoded; "" when missing.
  std::string query(std::string_view key) const;
};

// A file region to send as the body; the descriptor is owned (closed when the
// last copy goes away).
struct FileBody {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  ~FileBody();
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  std::shared_ptr<FileBody> file;  // when set, sent instead of `body`
};

// The far end of an upgraded WebSocket connection. One thread writes, one
// thread reads; close() may be called from any thread and wakes both.
class WebSocketConn {
 public:
  virtual ~WebSocketConn() = default;
  virtual Status writeText(std::string_view message) = 0;
  // Reads one message and throws it away; fails once the connection is gone.
  virtual Status readDiscard() = 0;
  // Ends the connection without a close frame.
  virtual void close() = 0;
};

// One request on a connection and the means to answer it.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual const Request& request() const = 0;

  // The whole body, failing with "http: request body too large" past `limit`.
  virtual Result<std::string> readBody(std::size_t limit) = 0;
  // Streams the body: up to `size` bytes into `buffer`; 0 at its end.
  virtual Result<std::size_t> readBodySome(char* buffer, std::size_t size) = 0;

  virtual void respond(Response response) = 0;
  virtual bool responded() const = 0;

  // Completes the WebSocket handshake (the caller has checked the origin).
  // On a faulty handshake the answer has already been sent and an error is
  // returned. The connection leaves the HTTP server's care.
  virtual Result<std::unique_ptr<WebSocketConn>> upgradeWebSocket() = 0;
};

using Handler = std::function<void(Exchange&)>;

// Plain-text answer: the message and a line end, with nosniff.
void writeError(Exchange& ex, int status, std::string_view message);

// The canonical reason phrase ("Not Found") of a status code.
std::string_view statusText(int status);

// Percent-decodes a URL path; fails on a malformed escape.
Result<std::string> decodePath(std::string_view encoded);
// Decodes a query component ('+' is a blank).
std::string decodeQueryComponent(std::string_view encoded);

}  // namespace folian

#include <nlohmann/json.hpp>

namespace folian {

// JSON answer: "application/json; charset=utf-8", the value and a line end.
void writeJSON(Exchange& ex, int status, const nlohmann::json& value);
void writeJSON(Exchange& ex, int status, const nlohmann::ordered_json& value);

}  // namespace folian
