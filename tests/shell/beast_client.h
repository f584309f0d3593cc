#pragma once

// Small blocking HTTP and WebSocket clients for the shell's server tests.

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <string>
#include <utility>
#include <vector>

namespace cv::test::shell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Headers = std::vector<std::pair<std::string, std::string>>;
using Response = http::response<http::string_body>;

inline void set_timeouts(tcp::socket& s) {
  timeval tv{5, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// GET `target`; the Host header is 127.0.0.1:<port> unless `headers` sets one.
inline Response http_get(uint16_t port, const std::string& target, const Headers& headers = {}) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  set_timeouts(socket);
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [k, v] : headers) req.set(k, v);
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  http::read(socket, buffer, parser);
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  return parser.release();
}

// Every value of a header in a response.
inline std::vector<std::string> header_values(const Response& res, std::string_view name) {
  std::vector<std::string> out;
  for (auto [it, end] = res.base().equal_range(name); it != end; ++it) out.emplace_back(it->value());
  return out;
}

class WsClient {
 public:
  // Opens /ipc. `status` gets the handshake's HTTP status; `ok()` tells
  // whether the socket is open.
  WsClient(uint16_t port, const Headers& headers, const std::string& host = "") : ws_(ioc_) {
    ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    set_timeouts(ws_.next_layer());
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    websocket::response_type res;
    beast::error_code ec;
    ws_.handshake(res, host.empty() ? "127.0.0.1:" + std::to_string(port) : host, "/ipc", ec);
    status_ = res.result_int();
    ok_ = !ec;
  }

  bool ok() const { return ok_; }
  unsigned status() const { return status_; }

  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(net::buffer(text));
  }

  // The next frame; throws when none arrives within the socket's timeout.
  std::string read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  unsigned status_ = 0;
  bool ok_ = false;
};

}  // namespace cv::test::shell
