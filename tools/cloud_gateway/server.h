#pragma once

// The gateway in front of the database: one HTTP/1.1 listener on loopback
// that checks the `apikey`, turns the bearer token into the caller's role and
// claims, and hands /rest/v1/ to Rest and /auth/v1/ to Auth. Every answer
// carries the open CORS headers the hosted service sends, so a page on
// another loopback origin can call it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth.h"
#include "http.h"
#include "rest.h"

namespace gateway {

struct Keys {
  std::string anon_key;
  std::string service_key;
  std::string jwt_secret;
};

class Gateway {
 public:
  Gateway(Rest& rest, Auth& auth, Keys keys) : rest_(rest), auth_(auth), keys_(std::move(keys)) {}
  Response route(const Request& request);

 private:
  Rest& rest_;
  Auth& auth_;
  Keys keys_;
};

class HttpServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  // Binds `address`:`port` (0 picks a free port) and serves at once.
  HttpServer(Handler handler, const std::string& address, uint16_t port);
  ~HttpServer();
  uint16_t port() const { return port_; }
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace gateway
