#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace cv::shell {

// The per-launch keys of the loopback origin. The page proves it was opened
// through the launch address by a cookie holding the secret; the launch
// token that buys the cookie works once.
class AccessKeys {
 public:
  explicit AccessKeys(uint16_t port);

  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>": the only Host accepted.
  const std::string& host() const { return host_; }
  // "http://127.0.0.1:<port>": the only Origin accepted for the socket.
  const std::string& origin() const { return origin_; }
  std::string launch_url() const { return origin_ + "/launch?t=" + token_; }

  // Cookies are not kept apart by port, so the name carries it: two data
  // folders served side by side never overwrite each other's cookie.
  const std::string& cookie_name() const { return cookie_name_; }
  // The Set-Cookie value that the launch address answers with.
  std::string session_cookie() const;

  // True once, for the right token; every later call is false.
  bool redeem(std::string_view token);
  // True when a Cookie header value carries the secret (constant-time compare).
  bool cookie_ok(std::string_view cookie_header) const;

 private:
  uint16_t port_;
  std::string host_, origin_, cookie_name_;
  std::string secret_;  // 64 hex digits: 256 random bits
  std::string token_;   // 64 hex digits
  std::atomic<bool> redeemed_{false};
};

// Equal texts, compared in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// The value of one cookie in a Cookie header, or empty when absent.
std::string_view cookie_value(std::string_view header, std::string_view name);

// The value of `name` in a query string ("a=1&t=xyz"), percent-decoded.
std::string query_param(std::string_view query, std::string_view name);

}  // namespace cv::shell
