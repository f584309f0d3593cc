// The Pokémon catalogue sync as a user waits for it: the real data set's
// three card files, repeated under fresh set and card ids until the catalogue
// holds about 20,000 cards, served from loopback with one set list; then the
// whole job (set list, one request and one transaction per set, default
// printings, price estimates, last-sync time) into a new database, and a
// second sync over the filled one.
//
//   pokemon_import_bench [--cards N]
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
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "json/record.h"
#include "services/jobs/job_guard.h"
#include "services/pokemon/pokemon_import.h"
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

const std::filesystem::path kRoot = std::filesystem::path(CORVALUNDE_SHARED_DATA) / "pokemon";
const char* const kSets[] = {"base1", "sve", "sv6pt5"};

// Which real set each generated set copies, in list order: whole sets until
// about `cards_wanted` cards.
struct Plan {
  std::vector<std::pair<const char*, int>> sets;  // real set id, round
  int cards = 0;
};

Plan plan(int cards_wanted) {
  std::map<std::string, int> sizes;
  for (const char* id : kSets) sizes[id] = static_cast<int>(Value::parse(slurp(kRoot / "cards/en" / (std::string(id) + ".json"))).size());
  Plan p;
  for (int round = 0; p.cards < cards_wanted; ++round) {
    for (const char* id : kSets) {
      if (p.cards >= cards_wanted) break;
      p.sets.emplace_back(id, round);
      p.cards += sizes[id];
    }
  }
  return p;
}

// Path → body, for the set list and every file it names.
std::map<std::string, std::string> make_files(const Plan& p) {
  const Value all_sets = Value::parse(slurp(kRoot / "sets/en.json"));
  std::map<std::string, Value> originals;
  for (const char* id : kSets) originals[id] = Value::parse(slurp(kRoot / "cards/en" / (std::string(id) + ".json")));
  std::map<std::string, std::string> files;
  Value list = Value::array();
  int made = 0;
  for (const auto& [id, round] : p.sets) {
    Value entry;
    for (const auto& s : all_sets)
      if (s["id"] == id) entry = s;
    const std::string set_id = std::string(id) + "r" + std::to_string(round);
    entry["id"] = set_id;
    entry["name"] = entry["name"].get<std::string>() + " " + std::to_string(round);
    Value cards = originals[id];
    for (auto& c : cards) {
      c["id"] = set_id + "-" + c["number"].get<std::string>();
      c["name"] = c["name"].get<std::string>() + " " + std::to_string(round);
      // The real files carry no prices; every other card gets one, as the
      // data set's API gives them, so price rows and history are timed too.
      if (made % 2 == 0) c["tcgplayer"] = {{"prices", {{"holofoil", {{"market", 0.25 + made % 97}}}}}};
      ++made;
    }
    files[std::string(cv::pokemon::kCardsPath) + "/" + set_id + ".json"] = cards.dump();
    list.push_back(std::move(entry));
  }
  files[std::string(cv::pokemon::kSetListPath)] = list.dump();
  return files;
}

void send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

[[noreturn]] void serve(int listen_fd, int ready_fd, const std::map<std::string, std::string>& files) {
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
    const size_t start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    auto it = files.find(path);
    if (it == files.end()) {
      send_all(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
      send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(it->second.size()) + "\r\nConnection: close\r\n\r\n" + it->second);
    }
    ::close(c);
  }
}

class PhaseClock : public cv::EventSink {
 public:
  void emit(std::string_view, const std::string& payload) override {
    ++events;
    if (payload.find(R"("phase":"done")") != std::string::npos) done = Clock::now();
    if (payload.find(R"("phase":"done")") != std::string::npos) message = Value::parse(payload)["message"];
  }
  long events = 0;
  Clock::time_point done;
  std::string message;
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long peak_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  int cards_wanted = 20000;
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

  const Plan p = plan(cards_wanted);
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  std::fflush(stdout);
  const pid_t server = ::fork();
  if (server == 0) serve(listen_fd, ready[1], make_files(p));  // the bodies live in the child only
  ::close(listen_fd);
  ::close(ready[1]);
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1) return 1;
  ::close(ready[0]);
  const long baseline_kb = peak_kb();

  char tmpl[] = "/tmp/corvalunde-pokemon-bench-XXXXXX";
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
    cv::pokemon::PokemonOptions options;
    options.data_base = base;
    const cv::sync::CatalogImporter importer = [&](cv::db::Connection& c, const cv::sync::ProgressReporter& r) {
      return cv::pokemon::import_pokemon(c, r, options);
    };

    std::printf("Pokémon import: %d cards in %d sets from loopback\n", p.cards, static_cast<int>(p.sets.size()));
    for (const char* run : {"new database", "second sync"}) {
      const auto start = Clock::now();
      auto counts = cv::sync::run_game_catalog_task(ctx.app_state(), ctx.events, "pokemon", cv::jobs::begin_job("A card sync (pokemon)"),
                                                    importer);
      const auto end = Clock::now();
      const double import_s = seconds(start, clock.done);
      std::printf(
          "%-13s printings %lld, history %lld | import %.2f s (%.0f cards/s), whole job %.2f s (%.0f cards/s) | "
          "peak memory %.1f MB (%.1f MB before the import) | %ld events\n  done: %s\n",
          run, static_cast<long long>(counts.printings_upserted), static_cast<long long>(counts.prices_recorded),
          import_s, counts.printings_upserted / import_s, seconds(start, end),
          counts.printings_upserted / seconds(start, end), peak_kb() / 1024.0, baseline_kb / 1024.0, clock.events,
          clock.message.c_str());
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
