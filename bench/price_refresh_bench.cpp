// The TCGplayer price refresh as a user waits for it: a Magic catalogue of
// 100,000 printings in 50 sets, and a loopback tcgcsv whose 50 groups carry
// 100,000 card products (in the shape of tcgcsv's Magic answers, oracle text
// and all) plus a few sealed products each, with a normal and a foil price
// row per card. Times the whole job (groups, products, matching, prices,
// the one write transaction, price estimates and statistics) into an empty
// price table and again into the filled one.
//
//   price_refresh_bench [--groups N] [--products N] [--runs N]
//
// The server and the catalogue writer run in child processes, so the peak
// memory printed is the job's own.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "bench_support.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "json/writer.h"
#include "services/jobs/job_guard.h"
#include "services/tcgcsv_prices/price_refresh.h"
#include "state/app_state.h"
#include "support/fake_http_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Fractional seconds on the steady clock, unaffected by changes to the wall clock.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const char* const kWords[] = {"Ancient", "Blazing", "Crimson", "Dread", "Elder", "Feral", "Gilded", "Hollow",
                              "Iron",    "Jade",    "Keen",    "Lunar", "Mystic", "Noble", "Primal", "Radiant"};

// Indexes wrap modulo the 16 words. For s = 17 the name is "Blazing Elder 17". For card_name(2, 5)
// it is "Hollow Wanderer 20005". The trailing number keeps names distinct while n stays below
// 10,000.
std::string set_name(int s) { return std::string(kWords[s % 16]) + " " + kWords[(s / 16 + 3) % 16] + " " + std::to_string(s); }
std::string card_name(int s, int n) { return std::string(kWords[(s + n) % 16]) + " Wanderer " + std::to_string(s * 10000 + n); }

// One group's products answer: `cards` card products and three sealed ones, so totalItems is cards
// + 3.
std::string products_json(int group, int cards) {
  cv::json::Writer w;
  w.begin_object().key("totalItems").integer(cards + 3).key("success").boolean(true);
  w.key("errors").begin_array().end_array().key("results").begin_array();
  // A `number` of 0 marks a sealed product, which gets an empty extendedData array.
  auto product = [&](int id, const std::string& name, int number) {
    w.begin_object();
    w.key("productId").integer(id).key("name").string(name).key("cleanName").string(name);
    w.key("imageUrl").string("https://tcgplayer-cdn.tcgplayer.com/product/" + std::to_string(id) + "_200w.jpg");
    w.key("categoryId").integer(1).key("groupId").integer(group);
    w.key("url").string("https://www.tcgplayer.com/product/" + std::to_string(id) + "/magic-bench-set-card");
    w.key("modifiedOn").string("2026-02-20T12:00:00.000").key("imageCount").integer(1);
    w.key("presaleInfo").begin_object().key("isPresale").boolean(false).key("releasedOn").null().key("note").null();
    w.end_object();
    w.key("extendedData").begin_array();
    if (number > 0) {
      char num[16];
      // Odd numbers are written plain and even ones padded to four digits: 7 gives "7" and 8 gives
      // "0008". The catalogue's collector numbers are always unpadded.
      std::snprintf(num, sizeof num, number % 2 ? "%d" : "%04d", number);
      auto entry = [&](const char* n, const char* display, const std::string& value) {
        w.begin_object().key("name").string(n).key("displayName").string(display).key("value").string(value).end_object();
      };
      // Every tenth card is rare and the rest are common.
      entry("Rarity", "Rarity", number % 10 ? "C" : "R");
      entry("Number", "Card Number", num);
      entry("SubType", "Card Type", "Creature - Elf Druid");
      entry("P", "P", "2");
      entry("T", "T", "2");
      entry("OracleText", "Description",
            "<em>Tap</em>: Add one mana of any color. When this creature enters, look at the top three cards of your "
            "library, then put one of them into your hand and the rest on the bottom in any order.");
    }
    w.end_array().end_object();
  };
  // Product id is group × 100000 + n, so group 3, card 42 is 300042. Sealed ids start at +90000
  // (390000 to 390002 for group 3) and stay apart from card ids while per_group is below 90,000.
  for (int n = 1; n <= cards; ++n) product(group * 100000 + n, card_name(group, n), n);
  for (int k = 0; k < 3; ++k) product(group * 100000 + 90000 + k, set_name(group) + " Booster Box", 0);
  w.end_array().end_object();
  return w.take();
}

// Two price rows per card share one productId: Normal at the base price and Foil at 2.5 times
// that. Sealed products get no rows.
std::string prices_json(int group, int cards) {
  cv::json::Writer w;
  w.begin_object().key("success").boolean(true).key("errors").begin_array().end_array().key("results").begin_array();
  auto row = [&](int id, const char* sub, double market) {
    w.begin_object().key("productId").integer(id).key("lowPrice").number(market * 0.8).key("midPrice");
    w.number(market * 1.1).key("highPrice").number(market * 4).key("marketPrice").number(market);
    w.key("directLowPrice").null().key("subTypeName").string(sub).end_object();
  };
  for (int n = 1; n <= cards; ++n) {
    // Integer arithmetic, then divided by 100. For n = 1, 7919 % 5000 is 2919, so base is 29.29.
    // Bases stay between 0.10 and 50.09.
    const double base = 0.1 + (n * 7919 % 5000) / 100.0;
    row(group * 100000 + n, "Normal", base);
    row(group * 100000 + n, "Foil", base * 2.5);
  }
  w.end_array().end_object();
  return w.take();
}

// Serves the fake from a child process until it is killed; returns its pid and base address.
pid_t start_server(int groups, int per_group, std::string& base) {
  // The pipe carries the server's base URL from child to parent.
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // The child builds every response before it writes the URL. The parent's read therefore waits
  // until the server is fully routed, and the printed start time includes that building.
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    cv::test::FakeHttpServer server;
    cv::json::Writer g;
    g.begin_object().key("totalItems").integer(groups).key("success").boolean(true).key("results").begin_array();
    for (int i = 1; i <= groups; ++i) {
      g.begin_object().key("groupId").integer(i).key("name").string(set_name(i)).key("categoryId").integer(1);
      g.end_object();
      server.route("/tcgplayer/1/" + std::to_string(i) + "/products", cv::test::FakeResponse::json(products_json(i, per_group)));
      server.route("/tcgplayer/1/" + std::to_string(i) + "/prices", cv::test::FakeResponse::json(prices_json(i, per_group)));
    }
    g.end_array().end_object();
    server.route("/tcgplayer/1/groups", cv::test::FakeResponse::json(g.take()));
    const std::string url = server.base_url();
    // If the write fails the child exits. The parent's read then sees end of file and returns -1.
    if (write(fds[1], url.data(), url.size()) < 0) _exit(1);
    close(fds[1]);
    // The child idles here until main sends SIGTERM.
    for (;;) pause();
  }
  // The parent closes its write end so the read returns 0 if the child ends without writing. This
  // covers a failed fork too: child is then -1, nothing writes, and the function returns -1.
  close(fds[1]);
  char buf[128];
  // The URL is taken from one read of at most 128 bytes.
  const ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  if (n <= 0) return -1;
  base.assign(buf, static_cast<size_t>(n));
  return child;
}

// Writes the catalogue in a forked child, so its memory stays out of the peak RSS printed later.
// Returns true only when the child exits normally with status 0.
bool build_catalogue_in_child(const fs::path& db_path, int groups, int per_group) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    try {
      cv::db::Connection conn = cv::db::open_connection(db_path);
      cv::db::run_migrations(conn);
      // One transaction for all groups × per_group cards and printings. Each prepared statement is
      // reset after running so it can be bound again for the next row.
      cv::db::Transaction tx(conn);
      auto card = conn.prepare("INSERT INTO cards (oracle_id, name) VALUES (?1, ?2)");
      auto printing = conn.prepare(
          "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, game) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'mtg')");
      for (int s = 1; s <= groups; ++s) {
        for (int n = 1; n <= per_group; ++n) {
          const std::string oracle = "oracle-" + std::to_string(s) + "-" + std::to_string(n);
          card.bind_all(oracle, card_name(s, n)).run();
          card.reset();
          char id[48];
          // The tail holds s and n, each padded to six digits. For s = 3, n = 42 it is
          // "000003000042", so ids differ for every pair below a million.
          std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%06d%06d", static_cast<unsigned>(s * 2654435761u + n), s, n);
          printing.bind_all(std::string(id), oracle, card_name(s, n), "s" + std::to_string(s), set_name(s),
                            std::to_string(n));
          printing.run();
          printing.reset();
        }
      }
      tx.commit();
      // SQLite's TRUNCATE checkpoint moves the write-ahead log into the main file before the child
      // exits, ahead of the parent opening it.
      conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
      // _exit ends the child without running the exit handlers or flushing the stdio buffers it
      // inherited from the parent.
      _exit(0);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "catalogue: %s\n", e.what());
      _exit(1);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Notes when each phase began.
class PhaseClock : public cv::EventSink {
 public:
  // Takes the value after "phase":" and records only the first time each phase shows up, in
  // seconds since the last reset.
  void emit(std::string_view, const std::string& payload) override {
    const auto at = payload.find("\"phase\":\"") + 9;
    const std::string phase = payload.substr(at, payload.find('"', at) - at);
    std::lock_guard lock(mu_);
    if (!started_.count(phase)) started_[phase] = seconds_since(t0_);
  }
  // Called before each run so phase times are relative to that run's start.
  void reset() {
    std::lock_guard lock(mu_);
    started_.clear();
    t0_ = Clock::now();
  }
  std::map<std::string, double> started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  Clock::time_point t0_ = Clock::now();
  std::map<std::string, double> started_;
};

}  // namespace

int main(int argc, char** argv) {
  const int groups = bench::int_arg(argc, argv, "--groups", 50);
  const int products = bench::int_arg(argc, argv, "--products", 100000);
  const int runs = bench::int_arg(argc, argv, "--runs", 2);
  // Integer division: 100000 / 50 gives 2000 per group. A remainder is dropped, so 100001 also
  // gives 2000.
  const int per_group = products / groups;

  std::string base;
  const auto serve_start = Clock::now();
  const pid_t server = start_server(groups, per_group, base);
  if (server < 0) {
    std::fprintf(stderr, "the loopback server did not start\n");
    return 1;
  }
  std::printf("loopback tcgcsv: %d groups, %d card products (+%d sealed) ready in %.1f s\n", groups,
              groups * per_group, groups * 3, seconds_since(serve_start));

  const fs::path dir = fs::temp_directory_path() / ("price_refresh_bench_" + std::to_string(getpid()));
  fs::create_directories(dir / "image_cache");
  int rc = 0;
  try {
    if (!build_catalogue_in_child(dir / "corvalunde.db", groups, per_group)) throw std::runtime_error("catalogue");
    std::printf("catalogue: %d printings in %d sets\n", groups * per_group, groups);
    cv::AppState state(dir, cv::db::open_connection(dir / "corvalunde.db"), dir / "image_cache");
    cv::tcgcsv::TcgcsvOptions options;
    options.base = base;
    PhaseClock clock;
    for (int run = 1; run <= runs; ++run) {
      clock.reset();
      const auto start = Clock::now();
      // Process CPU only. The server and the catalogue writer are separate processes and are not
      // counted.
      const double cpu0 = bench::process_cpu_s();
      const auto result = cv::tcgcsv::pricing_sync_task(
          state, &clock, "mtg", cv::jobs::begin_job(cv::tcgcsv::price_refresh_label("mtg")), options);
      const double s = seconds_since(start);
      const double cpu = bench::process_cpu_s() - cpu0;
      // `at()` throws if a phase never began. The catch below then prints the error and returns 1.
      const auto at = clock.started();
      // Throughput counts sealed products too: 50 × (2000 + 3) = 100,150 products per run. The
      // import phase start covers groups, products and matching. Done minus import covers prices
      // and the write. Total minus fallback covers the estimates.
      std::printf("run %d (%s): %.2f s, %.0f products/s (%.2f CPU s, %.0f products per CPU second), %lld of %lld printings priced in %lld sets; "
                  "groups, products and matching %.2f s, prices and the write %.2f s, estimates %.2f s; "
                  "peak RSS %.1f MB\n",
                  run, run == 1 ? "empty price table" : "filled price table", s, groups * (per_group + 3) / s, cpu,
                  groups * (per_group + 3) / cpu,
                  static_cast<long long>(result.cards_priced), static_cast<long long>(result.cards_total),
                  static_cast<long long>(result.sets_matched), at.at("import"), at.at("done") - at.at("import"),
                  s - at.at("fallback"), bench::peak_rss_mb());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "price_refresh_bench: %s\n", e.what());
    rc = 1;
  }
  // The server is stopped and reaped on success and on failure alike.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  fs::remove_all(dir);
  return rc;
}
