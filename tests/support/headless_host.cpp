/*
 * Starts the application binary in headless mode as a child process and drives it over a
 * WebSocket. The constructor spawns the child with stdout on a pipe and stderr in a log file in
 * the data folder, reads the launch address from the first stdout line, fetches it for a session
 * cookie and opens /ipc with that cookie. After that all socket I/O runs on one io_context thread.
 * call and wait_event send requests and scan received frames under the mutex, waking on every new
 * frame or on close. The destructor closes the socket, ends that thread, then terminates and reaps
 * the child.
 */
#include "support/headless_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace cv::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// An empty name runs fn where the thread already is. setns changes only the calling thread, so its
// own namespace is opened first and re-entered on both normal and exceptional exit.
void in_netns(const std::string& name, const std::function<void()>& fn) {
  if (name.empty()) {
    fn();
    return;
  }
  int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (own < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
    if (own >= 0) ::close(own);
    if (target >= 0) ::close(target);
    throw std::runtime_error("cannot enter network namespace " + name);
  }
  ::close(target);
  try {
    fn();
  } catch (...) {
    ::setns(own, CLONE_NEWNET);
    ::close(own);
    throw;
  }
  ::setns(own, CLONE_NEWNET);
  ::close(own);
}

// ws, buffer and outbox are used by the constructor before the runner starts and only on the
// runner thread after; frames, closed and next_id are shared and guarded by mu.
struct HeadlessHost::Impl {
  HostOptions options;
  pid_t pid = -1;
  int stdout_fd = -1;
  uint16_t port = 0;

  asio::io_context ioc;
  std::optional<websocket::stream<tcp::socket>> ws;
  beast::flat_buffer buffer;
  std::deque<std::string> outbox;
  std::thread runner;

  std::mutex mu;
  std::condition_variable wake;
  std::vector<json::Value> frames;
  bool closed = false;
  int64_t next_id = 1;

  void spawn() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string err_path = (options.data_dir / "host-stderr.log").string();
    std::filesystem::create_directories(options.data_dir);
    pid = ::fork();
    // In the child, options.env is applied after the data-folder variable, so it can override it;
    // _exit(127) on a failed exec skips the parent's destructors inherited by the fork.
    if (pid == 0) {
      ::dup2(out[1], 1);
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      ::setenv("CORVALUNDE_DATA_DIR", options.data_dir.c_str(), 1);
      ::unsetenv("CORVALUNDE_TEST_MODE");
      for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<std::string> args;
      // With a namespace set, the binary runs through `ip netns exec`, so the host lives inside
      // it.
      if (!options.netns.empty()) args = {"/usr/sbin/ip", "netns", "exec", options.netns};
      args.push_back(CORVALUNDE_BINARY);
      args.push_back("--headless");
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The write end is closed in the parent so reads see end-of-file once the child exits.
    stdout_fd = out[0];
    if (pid < 0) throw std::runtime_error("fork failed");
  }

  // The launch address the host prints first.
  std::string launch_url() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos) {
      // The poll timeout is recomputed from what is left of the 60-second deadline on each pass.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c[256];
      ssize_t n = ::read(stdout_fd, c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<size_t>(n));
    }
    auto nl = line.find('\n');
    if (nl == std::string::npos) throw std::runtime_error("the host printed no launch address: " + read_log());
    // A read may bring several lines; only the first is returned.
    return line.substr(0, nl);
  }

  std::string read_log() const {
    std::ifstream in(options.data_dir / "host-stderr.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void connect(const std::string& url) {
    // http://127.0.0.1:PORT/launch?t=TOKEN
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected launch address " + url);
    const auto slash = url.find('/', prefix.size());
    port = static_cast<uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);

    tcp::socket http_socket(ioc);
    http_socket.connect(at);
    http::request<http::empty_body> req{http::verb::get, url.substr(slash), 11};
    req.set(http::field::host, host);
    http::write(http_socket, req);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(http_socket, b, res);
    std::string cookie(res[http::field::set_cookie]);
    // Keeps only name=value, before the first ';'.
    cookie = cookie.substr(0, cookie.find(';'));
    if (cookie.empty()) throw std::runtime_error("the launch address gave no cookie");

    ws.emplace(ioc);
    ws->next_layer().connect(at);
    // The /ipc handshake carries that cookie and an Origin naming the same host.
    ws->set_option(websocket::stream_base::decorator([cookie, host](websocket::request_type& r) {
      r.set(http::field::cookie, cookie);
      r.set(http::field::origin, "http://" + host);
    }));
    ws->handshake(host, "/ipc");
    ws->text(true);
  }

  void start_reading() {
    ws->async_read(buffer, [this](beast::error_code ec, size_t) {
      // Any read error marks the connection closed and ends the read chain, which wakes every
      // waiter.
      if (ec) {
        std::lock_guard lock(mu);
        closed = true;
        wake.notify_all();
        return;
      }
      // The buffer is emptied before the next read so frames do not run together.
      auto frame = json::Value::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      buffer.consume(buffer.size());
      {
        std::lock_guard lock(mu);
        frames.push_back(std::move(frame));
        wake.notify_all();
      }
      start_reading();
    });
  }

  void send(std::string text) {
    // Posted to the io_context so the outbox is touched only on the runner thread; a write starts
    // only when the queue goes from empty to one, keeping one async_write in flight at a time.
    asio::post(ioc, [this, text = std::move(text)]() mutable {
      outbox.push_back(std::move(text));
      if (outbox.size() == 1) write_next();
    });
  }

  void write_next() {
    // A deque keeps the front string at its address while more are pushed, so the buffer stays
    // valid until completion pops it.
    ws->async_write(asio::buffer(outbox.front()), [this](beast::error_code ec, size_t) {
      outbox.pop_front();
      if (!ec && !outbox.empty()) write_next();
    });
  }
};

HeadlessHost::HeadlessHost(HostOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->spawn();
  const std::string url = impl_->launch_url();
  in_netns(impl_->options.netns, [&] { impl_->connect(url); });
  impl_->start_reading();
  // The work guard keeps run() from returning while no operation is pending.
  impl_->runner = std::thread([this] {
    auto guard = asio::make_work_guard(impl_->ioc);
    impl_->ioc.run();
  });
}

HeadlessHost::~HeadlessHost() {
  // Done on the runner thread, where ws lives; closing aborts the pending read and stop() ends
  // run(), so the join below returns.
  asio::post(impl_->ioc, [this] {
    beast::error_code ec;
    impl_->ws->next_layer().shutdown(tcp::socket::shutdown_both, ec);
    impl_->ws->next_layer().close(ec);
    impl_->ioc.stop();
  });
  if (impl_->runner.joinable()) impl_->runner.join();
  if (impl_->pid > 0) {
    ::kill(impl_->pid, SIGTERM);
    int status = 0;
    ::waitpid(impl_->pid, &status, 0);
  }
  if (impl_->stdout_fd >= 0) ::close(impl_->stdout_fd);
}

HostAnswer HeadlessHost::call(const std::string& cmd, const json::Value& args, std::chrono::milliseconds timeout) {
  int64_t id;
  {
    std::lock_guard lock(impl_->mu);
    // Ids are unique per host and match an answer frame to its request.
    id = impl_->next_id++;
  }
  impl_->send(json::Value{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  std::unique_lock lock(impl_->mu);
  HostAnswer answer;
  bool answered = false;
  impl_->wake.wait_for(lock, timeout, [&] {
    for (const auto& f : impl_->frames) {
      if (f.is_object() && f.contains("id") && f["id"] == id) {
        // A frame with "ok" is success and its value is the result; otherwise the "err" value is
        // taken.
        answer.ok = f.contains("ok");
        answer.value = answer.ok ? f["ok"] : f["err"];
        answered = true;
      }
    }
    return answered || impl_->closed;
  });
  // Throws with the host's stderr log when the timeout passes or the connection closes without an
  // answer.
  if (!answered) throw std::runtime_error("no answer to " + cmd + "; host log:\n" + impl_->read_log());
  return answer;
}

json::Value HeadlessHost::wait_event(const std::string& name, const std::function<bool(const json::Value&)>& pred,
                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  json::Value found;
  // Frames are kept since start, so an event that arrived before this call is still found.
  impl_->wake.wait_for(lock, timeout, [&] {
    for (const auto& f : impl_->frames) {
      if (f.is_object() && f.value("event", "") == name && pred(f["payload"])) {
        found = f["payload"];
        return true;
      }
    }
    return impl_->closed;
  });
  return found;
}

std::string HeadlessHost::log() const { return impl_->read_log(); }

}  // namespace cv::test
