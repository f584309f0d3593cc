#pragma once

// A WebSocket client for one connection, on an Asio executor: ws:// or
// wss:// (the peer's certificate and host name verified, SNI sent), text
// and binary messages, the closing handshake. Pings and the peer's closing
// handshake are answered inside. Beast and OpenSSL stay in the .cpp.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cv::net {

struct WsUrl {
  bool tls = false;
  std::string host;         // without the brackets of an IPv6 literal
  std::string port;         // as written, or the scheme's
  std::string target;       // path and query; "/" when the URL has none
  std::string host_header;  // what the Host header carries
};

// "ws://" or "wss://" (lower case), a host, an optional port and path;
// nullopt for anything else.
std::optional<WsUrl> parse_ws_url(std::string_view url);

struct WsMessage {
  bool text = true;
  std::string data;
};

struct WsClientOptions {
  std::chrono::milliseconds open_timeout{15000};
  // Trust only the certificates in this file; empty: the system's store
  // (which honours SSL_CERT_FILE and SSL_CERT_DIR).
  std::string ca_file;
  // A longer incoming message fails the read.
  size_t max_message_bytes = 2u << 20;
  // The closing handshake gives up after this long.
  std::chrono::milliseconds close_timeout{2000};
};

class WsError : public std::runtime_error {
 public:
  explicit WsError(const std::string& description, bool timed_out = false)
      : std::runtime_error(description), timed_out_(timed_out) {}
  bool timed_out() const noexcept { return timed_out_; }

 private:
  bool timed_out_;
};

// Operations run on the executor given at construction. At most one read
// and one write may be under way at a time. Keep the client alive (a
// shared_ptr in the completion) until an operation spawned on its own has
// finished. Arguments are taken by reference: pass named objects that live
// until the operation is done (g++ 12 may destroy a temporary in a co_await
// expression twice).
class WebSocketClient {
 public:
  WebSocketClient(boost::asio::any_io_executor executor, WsClientOptions options);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Connects, secures and shakes hands within `open_timeout`. Throws
  // WsError (timed_out() when the time ran out).
  boost::asio::awaitable<void> open(const std::string& url);
  // The next text or binary message; nullopt once the stream has ended
  // (the peer's close or the end of the connection). Throws WsError.
  boost::asio::awaitable<std::optional<WsMessage>> read();
  // Sends one text message. Throws WsError.
  boost::asio::awaitable<void> write_text(const std::string& text);
  // The closing handshake; its outcome is ignored.
  boost::asio::awaitable<void> close();
  // Drops the connection at once: operations under way end with an error.
  // Call on the executor.
  void abort() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::net
