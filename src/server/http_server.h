#pragma once

#include <chrono>
#include <memory>

#include "base/error.h"
#include "http/http.h"

namespace folian {

// An HTTP/1.1 server that serves each connection on its own thread with
// blocking I/O, so handlers are straight-line code and a slow upload never
// holds up another request.
class HttpServer {
 public:
  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Accepts on `listenFd` (taken over) until shutdown(). Returns success when
  // stopped by shutdown(), an error when accepting failed otherwise.
  Status serve(int listenFd);

  // Graceful stop: no new connections, idle keep-alive connections closed at
  // once, requests in progress given up to `limit` to finish. Fails with
  // "context deadline exceeded" when some were still running. Connections
  // taken over by a WebSocket are left alone.
  Status shutdown(std::chrono::milliseconds limit);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace folian
