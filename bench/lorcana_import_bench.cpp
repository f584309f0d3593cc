// The Lorcana catalogue sync as a user waits for it: Lorcast's real sample
// (871 cards of four sets) repeated under fresh ids, names and set codes to
// about 3,000 cards, served from loopback as one bulk answer; then the whole
// job (request, one parse, one transaction, default printings, price
// estimates, last-sync time) into a new database, and a second sync over the
// filled one.
//
//   lorcana_import_bench [--cards N]
//
// The server runs in a child process, so the peak memory printed is the
// importer's own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "json/record.h"
#include "services/jobs/job_guard.h"
#include "services/lorcast/lorcast_import.h"
#include "services/sync/catalog_job.h"

namespace {

using Clock = std::chrono::steady_clock;
using cv::json::Value;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string make_body(int cards_wanted) {
  const Value sample = Value::parse(
      slurp(std::filesystem::path(CORVALUNDE_SHARED_DATA) / "lorcast/bulk_cards_sample_sets_5_6_7_10.json"));
  Value out = Value::array();
  for (int round = 0; static_cast<int>(out.size()) < cards_wanted; ++round) {
    for (Value c : sample) {
      if (static_cast<int>(out.size()) >= cards_wanted) break;
      if (round > 0) {
        const std::string r = std::to_string(round);
        c["id"] = c["id"].get<std::string>() + "-r" + r;
        c["name"] = c["name"].get<std::string>() + " " + r;
        c["set"]["code"] = c["set"]["code"].get<std::string>() + "r" + r;
        c["set"]["name"] = c["set"]["name"].get<std::string>() + " " + r;
      }
      out.push_back(std::move(c));
    }
  }
  return out.dump();
}

void send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

[[noreturn]] void serve(int listen_fd, int ready_fd, const std::string& body) {
  // Timing starts once the files are built.
  (void)!::write(ready_fd, "r", 1);
  ::close(ready_fd);
  for (;;) {
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    if (head.rfind("GET " + std::string(cv::lorcast::kBulkPath) + " ", 0) == 0) {
      send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    } else {
      send_all(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    ::close(c);
  }
}

class PhaseClock : public cv::EventSink {
 public:
  void emit(std::string_view, const std::string& payload) override {
    ++events;
    const auto now = Clock::now();
    if (payload.find(R"("processed":0,"total":0,"message":"Importing)") != std::string::npos) body_in = now;
    if (payload.find(R"("phase":"done")") != std::string::npos) done = now;
  }
  long events = 0;
  Clock::time_point body_in, done;
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long peak_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  int cards_wanted = 3000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--cards") == 0) cards_wanted = std::atoi(argv[i + 1]);

  int listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, 16) != 0) {
    std::perror("bind");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  int ready[2];
  if (::pipe(ready) != 0) return 1;
  std::fflush(stdout);
  const pid_t server = ::fork();
  if (server == 0) serve(listen_fd, ready[1], make_body(cards_wanted));  // the bodies live in the child only
  ::close(listen_fd);
  ::close(ready[1]);
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1) return 1;
  ::close(ready[0]);
  const long baseline_kb = peak_kb();

  char tmpl[] = "/tmp/corvalunde-lorcana-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::filesystem::path data = tmpl;
  int rc = 0;
  try {
    cv::db::Connection conn = cv::db::open_connection(data / "corvalunde.db");
    cv::db::run_migrations(conn);
    cv::AppState state(data, std::move(conn), data / "image_cache");
    PhaseClock clock;
    cv::AppContext ctx;
    ctx.state = &state;
    ctx.events = &clock;
    cv::lorcast::LorcastOptions options;
    options.api_base = base;
    const cv::sync::CatalogImporter importer = [&](cv::db::Connection& c, const cv::sync::ProgressReporter& r) {
      return cv::lorcast::import_lorcast(c, r, options);
    };

    std::printf("Lorcana import: %d cards from loopback\n", cards_wanted);
    for (const char* run : {"new database", "second sync"}) {
      const auto start = Clock::now();
      auto counts = cv::sync::run_game_catalog_task(ctx.app_state(), ctx.events, "lorcana", cv::jobs::begin_job("A card sync (lorcana)"),
                                                    importer);
      const auto end = Clock::now();
      const double import_s = seconds(start, clock.done);
      std::printf(
          "%-13s printings %lld, history %lld | download %.3f s, parse and write %.3f s, import %.3f s "
          "(%.0f cards/s), whole job %.3f s (%.0f cards/s) | peak memory %.1f MB (%.1f MB before the import) | "
          "%ld events\n",
          run, static_cast<long long>(counts.printings_upserted), static_cast<long long>(counts.prices_recorded),
          seconds(start, clock.body_in), seconds(clock.body_in, clock.done), import_s,
          counts.printings_upserted / import_s, seconds(start, end), counts.printings_upserted / seconds(start, end),
          peak_kb() / 1024.0, baseline_kb / 1024.0, clock.events);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import failed: %s\n", e.what());
    rc = 1;
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  return rc;
}
