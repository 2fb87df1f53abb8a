#include "cli/listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

namespace folian::cli {

namespace {

constexpr int64_t kCandidates = 20;

std::string urlFor(int port) { return fmt::format("http://localhost:{}", port); }

// Wrapping addition, as Go's int arithmetic does for absurd requested ports.
int64_t addWrapping(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

int Listener::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Listener::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Result<Listener> listenLoopback(int64_t port) {
  const std::string addr = fmt::format("127.0.0.1:{}", port);
  if (port < 0 || port > 65535) {
    return fail(errorf("listen tcp: address {}: invalid port", addr));
  }
  auto opError = [&](std::string_view op, int errnum) {
    return errorf("listen tcp {}: {}", addr, sysError(op, errnum));
  };

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(opError("socket", errno));
  Listener listener(fd, 0);

  // Go sets this on Linux too: a restart right after a shutdown must get the
  // same port back although old connections linger in TIME_WAIT, so the
  // browser keeps its per-origin permissions.
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    return fail(opError("setsockopt", errno));
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return fail(opError("bind", errno));
  }
  if (::listen(fd, SOMAXCONN) != 0) return fail(opError("listen", errno));
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return fail(opError("getsockname", errno));
  }
  return Listener(listener.release(), ntohs(sa.sin_port));
}

Listening listenRandom(std::FILE* err) {
  Result<Listener> l = listenLoopback(0);
  if (!l) {
    fmt::print(err, "failed to listen: {}\n", l.error());
    std::fflush(err);
    std::exit(1);
  }
  std::string url = urlFor(l->port());
  return {std::move(*l), std::move(url)};
}

Listening mustListen(int64_t port, std::FILE* out, std::FILE* err) {
  if (port == 0) return listenRandom(err);
  for (int64_t i = 0; i < kCandidates; ++i) {
    const int64_t candidate = addWrapping(port, i);
    // Port 0 would mean "any port", the fallback below, not a candidate; a
    // negative request must end up neither there nor on a low port.
    if (port < 0 || candidate < 1 || candidate > 65535) continue;
    Result<Listener> l = listenLoopback(candidate);
    if (!l) continue;
    if (l->port() != port) {
      fmt::print(out, "포트 {} 사용 중 → {} 사용\n", port, l->port());
      std::fflush(out);
    }
    std::string url = urlFor(l->port());
    return {std::move(*l), std::move(url)};
  }
  fmt::print(err,
             "경고: 포트 {}~{} 모두 사용 중이라 임의 포트로 실행합니다. origin이 바뀌어 브라우저가 "
             "마이크 권한을 기억하지 못할 수 있습니다.\n",
             port, addWrapping(port, kCandidates - 1));
  std::fflush(err);
  return listenRandom(err);
}

}  // namespace folian::cli
