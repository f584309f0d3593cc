#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: it stands in for outside
// services. Routes map a path (the request target without its query) to a
// canned response or a handler; everything else gets 404. Each connection
// carries one exchange and is then closed. Requests are recorded and counted
// per path.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace cv::test {

struct FakeRequest {
  std::string method;
  std::string target;  // as sent: path and query, still percent-encoded
  std::string path;    // the target up to '?'
  std::string query;   // after '?', without it
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared case-blind.
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Waits this long before answering (a stop cuts the wait short).
  std::chrono::milliseconds delay{0};
  // Closes the connection without answering.
  bool drop = false;

  static FakeResponse json(std::string body, int status = 200);
  static FakeResponse text(std::string body, int status = 200);
  // The body of a file, e.g. a fixture; throws when it cannot be read.
  static FakeResponse file(const std::filesystem::path& path, std::string content_type, int status = 200);
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

class FakeHttpServer {
 public:
  // Binds an ephemeral port on 127.0.0.1 and starts serving at once.
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const noexcept { return port_; }
  // "http://127.0.0.1:PORT", the form of a service base address.
  std::string base_url() const;
  // base_url() + path.
  std::string url(std::string_view path) const;

  // Any method on `path` answers `response`; a later route for the same path replaces it.
  void route(std::string path, FakeResponse response);
  void route(std::string path, FakeHandler handler);
  // Answers every path without a route (default: 404 with an empty body).
  void fallback(FakeHandler handler);

  // Requests read for `path` (target without query), counted before any delay.
  int count(std::string_view path) const;
  int total() const;
  std::vector<FakeRequest> requests() const;
  void clear_log();

  // Stops accepting, cuts delays short, closes connections and joins the
  // threads. Idempotent; the destructor calls it.
  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  FakeResponse answer(const FakeRequest& request);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, FakeHandler, std::less<>> routes_;
  FakeHandler fallback_;
  std::map<std::string, int, std::less<>> counts_;
  std::vector<FakeRequest> log_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
};

}  // namespace cv::test
