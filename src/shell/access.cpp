/*
 * Per-launch keys for the loopback server. The constructor draws a random 256-bit secret and a
 * separate launch token. redeem accepts the token only once, using an atomic flag. cookie_ok
 * checks a Cookie header against the secret, and both comparisons use constant_time_equal. The
 * free helpers split Cookie headers and query strings.
 */
#include "shell/access.h"

#include <sodium.h>

#include <stdexcept>

#include "shell/files.h"

namespace cv::shell {

namespace {

// 32 bytes give 64 hex digits. sodium_bin2hex writes a terminating NUL, so the buffer holds 2n+1
// characters and the NUL is popped afterwards. The raw bytes are wiped before returning.
std::string random_hex(size_t bytes) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  hex.pop_back();
  sodium_memzero(raw.data(), raw.size());
  return hex;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

AccessKeys::AccessKeys(uint16_t port)
    : port_(port),
      host_("127.0.0.1:" + std::to_string(port)),
      origin_("http://" + host_),
      cookie_name_("cv_session_" + std::to_string(port)),
      secret_(random_hex(32)),
      token_(random_hex(32)) {}

std::string AccessKeys::session_cookie() const {
  return cookie_name_ + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict";
}

bool AccessKeys::redeem(std::string_view token) {
  if (!constant_time_equal(token, token_)) return false;
  bool expected = false;
  // The exchange turns false into true for one call only, so even concurrent callers with the
  // right token see true just once.
  return redeemed_.compare_exchange_strong(expected, true);
}

bool AccessKeys::cookie_ok(std::string_view cookie_header) const {
  return constant_time_equal(cookie_value(cookie_header, cookie_name_), secret_);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // An empty text never matches, so a cookie that cookie_value did not find fails before any
  // comparison.
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = trim(header.substr(0, end));
    // "a=1; b = 2" gives the pairs "a=1" and "b = 2". Names and values are trimmed of spaces and
    // tabs, a pair without '=' is skipped, and the first matching name wins.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim(pair.substr(0, eq)) == name) return trim(pair.substr(eq + 1));
  }
  return {};
}

std::string query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    // The key is compared undecoded. "t" with no '=' gives an empty text, just as an absent key
    // does.
    if (key == name) return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
  }
  return {};
}

}  // namespace cv::shell
