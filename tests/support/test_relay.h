#pragma once

// Our relay server on 127.0.0.1 in the test's own process, with the test
// hooks on, and relay options whose waits are short enough for tests.

#include <memory>
#include <string>

#include "netplay/session.h"
#include "relay_server.h"

namespace cv::test {

class TestRelay {
 public:
  explicit TestRelay(relay::ServerOptions options = {}) {
    options.address = "127.0.0.1";
    options.port = 0;
    options.test_hooks = true;
    server_ = std::make_unique<relay::RelayServer>(std::move(options));
    server_->start();
  }
  ~TestRelay() { server_->stop(); }

  relay::RelayServer* operator->() { return server_.get(); }
  uint16_t port() const { return server_->port(); }
  std::string url(const std::string& host = "127.0.0.1") const {
    return std::string(server_->tls() ? "wss://" : "ws://") + host + ":" + std::to_string(port()) + "/relay";
  }

 private:
  std::unique_ptr<relay::RelayServer> server_;
};

// The built-in relay is `default_url`; every wait is a fraction of a second.
inline netplay::RelayOptions quick_relay_options(const std::string& default_url) {
  using std::chrono::milliseconds;
  netplay::RelayOptions o;
  o.default_url = default_url;
  o.start_timeout = milliseconds(5000);
  o.connect_timeout = milliseconds(2000);
  o.verdict_timeout = milliseconds(2000);
  o.backoff = {milliseconds(20), milliseconds(40)};
  o.token_poll_interval = milliseconds(20);
  o.stop_grace = milliseconds(500);
  return o;
}

}  // namespace cv::test
