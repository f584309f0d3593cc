/*
 * Implements a loopback HTTP/1.1 test server. The constructor binds an ephemeral port and starts
 * an acceptor thread, which gives each accepted connection a worker thread running serve. serve
 * reads one request; answer logs and counts it and picks the route handler or the fallback; the
 * reply goes out with "Connection: close" and the socket is shut. One mutex guards routes, log,
 * counts, open descriptors and workers, and its condition variable lets stop() cut response delays
 * short. stop() closes the listener before joining the acceptor, then shuts every open connection
 * and joins the workers.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace cv::test {

namespace {

// ASCII-only lowering, so header names compare case-blind without depending on a locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Also strips a trailing '\r', because getline on "\r\n"-ended head lines leaves it in place.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Statuses not listed get the phrase "Status", so the status line always has three parts.
const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// send may write fewer bytes than asked, so the view advances by what went out. MSG_NOSIGNAL turns
// a write to a closed peer into an error return instead of SIGPIPE.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one request (head and a Content-Length body); false on a closed or broken connection.
bool read_request(int fd, FakeRequest& out) {
  std::string buf;
  char chunk[4096];
  size_t head_end = std::string::npos;
  // Reads until the blank line ending the head; a closed connection or a head past 1 MiB (1u << 20
  // bytes) gives false.
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    if (buf.size() > (1u << 20)) return false;
  }
  std::istringstream head(buf.substr(0, head_end));
  std::string line;
  if (!std::getline(head, line)) return false;
  std::istringstream request_line(line);
  std::string version;
  // Splits on whitespace; the version is read only to skip it.
  request_line >> out.method >> out.target >> version;
  if (out.method.empty() || out.target.empty()) return false;
  // E.g. "/a/b?x=1" gives path "/a/b" and query "x=1"; without '?', substr(0, npos) keeps the
  // whole target and the query is empty.
  auto q = out.target.find('?');
  out.path = out.target.substr(0, q);
  out.query = q == std::string::npos ? "" : out.target.substr(q + 1);
  size_t content_length = 0;
  // Lines without a colon are skipped; every header is kept in order, duplicates too, and the last
  // Content-Length wins.
  while (std::getline(head, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name(trim(std::string_view(line).substr(0, colon)));
    std::string value(trim(std::string_view(line).substr(colon + 1)));
    if (iequals(name, "content-length")) content_length = std::stoul(value);
    out.headers.emplace_back(std::move(name), std::move(value));
  }
  // Bytes read past the head are the body's start; more are read only until Content-Length is
  // reached.
  out.body = buf.substr(head_end + 4);
  while (out.body.size() < content_length) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.body.append(chunk, static_cast<size_t>(n));
  }
  // Drops bytes beyond Content-Length that came in the same read; with no Content-Length the body
  // ends up empty.
  out.body.resize(content_length);
  return true;
}

}  // namespace

// The first match in the order the client sent them.
std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

FakeResponse FakeResponse::json(std::string body, int status) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::text(std::string body, int status) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

// Read in binary so fixture bytes pass through unchanged.
FakeResponse FakeResponse::file(const std::filesystem::path& path, std::string content_type, int status) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read fixture " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = ss.str();
  return r;
}

// Port 0 lets the kernel choose a free port, read back by getsockname below. The acceptor starts
// last, once port_ is set.
FakeHttpServer::FakeHttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake server: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakeHttpServer::url(std::string_view path) const { return base_url() + std::string(path); }

void FakeHttpServer::route(std::string path, FakeResponse response) {
  // The response is captured by copy, so every request gets its own copy of the same canned
  // answer.
  route(std::move(path), FakeHandler([response](const FakeRequest&) { return response; }));
}

void FakeHttpServer::route(std::string path, FakeHandler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

void FakeHttpServer::fallback(FakeHandler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

int FakeHttpServer::count(std::string_view path) const {
  std::lock_guard lock(mutex_);
  // The transparent comparator lets find take the string_view without building a string.
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

int FakeHttpServer::total() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(log_.size());
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeHttpServer::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
  counts_.clear();
}

void FakeHttpServer::stop() {
  // exchange makes any later call, such as the destructor's after an explicit stop, return at
  // once.
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  // Closing the listener makes a blocked accept4 fail, so the acceptor returns; once it is joined
  // no new workers can appear.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shutting each connection wakes workers blocked in recv or send.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  wake_.notify_all();
  // Joined outside the lock, because each worker takes the mutex as it finishes.
  for (auto& w : workers) w.join();
}

void FakeHttpServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // closed by stop()
    }
    std::lock_guard lock(mutex_);
    // Checked under the lock so a connection accepted after stop() swapped the workers out is
    // closed instead of getting a thread nobody joins.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// The request is logged and counted before the handler runs and before any delay.
FakeResponse FakeHttpServer::answer(const FakeRequest& request) {
  FakeHandler handler;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    ++counts_[request.path];
    auto it = routes_.find(request.path);
    // The handler is copied out so it runs without the mutex held.
    if (it != routes_.end()) handler = it->second;
    else handler = fallback_;
  }
  // No route and no fallback: 404 with an empty body.
  if (!handler) return FakeResponse::text("", 404);
  return handler(request);
}

void FakeHttpServer::serve(int fd) {
  FakeRequest request;
  if (read_request(fd, request)) {
    FakeResponse response = answer(request);
    bool cut_short = false;
    if (response.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      // True when stop() set stopping_ before the delay ran out; then nothing is sent.
      cut_short = wake_.wait_for(lock, response.delay, [this] { return stopping_.load(); });
    }
    if (!response.drop && !cut_short) {
      std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) + "\r\n";
      bool has_length = false;
      for (const auto& [n, v] : response.headers) {
        if (iequals(n, "content-length")) has_length = true;
        out += n + ": " + v + "\r\n";
      }
      // Content-Length comes from the body size unless the handler set one; a HEAD answer gets
      // neither a computed length nor the body.
      if (!has_length && request.method != "HEAD") out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
      out += "Connection: close\r\n\r\n";
      if (request.method != "HEAD") out += response.body;
      send_all(fd, out);
    }
  }
  std::lock_guard lock(mutex_);
  // Removed under the lock before closing, so stop() never shuts down a descriptor number already
  // closed and perhaps reused.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace cv::test
