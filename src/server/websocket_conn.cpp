#include "server/websocket_conn.h"

#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

namespace folian {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

// A Beast WebSocket stream may run one read and one write at a time, but
// only as asynchronous operations on one executor: a blocking read that
// answers a close frame would race a blocking write. So every operation runs
// on the connection's own I/O thread, and the two callers wait for theirs.
class BeastWebSocketConn final : public WebSocketConn {
 public:
  explicit BeastWebSocketConn(int fd)
      : work_(net::make_work_guard(ioc_)), ws_(tcp::socket(ioc_, tcp::v4(), fd)) {}

  ~BeastWebSocketConn() override {
    close();
    if (io_.joinable()) io_.join();
  }

  websocket::stream<tcp::socket>& stream() { return ws_; }

  void start() {
    io_ = std::thread([this] { ioc_.run(); });
  }

  Status writeText(std::string_view message) override {
    return run([this, message](Done done) {
      ws_.text(true);
      ws_.async_write(net::buffer(message.data(), message.size()),
                      [done](beast::error_code ec, std::size_t) { done->set_value(ec); });
    });
  }

  Status readDiscard() override {
    return run([this](Done done) {
      readBuffer_.clear();
      ws_.async_read(readBuffer_,
                     [done](beast::error_code ec, std::size_t) { done->set_value(ec); });
    });
  }

  void close() override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    net::post(ioc_, [this] {
      beast::error_code ec;
      ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      ws_.next_layer().close(ec);
    });
    work_.reset();
  }

 private:
  using Done = std::shared_ptr<std::promise<beast::error_code>>;

  template <class Start>
  Status run(Start start) {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto result = done->get_future();
    {
      std::lock_guard lock(mu_);
      if (closed_) return fail(Error("use of closed network connection"));
      // Posted while the work guard is held, so the I/O thread runs it even
      // if close() follows at once.
      net::post(ioc_, [start, done] { start(done); });
    }
    const beast::error_code ec = result.get();
    if (ec) return fail(Error(ec.message()));
    return {};
  }

  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  websocket::stream<tcp::socket> ws_;  // touched only on the I/O thread after start()
  beast::flat_buffer readBuffer_;      // used only by the read in flight
  std::thread io_;
  std::mutex mu_;  // guards closed_ and the work guard
  bool closed_ = false;
};

void answerBadHandshake(tcp::socket& socket, http::status status, std::string_view body,
                        bool versionHint) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  if (versionHint) res.set(http::field::sec_websocket_version, "13");
  res.set(http::field::connection, "close");
  res.body() = std::string(body) + "\n";
  res.prepare_payload();
  beast::error_code ec;
  http::write(socket, res, ec);
}

}  // namespace

Result<std::unique_ptr<WebSocketConn>> acceptWebSocket(
    tcp::socket& socket, beast::flat_buffer& buffer,
    const http::request<http::buffer_body>& request) {
  if (request.method() != http::verb::get) {
    answerBadHandshake(socket, http::status::method_not_allowed, "Method Not Allowed", false);
    return fail(Error("websocket: the client is not using the websocket protocol: request method is not GET"));
  }
  if (!websocket::is_upgrade(request)) {
    answerBadHandshake(socket, http::status::bad_request, "Bad Request", false);
    return fail(Error("websocket: the client is not using the websocket protocol"));
  }
  if (request[http::field::sec_websocket_version] != "13") {
    answerBadHandshake(socket, http::status::bad_request, "Bad Request", true);
    return fail(Error("websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"));
  }

  // The connection moves to its own I/O context; bytes already buffered
  // beyond the request header (none for a well-behaved client) are dropped.
  const int fd = socket.release();
  auto conn = std::make_unique<BeastWebSocketConn>(fd);
  auto& ws = conn->stream();
  ws.set_option(websocket::stream_base::decorator([](websocket::response_type&) {}));
  ws.read_message_max(64 * 1024 * 1024);
  // One frame per message: split into the default 4 KiB frames, a 1 MB
  // document costs hundreds of writes on each side.
  ws.auto_fragment(false);
  http::request<http::empty_body> head{request.base()};
  beast::error_code ec;
  ws.accept(head, ec);
  if (ec) return fail(Error("websocket: " + ec.message()));
  conn->start();
  (void)buffer;
  return std::unique_ptr<WebSocketConn>(std::move(conn));
}

}  // namespace folian
