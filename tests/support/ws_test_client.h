#pragma once

// A bare WebSocket client for tests that speak to a server frame by frame.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv::test {

struct WsTestClientOptions {
  std::string path = "/relay";
  // The local address to connect from: another loopback address stands for
  // a player of another network.
  std::string from;
  // For the connection and the handshake together.
  std::chrono::milliseconds timeout{30000};
  // Sent with the upgrade request.
  std::vector<std::pair<std::string, std::string>> headers;
};

class WsTestClient {
 public:
  explicit WsTestClient(uint16_t port, const WsTestClientOptions& options = {});
  ~WsTestClient();
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;

  bool connected() const;
  // What the handshake or the last failed operation said.
  const std::string& error() const;
  void send(const std::string& data, bool binary = false);
  // The next message's text; nullopt when the connection ended or nothing
  // came in time (`error()` tells which).
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The close code the server sent, when it closed with a handshake.
  int close_code() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::test
