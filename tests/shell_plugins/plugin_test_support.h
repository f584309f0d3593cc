/*
 * Test helpers for the plugin tests: file reading and writing, Base64 encoding, minisign key
 * pairs, and an HTTP server on loopback. MinisignKeys runs the minisign program to generate a key
 * pair and to sign files, and throws when it is missing or fails. The server binds a port chosen
 * by the kernel and answers from a route table. An accept thread spawns one thread per connection,
 * and a pipe written once on destruction wakes every waiting poll so the threads can be joined.
 * Route and hit maps are shared across those threads under one mutex.
 */
#pragma once

// Helpers of the plugin tests: environment switches, files, a loopback HTTP
// server standing in for the release host, and minisign keys made at test time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/plugins/spawn.h"
#include "support/scoped_env.h"

namespace cv::test {

// Returns an empty string when the file cannot be opened.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  // Truncates any existing file; binary mode keeps the bytes as given.
  std::ofstream(p, std::ios::binary) << text;
}

// Standard Base64 with "=" padding. Example: "ab" leaves two bytes after the loop, 0x616200,
// giving "YWI=".
inline std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Encodes whole 3-byte groups; the condition leaves a remainder of 0, 1 or 2 bytes for the
  // padding branches.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
  }
  return out;
}

// A minisign key pair made with Debian's `minisign` in `dir`.
struct MinisignKeys {
  std::filesystem::path pub, sec;
  std::string pub_file() const { return read_file(pub); }
  // The key as the configuration carries it: Base64 of the public-key file.
  std::string pub_base64() const { return base64(pub_file()); }

  static MinisignKeys make(const std::filesystem::path& dir, const std::string& name) {
    // Files are named after `name` in `dir`, so a second key made with the same name overwrites
    // the first.
    MinisignKeys k{dir / (name + ".pub"), dir / (name + ".key")};
    // -W makes a key without a password, so signing needs no prompt.
    run({"minisign", "-G", "-W", "-p", k.pub.string(), "-s", k.sec.string()});
    return k;
  }

  // Signs `file` and returns the signature file's text.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
    // Written next to the signed file, replacing any earlier signature of it.
    std::filesystem::path sig = file.string() + ".minisig";
    std::vector<std::string> args{"minisign", "-S", "-W", "-s", sec.string(), "-m", file.string(),
                                  "-x", sig.string(), "-t", trusted_comment};
    // "-l" goes right after "-S" and selects the legacy non-prehashed mode.
    if (legacy) args.insert(args.begin() + 2, "-l");
    run(args);
    return read_file(sig);
  }

  // Throws when the program cannot be started or exits non-zero, passing on its error and standard
  // output.
  static void run(const std::vector<std::string>& args) {
    std::string why;
    auto r = cv::shell::run_program(args, &why);
    if (!r) throw std::runtime_error("minisign: " + why);
    if (r->exit_code != 0) throw std::runtime_error("minisign failed: " + r->err + r->out);
  }
};

// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port. It answers GET
// requests from a table of paths, each connection on a thread of its own, and
// counts them. A slow route sends its body a tenth of its rate every 100 ms
// until it is sent, the client goes, or the server is destroyed.
class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    // Port 0 lets the kernel pick a free port, read back below with getsockname.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The pipe is the stop signal: one byte written by the destructor is never read, so it stays
    // readable for every poll that follows.
    if (pipe(stop_) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { loop(); });
  }

  ~LoopbackHttpServer() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    // Safe to walk only after `thread_` has joined, since it alone appends to `connections_`.
    for (std::thread& t : connections_) t.join();
    close(fd_);
    close(stop_[0]);
    close(stop_[1]);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void serve(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    routes_[path] = {status, std::move(body), 0};
  }

  void serve_slowly(const std::string& path, std::string body, size_t bytes_per_second) {
    std::lock_guard lock(mutex_);
    routes_[path] = {200, std::move(body), bytes_per_second};
  }

  int hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }

 private:
  void loop() {
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // A failed poll, for example one interrupted by a signal, is retried.
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      connections_.emplace_back([this, c] {
        answer(c);
        close(c);
      });
    }
  }

  // Waits up to `wait_ms` and reports true once the stop byte has been written.
  bool stopping(int wait_ms) const {
    pollfd stop{stop_[0], POLLIN, 0};
    return poll(&stop, 1, wait_ms) > 0;
  }

  void answer(int c) {
    std::string request;
    char buf[4096];
    // Reads only up to the end of the headers, capped at 64 KiB; request bodies are ignored.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, path;
    // The path is the request target as sent, query included, so routes must match it exactly.
    line >> method >> path;
    Route route{404, "not found", 0};
    {
      std::lock_guard lock(mutex_);
      // Counted before lookup, so requests for unknown paths are counted and answered 404.
      ++hits_[path];
      if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + (route.status == 200 ? " OK" : " Error") +
                       "\r\nContent-Length: " + std::to_string(route.body.size()) +
                       "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    std::string out = method == "HEAD" ? head : head + route.body;
    // A slow route sends a tenth of its rate per chunk, at least one byte; for example, at 1000
    // bytes per second a 500-byte body goes in five 100-byte chunks about 100 ms apart. Other
    // routes send everything at once.
    const size_t step = route.bytes_per_second ? std::max<size_t>(route.bytes_per_second / 10, 1) : out.size();
    size_t sent = 0;
    while (sent < out.size()) {
      // The header is always sent whole before any body bytes.
      const size_t upto = sent < head.size() ? head.size() : std::min(out.size(), sent + step);
      // MSG_NOSIGNAL keeps a client that has gone from raising SIGPIPE; the send then fails and
      // the thread returns.
      ssize_t n = send(c, out.data() + sent, upto - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
      // The pause comes only after body bytes, so the header and the first chunk leave without
      // delay.
      if (route.bytes_per_second && sent > head.size() && stopping(100)) return;
    }
  }

  struct Route {
    int status;
    std::string body;
    size_t bytes_per_second;  // 0: all at once
  };

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> connections_;  // touched by `thread_` alone until it is joined
  mutable std::mutex mutex_;
  // Routes and hits are read by connection threads and changed by the test thread, always under
  // `mutex_`.
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace cv::test
