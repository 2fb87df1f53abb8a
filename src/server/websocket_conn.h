#pragma once

// The WebSocket side of the HTTP server; only server/ includes this header.

#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>

#include "base/error.h"
#include "http/http.h"

namespace folian {

// Completes the handshake for `request` on `socket` and takes the connection
// over. On a faulty handshake the error answer has been written.
Result<std::unique_ptr<WebSocketConn>> acceptWebSocket(
    boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
    const boost::beast::http::request<boost::beast::http::buffer_body>& request);

}  // namespace folian
