#pragma once

// The one HTTP client of the host, over libcurl. A request ends in one of
// two distinct ways: a response with any status (`send` returns it; callers
// decide what a 404 or a 500 means), or a transport failure that produced no
// usable response (`send` throws `TransportError`: no connection, time-out,
// TLS failure, a body over its cap, a cancelled transfer).
//
// An address or a header holding CR, LF or NUL is refused (kind BadUrl)
// before anything is sent: such text would split the request.
//
// Proxies come from the environment as libcurl reads them (http_proxy,
// https_proxy, all_proxy, no_proxy); loopback addresses never go through a
// proxy. Certificates are checked against the system's CA store. Only http
// and https are spoken, redirects included.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Aborts a transfer that stays below `bytes_per_second` for `period`: the
// guard of big downloads, which have no total time-out.
struct LowSpeedLimit {
  long bytes_per_second = 1024;
  std::chrono::seconds period{30};
};

struct HttpOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  // The whole exchange, body included; none when unset.
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<LowSpeedLimit> low_speed;
  // Largest body kept in memory (or written by `download`); none when unset.
  std::optional<uint64_t> max_body_bytes;
  bool follow_redirects = true;
  long max_redirects = 10;
  // Sent with every request of this client, "Name" → "value".
  Headers headers;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  std::string reason;     // the reason phrase of the final status line, may be empty
  Headers headers;        // of the final response, names as received
  std::string body;
  std::string url;        // the address that answered, after redirects

  bool success() const noexcept { return status >= 200 && status <= 299; }
  // The first header of that name, compared case-blind over ASCII.
  std::optional<std::string> header(std::string_view name) const;
};

class TransportError : public std::runtime_error {
 public:
  enum class Kind { Timeout, Connect, Resolve, Tls, TooLarge, Cancelled, BadUrl, File, Other };
  TransportError(Kind kind, const std::string& message, long status = 0)
      : std::runtime_error(message), kind_(kind), status_(status) {}
  Kind kind() const noexcept { return kind_; }
  // The status of a response whose head arrived before the transfer failed
  // (its body was cut short); 0 when no response began.
  long status() const noexcept { return status_; }

 private:
  Kind kind_;
  long status_;
};

// A response whose status the caller does not accept; see `status_error`.
class StatusError : public std::runtime_error {
 public:
  StatusError(long status, const std::string& message) : std::runtime_error(message), status_(status) {}
  long status() const noexcept { return status_; }

 private:
  long status_;
};

// "HTTP status 404 Not Found for url (https://…)".
std::string status_error_text(const HttpResponse& response);
// Throws `StatusError` unless the status is 2xx.
void require_success(const HttpResponse& response);

// Reports transfer progress; returning false cancels the transfer.
using ProgressFn = std::function<bool(uint64_t received, uint64_t expected_total)>;

struct DownloadResult {
  HttpResponse response;   // for a 2xx answer `body` is empty: it went to the file
  uint64_t bytes_written = 0;
  bool stored = false;     // true when the file at the destination is the new body
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options);

  const HttpOptions& options() const noexcept { return options_; }

  // Any status is a response; throws TransportError.
  HttpResponse send(const HttpRequest& request, const ProgressFn& progress = {}) const;
  HttpResponse get(std::string url, Headers headers = {}) const;

  // Streams a 2xx body into a temporary file beside `destination` and renames
  // it into place once complete, so the destination is either untouched or
  // the whole new body. A response with another status is returned with its
  // body in memory (capped like any body) and no file is written. Throws
  // TransportError, kind File when the file cannot be written or renamed.
  DownloadResult download(const HttpRequest& request, const std::filesystem::path& destination,
                          const ProgressFn& progress = {}) const;

 private:
  HttpOptions options_;
};

// True for an absolute http:// or https:// address (scheme compared case-blind).
bool is_http_url(std::string_view url) noexcept;

// Percent-encodes every byte of `segment` except the unreserved characters
// (A–Z a–z 0–9 - . _ ~), for one path segment of a URL.
std::string encode_path_segment(std::string_view segment);

// The base address of an outside service: the environment variable `env_var`
// when it is set to an http(s) address, else `default_base`. Trailing slashes
// are dropped. Read on every call, so a changed environment takes effect.
std::string service_base(const char* env_var, std::string_view default_base);

}  // namespace cv::net
