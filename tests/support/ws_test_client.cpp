/*
 * Connects a Beast WebSocket stream to a loopback port and drives it synchronously from the
 * caller's thread. Each blocking step starts one async operation whose handler sets a local done
 * flag and error code. Impl::run then pumps the io_context until the flag is set or the timeout
 * passes. On a timeout the socket is closed, so the pending handler finishes with an error, and
 * the context runs again. That lets the handler, which holds references to those locals, complete
 * before they go out of scope.
 */
#include "support/ws_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace cv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct WsTestClient::Impl {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  bool connected = false;
  std::string error;

  // Runs the context until `done` or the time is up.
  bool run(const bool& done, std::chrono::milliseconds timeout) {
    // restart is needed because an earlier run that ran out of work leaves the context stopped,
    // and run_one_until would then return at once.
    ioc.restart();
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < until) ioc.run_one_until(until);
    return done;
  }
};

WsTestClient::WsTestClient(uint16_t port, const WsTestClientOptions& options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  auto& tcp = beast::get_lowest_layer(d.ws);
  boost::system::error_code ec;
  // Binding before the connect sets the source address, and port 0 lets the system pick any free
  // port.
  if (!options.from.empty()) {
    tcp.socket().open(asio::ip::tcp::v4(), ec);
    if (!ec) tcp.socket().bind(asio::ip::tcp::endpoint(asio::ip::make_address(options.from), 0), ec);
    if (ec) {
      d.error = ec.message();
      return;
    }
  }
  // The decorator keeps its own copy of the headers, so it does not depend on options after the
  // constructor returns.
  d.ws.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  bool done = false;
  tcp.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](auto e) {
    if (e) {
      ec = e;
      done = true;
      return;
    }
    d.ws.async_handshake("127.0.0.1:" + std::to_string(port), options.path, [&](auto e2) {
      ec = e2;
      done = true;
    });
  });
  if (!d.run(done, options.timeout)) {
    d.error = "no handshake in time";
    tcp.socket().close(ec);
    d.run(done, std::chrono::seconds(5));
    return;
  }
  if (ec) {
    d.error = ec.message();
    return;
  }
  d.connected = true;
}

WsTestClient::~WsTestClient() = default;

bool WsTestClient::connected() const { return impl_->connected; }
const std::string& WsTestClient::error() const { return impl_->error; }
// reason() holds a code only once a close frame has come in.
int WsTestClient::close_code() const { return impl_->ws.reason().code; }

void WsTestClient::send(const std::string& data, bool binary) {
  boost::system::error_code ec;
  // Every send sets the frame type again, so a binary send does not leave later text sends binary.
  impl_->ws.binary(binary);
  impl_->ws.write(asio::buffer(data), ec);
  if (ec) impl_->error = ec.message();
}

std::optional<std::string> WsTestClient::read(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  bool done = false;
  boost::system::error_code ec;
  // Clearing drops the previous message, so the returned text is only the new one.
  d.buffer.clear();
  d.ws.async_read(d.buffer, [&](boost::system::error_code e, size_t) {
    ec = e;
    done = true;
  });
  if (!d.run(done, timeout)) {
    d.error = "nothing came in time";
    beast::get_lowest_layer(d.ws).socket().close(ec);
    d.run(done, std::chrono::seconds(5));
    return std::nullopt;
  }
  if (ec) {
    d.error = ec.message();
    return std::nullopt;
  }
  return beast::buffers_to_string(d.buffer.data());
}

}  // namespace cv::test
