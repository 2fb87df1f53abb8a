#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/error.h"

namespace folian::cli {

// A listening TCP socket on the loopback address. Closing is tied to the
// object's life; release() hands the descriptor to its next owner (the HTTP
// server adopts it).
class Listener {
 public:
  Listener() = default;
  Listener(int fd, int port) : fd_(fd), port_(port) {}
  ~Listener() { close(); }
  Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  bool valid() const { return fd_ >= 0; }

  // The descriptor, now owned by the caller; this listener is left empty.
  int release();
  void close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct Listening {
  Listener listener;
  std::string url;  // "http://localhost:PORT"
};

// One listen on 127.0.0.1:port (0: a port the system chooses). The error reads
// like Go's: "listen tcp 127.0.0.1:8642: bind: address already in use".
Result<Listener> listenLoopback(int64_t port);

// Binds the requested port or, when it cannot, one of the 19 after it, and as
// the last resort a random port; reports the fallbacks on `out` and `err`.
// Never fails: exits with status 1 when not even a random port can be bound.
Listening mustListen(int64_t port, std::FILE* out = stdout, std::FILE* err = stderr);

// Binds a port the system chooses; exits with status 1 on failure.
Listening listenRandom(std::FILE* err = stderr);

}  // namespace folian::cli
