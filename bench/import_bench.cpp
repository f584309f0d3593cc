// The Magic catalogue import as a user waits for it: a full-size bulk file
// (see gen_bulk) served from loopback, downloaded, imported into a new
// database and finished, as the sync job does it. Each mode runs in a child
// process of its own so that its peak memory is its own.
//
//   import_bench BULK_FILE

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "services/jobs/job_guard.h"
#include "services/scryfall/scryfall_sync.h"

namespace {

using Clock = std::chrono::steady_clock;

// Serves `/bulk-data` and the bulk file itself (straight from disk).
class FileServer {
 public:
  explicit FileServer(std::string file) : file_(std::move(file)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
      std::perror("bind");
      std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    base_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~FileServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  const std::string& base() const { return base_; }

 private:
  static void send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  void serve() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      struct stat st {};
      ::stat(file_.c_str(), &st);
      if (head.rfind("GET /bulk-data ", 0) == 0) {
        std::string body = R"({"object":"list","data":[{"object":"bulk_data","type":"default_cards",)"
                           R"("jsonl_download_uri":")" + base_ + R"(/file","compressed_size":)" +
                           std::to_string(st.st_size) + "}]}";
        send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      } else if (head.rfind("GET /file ", 0) == 0) {
        send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nContent-Length: " +
                        std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n");
        int f = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        off_t off = 0;
        while (off < st.st_size && ::sendfile(c, f, &off, static_cast<size_t>(st.st_size - off)) > 0) {
        }
        ::close(f);
      } else {
        send_all(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      }
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }

  std::string file_;
  std::string base_;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Notes when each phase of the job begins.
class PhaseClock : public cv::EventSink {
 public:
  void emit(std::string_view, const std::string& payload) override {
    std::lock_guard lock(mu_);
    ++events;
    auto now = Clock::now();
    if (payload.find(R"("phase":"download")") != std::string::npos && download == Clock::time_point{}) download = now;
    if (payload.find("Importing cards into local database") != std::string::npos) import = now;
    if (payload.find(R"("phase":"fallback")") != std::string::npos) fallback = now;
    if (payload.find(R"("phase":"done")") != std::string::npos) done = now;
  }
  std::mutex mu_;
  long events = 0;
  Clock::time_point download, import, fallback, done;
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int run(const std::string& bulk, std::chrono::milliseconds pause) {
  char tmpl[] = "/tmp/corvalunde-import-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::filesystem::path data = tmpl;
  int rc = 0;
  try {
    cv::db::Connection conn = cv::db::open_connection(data / "corvalunde.db");
    cv::db::run_migrations(conn);
    cv::AppState state(data, std::move(conn), data / "image_cache");
    FileServer server(bulk);
    PhaseClock clock;
    cv::AppContext ctx;
    ctx.state = &state;
    ctx.events = &clock;

    cv::scryfall::ScryfallOptions options;
    options.api_base = server.base();
    options.batches.pause = pause;
    const auto start = Clock::now();
    auto counts = cv::scryfall::run_scryfall_sync(ctx.app_state(), ctx.events, "default_cards", cv::jobs::begin_job("A card sync (mtg)"),
                                                  options);
    const auto end = Clock::now();

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double import_s = seconds(clock.import, clock.fallback);
    std::printf(
        "%-18s printings %lld, cards %lld | download %.2f s, import %.2f s, price estimates %.2f s, total %.2f s | "
        "import %.0f cards/s, whole job %.0f cards/s | peak memory %.1f MB | %ld events\n",
        pause.count() ? "50 ms pauses:" : "no pauses:", static_cast<long long>(counts.printings_upserted),
        static_cast<long long>(counts.cards_upserted), seconds(clock.download, clock.import), import_s,
        seconds(clock.fallback, clock.done), seconds(start, end), counts.printings_upserted / import_s,
        counts.printings_upserted / seconds(start, end), usage.ru_maxrss / 1024.0, clock.events);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import failed: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: import_bench BULK_FILE   (make one with gen_bulk)\n");
    return 2;
  }
  const std::string bulk = argv[1];
  int status_all = 0;
  for (auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
      int rc = run(bulk, pause);
      std::fflush(stdout);
      std::_Exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) status_all = 1;
  }
  return status_all;
}
