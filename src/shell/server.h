#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "shell/bridge_script.h"
#include "shell/embedded.h"

namespace cv::shell {

// Bounds that keep idle or hostile connections from using up the process's
// descriptors. A connection counts as a stranger until it has sent a request
// that carries the session cookie (or redeemed the launch address).
struct ConnectionLimits {
  size_t max_connections = 128;
  // When a new stranger would exceed this, the oldest stranger is closed.
  size_t max_strangers = 16;
  std::chrono::milliseconds stranger_idle{10'000};
  // Between requests of a connection that has shown the cookie.
  std::chrono::milliseconds idle{60'000};
  // The pause after a failed accept (descriptors used up, for example).
  std::chrono::milliseconds accept_backoff{250};
};

struct ServerOptions {
  // The port to serve on; when it is 0 or taken, another is picked.
  uint16_t port = 0;
  // The Content-Security-Policy header of the interface's files.
  std::string csp;
  // What the bridge script publishes to the page.
  PagePublished published;
  EmbeddedSet web_files;
  // The folders whose pictures /asset/ may serve, asked at each request
  // (the image-cache folder can move while the program runs).
  std::function<std::vector<std::filesystem::path>()> asset_roots;
  // Called on the socket thread once the launch address has been used.
  std::function<void()> on_launch;
  ConnectionLimits limits;
};

// One call of the page: the command name, its arguments and the responder.
using CallHandler = std::function<void(std::string cmd, json::Value args, Responder reply)>;

// The loopback HTTP and WebSocket server of the interface. It binds in the
// constructor and serves from its own socket thread once started.
class ShellServer {
 public:
  // Throws std::runtime_error when no port can be bound.
  explicit ShellServer(ServerOptions options);
  ~ShellServer();
  ShellServer(const ShellServer&) = delete;
  ShellServer& operator=(const ShellServer&) = delete;

  uint16_t port() const;
  // True when the requested port was taken and another one is served.
  bool moved_port() const;
  // The one-time address that opens the interface.
  std::string launch_url() const;

  // Events sent to every connected socket.
  EventSink& events();

  void start(CallHandler handler);
  // Closes the listener and every socket and joins the socket thread.
  void stop();

  struct Impl;  // opaque: keeps Beast out of this header

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace cv::shell
