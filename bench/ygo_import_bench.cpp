// The Yu-Gi-Oh! catalogue sync as a user waits for it: a full-size card list
// (the real sample repeated with fresh passcodes and names, about 14,000
// cards) served from loopback, fetched, written in one transaction and
// finished as the sync job does it. Two runs: into a new database, and the
// same list again into the filled one. Each runs in a child process of its
// own so that its peak memory is its own.
//
//   ygo_import_bench [CARDS] [SAMPLE]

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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "json/record.h"
#include "services/jobs/job_guard.h"
#include "services/sync/catalog_job.h"

namespace {

using Clock = std::chrono::steady_clock;

// Serves one file at any path, straight from disk.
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
      const std::string response_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                        std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
      ::send(c, response_head.data(), response_head.size(), MSG_NOSIGNAL);
      int f = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      off_t off = 0;
      while (off < st.st_size && ::sendfile(c, f, &off, static_cast<size_t>(st.st_size - off)) > 0) {
      }
      ::close(f);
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
    const auto now = Clock::now();
    if (payload.find(R"("phase":"import","processed":0,"total":0)") != std::string::npos) read = now;
    if (payload.find(R"("phase":"done")") != std::string::npos) done = now;
    if (payload.find(R"("phase":"fallback")") != std::string::npos) fallback = now;
  }
  std::mutex mu_;
  long events = 0;
  Clock::time_point read, done, fallback;
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The sample repeated until it holds at least `cards` cards; copy k adds
// k·10⁹ to each passcode and " (k)" to each name, so every copy is a new card
// with new printings. Returns the number of cards written.
size_t write_list(const std::filesystem::path& sample, size_t cards, const std::filesystem::path& out) {
  std::ifstream in(sample, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const cv::json::Value original = cv::json::Value::parse(ss.str())["data"];
  cv::json::Value data = cv::json::Value::array();
  for (int64_t copy = 0; data.size() < cards; ++copy) {
    for (const cv::json::Value& card : original) {
      if (data.size() >= cards) break;
      cv::json::Value c = card;
      if (copy > 0) {
        c["id"] = c["id"].get<int64_t>() + copy * 1000000000;
        c["name"] = c["name"].get<std::string>() + " (" + std::to_string(copy) + ")";
      }
      data.push_back(std::move(c));
    }
  }
  std::ofstream(out, std::ios::binary) << cv::json::Value{{"data", data}}.dump();
  return data.size();
}

struct Run {
  const char* label;
  int imports;  // 2: the figures are those of the second, into a filled catalogue
};

int run(const Run& r, const std::string& base) {
  char tmpl[] = "/tmp/corvalunde-ygo-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::filesystem::path data = tmpl;
  ::setenv("CORVALUNDE_YGOPRODECK_API", base.c_str(), 1);
  int rc = 0;
  try {
    cv::db::Connection conn = cv::db::open_connection(data / "corvalunde.db");
    cv::db::run_migrations(conn);
    cv::AppState state(data, std::move(conn), data / "image_cache");
    const cv::sync::CatalogImporter* importer = cv::sync::find_catalog_importer("yugioh");
    if (!importer) throw std::runtime_error("this build has no Yu-Gi-Oh! importer");
    for (int i = 1; i <= r.imports; ++i) {
      PhaseClock clock;
      cv::AppContext ctx;
      ctx.state = &state;
      ctx.events = &clock;
      const auto start = Clock::now();
      const auto counts = cv::sync::run_game_catalog_task(ctx.app_state(), ctx.events, "yugioh",
                                                          cv::jobs::begin_job(cv::sync::card_sync_label("yugioh")),
                                                          *importer);
      const auto end = Clock::now();
      if (i < r.imports) continue;
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      const double write_s = seconds(clock.read, clock.done);
      std::printf(
          "%-24s cards %lld, printings %lld | fetch+parse %.2f s, write %.2f s, price estimates %.2f s, total %.2f s "
          "| write %.0f cards/s, whole job %.0f cards/s (%.0f printings/s) | peak memory %.1f MB | %ld events\n",
          r.label, static_cast<long long>(counts.cards_upserted), static_cast<long long>(counts.printings_upserted),
          seconds(start, clock.read), write_s, seconds(clock.fallback, end), seconds(start, end),
          counts.cards_upserted / write_s, counts.cards_upserted / seconds(start, end),
          counts.printings_upserted / seconds(start, end), usage.ru_maxrss / 1024.0, clock.events);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import failed: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  return rc;
}

int in_child(const std::function<int()>& body) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    const int rc = body();
    std::fflush(stdout);  // _Exit flushes nothing, and a piped stdout is not line-buffered
    std::_Exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t cards = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 14000;
  const std::filesystem::path sample =
      argc > 2 ? std::filesystem::path(argv[2])
               : std::filesystem::path(CORVALUNDE_SHARED_DATA) / "ygoprodeck" / "cardinfo_v7_2020_sample.json";
  const auto list = std::filesystem::temp_directory_path() / ("corvalunde-ygo-list-" + std::to_string(::getpid()) + ".json");

  // Made in a child, so the parent (whose pages every run inherits) stays small.
  if (in_child([&] {
        const size_t n = write_list(sample, cards, list);
        std::printf("card list: %zu cards, %.1f MB\n", n, std::filesystem::file_size(list) / 1048576.0);
        return 0;
      }) != 0)
    return 1;

  int status = 0;
  {
    FileServer server(list.string());
    for (const Run& r : {Run{"into a new database:", 1}, Run{"same list again:", 2}})
      status |= in_child([&] { return run(r, server.base()); });
  }
  std::filesystem::remove(list);
  return status;
}
