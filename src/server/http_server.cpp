/*
 * Runs a blocking HTTP/1.1 server with one detached thread per connection. `serve` polls the
 * listening socket and a stop eventfd, registers each accepted descriptor in the shared `State`,
 * and starts `serveConnection`. That function loops reading headers with Beast, turns them into a
 * `Request`, and passes a `ConnectionExchange` to the handler; it then writes a default response
 * if none was sent and drains the unread body before the next request. `State` is held by a
 * `shared_ptr` so connection threads can outlive the server object, and `mu` guards
 * `shuttingDown`, `conns` and `nextId`. `shutdown` sets the flag, wakes the accept loop, cuts idle
 * connections and waits for `conns` to empty.
 */
#include "server/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <sstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "server/websocket_conn.h"

namespace folian {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// Headers larger than this fail with `header_limit`, which is answered with 431.
constexpr std::size_t kHeaderLimit = 1 << 20;  // as generous as common servers
// A handler may leave up to this much body unread and the connection is still reused; beyond it,
// the connection is closed.
constexpr std::size_t kDrainLimit = 256 * 1024;

using Parser = http::request_parser<http::buffer_body>;

}  // namespace

struct HttpServer::State {
  Handler handler;
  net::io_context ioc;  // sockets only; blocking calls never run it

  std::mutex mu;
  std::condition_variable changed;
  bool shuttingDown = false;
  int stopFd = -1;  // eventfd that wakes the accept loop
  struct Conn {
    int fd;
    bool idle;
  };
  // `idle` is true while a connection waits for its next request; only those connections are cut
  // by `shutdown`, through `fd`.
  std::map<std::uint64_t, Conn> conns;  // tracked connections, guarded by mu
  std::uint64_t nextId = 1;

  // Marks a connection idle or active; false when the server is stopping and
  // an idle connection should end now.
  bool setIdle(std::uint64_t id, bool idle) {
    // Returns false only when the connection is going idle while shutting down. Marking a
    // connection active returns true, and that result is ignored.
    std::lock_guard lock(mu);
    conns[id].idle = idle;
    return !(idle && shuttingDown);
  }
  void forget(std::uint64_t id) {
    std::lock_guard lock(mu);
    conns.erase(id);
    // Wakes `shutdown`'s wait so it can re-check whether `conns` is empty.
    changed.notify_all();
  }
  bool stopping() {
    std::lock_guard lock(mu);
    return shuttingDown;
  }
};

namespace {

// Borrows the socket, buffer and parser from `serveConnection` for one request; they must outlive
// this exchange.
class ConnectionExchange final : public Exchange {
 public:
  ConnectionExchange(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser,
                     Request request)
      : socket_(socket), buffer_(buffer), parser_(parser), request_(std::move(request)) {
    head_ = request_.method == "HEAD";
  }

  const Request& request() const override { return request_; }

  // If the body would exceed `limit` the connection is marked closing, because unread body bytes
  // would remain on it. For example, with a limit of 10, 8 bytes held and a 4-byte chunk, 12
  // exceeds 10 and the read fails.
  Result<std::string> readBody(std::size_t limit) override {
    std::string body;
    char chunk[16384];
    for (;;) {
      auto n = readBodySome(chunk, sizeof chunk);
      if (!n) return fail(n.error());
      if (*n == 0) return body;
      if (body.size() + *n > limit) {
        keepAlive_ = false;
        return fail(Error("http: request body too large"));
      }
      body.append(chunk, *n);
    }
  }

  Result<std::size_t> readBodySome(char* data, std::size_t size) override {
    // Points the parser's `buffer_body` at the caller's memory, and the bytes read are `size`
    // minus what is left unfilled. It returns 0 once the message is complete.
    if (parser_.is_done() || size == 0) return std::size_t{0};
    parser_.get().body().data = data;
    parser_.get().body().size = size;
    beast::error_code ec;
    http::read_some(socket_, buffer_, parser_, ec);
    // `need_buffer` only means the caller's buffer was filled, so it is not treated as an error.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      keepAlive_ = false;
      if (ec == http::error::partial_message || ec == beast::http::error::end_of_stream) {
        return fail(Error("unexpected EOF"));
      }
      return fail(Error(ec.message()));
    }
    return size - parser_.get().body().size;
  }

  void respond(Response r) override {
    // Only the first call writes anything, and nothing is written after a WebSocket upgrade.
    if (responded_ || hijacked_) return;
    responded_ = true;
    http::response<http::empty_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(r.status));
    for (const auto& [name, value] : r.headers.fields()) res.insert(name, value);
    // For 1xx, 204 and 304 no Content-Length is set and no body is sent.
    const bool noBody = r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
    const std::uint64_t length = r.file ? r.file->length : r.body.size();
    if (!noBody) res.content_length(length);
    // Keep-alive needs both that no earlier error happened and that the client's request allows
    // it; once false, it stays false.
    const bool keep = keepAlive_ && parser_.get().keep_alive();
    res.keep_alive(keep);
    if (!keep) keepAlive_ = false;

    std::ostringstream head;
    head << res.base();
    const std::string header = std::move(head).str();
    // For HEAD the header still carries the body's Content-Length, but the body is not written.
    const bool withBody = !noBody && !head_;
    beast::error_code ec;
    // `MSG_NOSIGNAL` keeps a closed peer from raising SIGPIPE, and a short send is treated like a
    // failure.
    if (withBody && r.file) {
      // The header leaves with the first part of the file.
      if (::send(socket_.native_handle(), header.data(), header.size(), MSG_MORE | MSG_NOSIGNAL) !=
          static_cast<ssize_t>(header.size())) {
        keepAlive_ = false;
        return;
      }
      sendFile(*r.file);
      return;
    }
    // Header and body in one write.
    const std::array<net::const_buffer, 2> parts{
        net::buffer(header), withBody ? net::buffer(r.body) : net::const_buffer()};
    net::write(socket_, parts, ec);
    if (ec) keepAlive_ = false;
  }

  bool responded() const override { return responded_; }

  Result<std::unique_ptr<WebSocketConn>> upgradeWebSocket() override {
    if (responded_) return fail(Error("websocket: response already written"));
    auto conn = acceptWebSocket(socket_, buffer_, parser_.get());
    // Set even when the upgrade fails, so no response is written afterwards. On success
    // `hijacked_` makes `serveConnection` leave the socket alone.
    responded_ = true;
    if (!conn) {
      keepAlive_ = false;
      return fail(conn.error());
    }
    hijacked_ = true;
    return std::move(*conn);
  }

  bool keepAlive() const { return keepAlive_ && !hijacked_; }
  bool hijacked() const { return hijacked_; }

  // Reads what the handler left of the body so the connection can carry the
  // next request; gives up (and closes) past a limit.
  void drainBody() {
    // Does nothing when the connection is upgraded, already closing, or its body is fully read.
    if (hijacked_ || !keepAlive_ || parser_.is_done()) return;
    char chunk[16384];
    std::size_t total = 0;
    while (!parser_.is_done()) {
      auto n = readBodySome(chunk, sizeof chunk);
      if (!n || *n == 0) break;
      total += *n;
      if (total > kDrainLimit) {
        keepAlive_ = false;
        return;
      }
    }
    // A read error or an early end left the message unfinished, so the next request could not be
    // found and the connection closes.
    if (!parser_.is_done()) keepAlive_ = false;
  }

 private:
  // Copies the file region to the socket inside the kernel.
  void sendFile(const FileBody& file) {
    // Each `sendfile` call moves at most 1 GiB, and the kernel advances `offset` itself.
    off_t offset = static_cast<off_t>(file.offset);
    std::uint64_t left = file.length;
    while (left > 0) {
      const ssize_t n = ::sendfile(socket_.native_handle(), file.fd, &offset,
                                   std::min<std::uint64_t>(left, std::uint64_t{1} << 30));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write error, or the file shrank underneath us: the promised
        // length cannot be kept.
        keepAlive_ = false;
        return;
      }
      left -= static_cast<std::uint64_t>(n);
    }
  }

  tcp::socket& socket_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
  Request request_;
  bool head_ = false;
  bool responded_ = false;
  bool hijacked_ = false;
  bool keepAlive_ = true;
};

Result<Request> toRequest(const Parser& parser) {
  const auto& msg = parser.get();
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  for (const auto& field : msg) {
    req.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  std::string_view target = req.target;
  // Absolute-form targets ("http://host/path") carry the path after the authority.
  if (const auto scheme = target.find("://"); scheme != std::string_view::npos && target[0] != '/') {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  const auto q = target.find('?');
  if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
  auto path = decodePath(target.substr(0, q));
  if (!path) return fail(path.error());
  req.path = std::move(*path);
  if (req.path.empty()) req.path = "/";
  return req;
}

// Used only before a handler runs, for answers that end the connection; write errors are ignored
// because the connection closes next.
void writeSimple(tcp::socket& socket, int status, std::string_view body) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = std::string(body);
  res.prepare_payload();
  beast::error_code ec;
  http::write(socket, res, ec);
}

void serveConnection(std::shared_ptr<HttpServer::State> state, std::uint64_t id, int fd) {
  tcp::socket socket(state->ioc);
  socket.assign(tcp::v4(), fd);
  // Answers are written whole; waiting to coalesce them only adds latency.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  beast::flat_buffer buffer;
  bool hijacked = false;

  // Each request gets a fresh parser, and the loop ends before reading again once shutdown has
  // begun.
  while (state->setIdle(id, true)) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    // The body is unlimited here because each route sets its own limit.
    parser.body_limit(boost::none);  // routes set their own limits
    beast::error_code ec;
    http::read_header(socket, buffer, parser, ec);
    // A 400 goes out only when some bytes arrived and the error is not a closed or reset
    // connection; a peer that closes cleanly gets no reply.
    if (ec) {
      if (ec == http::error::header_limit) {
        writeSimple(socket, 431, "431 Request Header Fields Too Large");
      } else if (ec != http::error::end_of_stream && ec != net::error::eof &&
                 ec != net::error::connection_reset && ec != net::error::not_connected &&
                 ec != net::error::bad_descriptor && buffer.size() > 0) {
        writeSimple(socket, 400, "400 Bad Request");
      }
      break;
    }
    // Active from the moment its headers arrive, so `shutdown` does not cut a request in progress.
    state->setIdle(id, false);

    auto request = toRequest(parser);
    if (!request) {
      writeSimple(socket, 400, "400 Bad Request");
      break;
    }
    ConnectionExchange ex(socket, buffer, parser, std::move(*request));
    state->handler(ex);
    if (ex.hijacked()) {
      hijacked = true;
      break;
    }
    // A handler that wrote nothing still answers with a default-constructed `Response`.
    if (!ex.responded()) ex.respond(Response{});
    ex.drainBody();
    // During shutdown, a busy connection ends after its current response.
    if (!ex.keepAlive() || state->stopping()) break;
  }

  // Forget first: once closed, the descriptor number may be reused, and
  // shutdown() must never touch someone else's descriptor.
  state->forget(id);
  // After an upgrade the socket is neither shut down nor closed here.
  if (!hijacked) {
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }
}

}  // namespace

HttpServer::HttpServer(Handler handler) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  // If `eventfd` fails, `stopFd` stays -1. `poll` ignores negative descriptors, so the accept loop
  // can then only stop through the flag checks.
  state_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HttpServer::~HttpServer() {
  if (state_->stopFd >= 0) {
    std::lock_guard lock(state_->mu);
    // Connection threads may still hold the state; the descriptor is only
    // used by the accept loop, which has ended before destruction.
    ::close(state_->stopFd);
    state_->stopFd = -1;
  }
}

Status HttpServer::serve(int listenFd) {
  auto state = state_;
  Status result;
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {state->stopFd, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = fail(sysError("poll", errno));
      break;
    }
    // The loop stops when the eventfd becomes readable or the flag is set.
    if (fds[1].revents != 0 || state->stopping()) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      // These errors keep the loop running. On resource exhaustion it first sleeps 5 ms, since the
      // listening socket stays readable and would otherwise spin.
      if (err == EINTR || err == EAGAIN || err == ECONNABORTED || err == EMFILE ||
          err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Transient: like Go, back off briefly and keep serving.
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        continue;
      }
      result = fail(sysError("accept", err));
      break;
    }
    std::uint64_t id;
    {
      std::lock_guard lock(state->mu);
      // Checked under the lock, so no connection is registered after `shutdown` starts waiting for
      // `conns` to empty.
      if (state->shuttingDown) {
        ::close(fd);
        break;
      }
      id = state->nextId++;
      // Registered as active until its thread reaches the read loop and marks it idle.
      state->conns[id] = {fd, false};
    }
    // Passing the `shared_ptr` by value keeps `State` alive for the thread even after the
    // `HttpServer` is destroyed.
    std::thread(serveConnection, state, id, fd).detach();
  }
  ::close(listenFd);
  return result;
}

Status HttpServer::shutdown(std::chrono::milliseconds limit) {
  auto state = state_;
  std::unique_lock lock(state->mu);
  state->shuttingDown = true;
  const std::uint64_t one = 1;
  // Wakes the accept loop's `poll`; the result of the write is ignored.
  [[maybe_unused]] auto w = ::write(state->stopFd, &one, sizeof one);
  // Active connections are not interrupted; they stop after their current response because of the
  // `stopping()` check.
  for (const auto& [id, conn] : state->conns) {
    // Wakes a connection blocked waiting for its next request.
    if (conn.idle) ::shutdown(conn.fd, SHUT_RDWR);
  }
  // `wait_for` releases `mu` while waiting, which lets connection threads reach `forget` and
  // notify.
  const bool done = state->changed.wait_for(lock, limit, [&] { return state->conns.empty(); });
  // Connections still running keep going after the timeout; the error only reports that `limit`
  // passed first.
  if (!done) return fail(Error("context deadline exceeded"));
  return {};
}

}  // namespace folian
