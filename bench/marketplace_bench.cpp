// Storefront latency on a busy local store.
//
// Builds a catalogue of 30,000 printings and 10,000 active listings (plus
// drafts and sold-out listings the storefront must skip), then times through
// the dispatcher:
//   - `storefront_listings` without arguments: the whole storefront as one
//     answer;
//   - `storefront_listings` a page at a time, as the page loads it: the first
//     page of 60, and a page of 60 from the middle of the store (after the
//     cursor of the 5,000th listing);
//   - `checkout` of a cart of 50 lines (filled with `add_to_cart` before each
//     run, untimed).
// Prints p50 and p95 of each.
//
//   marketplace_bench [--listings N] [--lines N] [--runs N] [--keep] [--dump FILE]
//
// --keep leaves the database in the temporary folder it names; --dump writes
// the whole storefront's answer to FILE, to compare two builds byte for byte.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "bench_support.h"
#include "app/dispatcher.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/own_indexes.h"
#include "services/marketplace/listings.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace {

// Ids and image addresses shaped like the card service's: 36-character ids
// and addresses of about 90 characters.
std::string printing_id(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012x", static_cast<unsigned>(i * 2654435761u), i % 0xffff,
                i % 0xfff, (i / 7) % 0xfff, static_cast<unsigned>(i));
  return buf;
}

void build_store(cv::db::Connection& conn, int printings, int listings) {
  cv::db::Transaction tx(conn);
  auto card = conn.prepare("INSERT INTO cards (oracle_id, name, game) VALUES (?1, ?2, 'mtg')");
  auto printing = conn.prepare(
      "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, released_at, "
      "rarity, image_small, game) VALUES (?1, ?2, ?3, ?4, 'Bench Set', ?5, '2020-01-01', 'common', ?6, 'mtg')");
  for (int i = 0; i < printings; ++i) {
    const std::string id = printing_id(i);
    const std::string oracle = "o-" + std::to_string(i / 3);
    const std::string name = "Bench Card " + std::to_string(i / 3);
    if (i % 3 == 0) {
      card.bind_all(oracle, name);
      card.run();
      card.reset();
    }
    printing.bind_all(id, oracle, name, "s" + std::to_string(i % 400), std::to_string(i),
                      "https://cards.example.org/small/front/" + id.substr(0, 1) + "/" + id.substr(1, 1) + "/" + id +
                          ".jpg?1562894979");
    printing.run();
    printing.reset();
  }
  auto listing = conn.prepare(
      "INSERT INTO marketplace_listings (scryfall_id, condition, foil, language, price, quantity, status, "
      "created_at) VALUES (?1, 'NM', ?2, 'en', ?3, ?4, ?5, ?6)");
  // Beside the active listings: one draft and one sold-out listing per ten.
  const int total = listings + listings / 5;
  for (int i = 0; i < total; ++i) {
    const bool extra = i >= listings;
    const char* status = extra && i % 2 ? "draft" : "active";
    const int64_t stock = extra && !(i % 2) ? 0 : 1000;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2024-01-%02dT%02d:%02d:%02d.%03d+00:00", 1 + i % 28, i % 24, i % 60,
                  (i / 60) % 60, i % 1000);
    listing.bind_all(printing_id((i * 7) % printings), i % 9 == 0, 0.25 + (i % 4000) / 100.0, stock,
                     status, std::string(stamp));
    listing.run();
    listing.reset();
  }
  tx.commit();
}

struct Percentiles {
  double p50 = 0, p95 = 0;
};

Percentiles percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<size_t>(p * (ms.size() - 1) + 0.5))]; };
  return {at(0.5), at(0.95)};
}

using bench::thread_cpu_ms;

// Wall-clock time and this thread's CPU time of each run: on a machine shared
// with other work the second shows the cost apart from waiting for a core.
struct Timings {
  std::vector<double> wall, cpu;
  template <class F>
  void measure(F&& f) {
    const double c0 = thread_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(thread_cpu_ms() - c0);
  }
  void print(const std::string& label, const std::string& note = "") const {
    Percentiles w = percentiles(wall), c = percentiles(cpu);
    std::printf("%-30s %9.2f %9.2f %9.2f %9.2f %s\n", label.c_str(), w.p50, w.p95, c.p50, c.p95, note.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  int listings = 10000, lines = 50, runs = 60;
  bool keep = false;
  std::string dump;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep") keep = true;
    else if (i + 1 == argc) break;
    else if (a == "--listings") listings = std::atoi(argv[++i]);
    else if (a == "--lines") lines = std::atoi(argv[++i]);
    else if (a == "--runs") runs = std::atoi(argv[++i]);
    else if (a == "--dump") dump = argv[++i];
  }
  const fs::path dir = fs::temp_directory_path() / ("cv_marketplace_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto conn = cv::db::open_connection(dir / "corvalunde.db");
  cv::db::run_migrations(conn);
  auto t0 = std::chrono::steady_clock::now();
  build_store(conn, listings * 3, listings);
  std::printf("store: %d active listings over %d printings, built in %.1f s\n", listings, listings * 3,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  // As at start-up; what the storefront index costs a file that lacks it.
  const int64_t pages_before = conn.query_int("PRAGMA page_count").value_or(0);
  t0 = std::chrono::steady_clock::now();
  cv::db::ensure_own_indexes(conn);
  std::printf("own indexes made in %.1f ms; the file grew by %lld pages of %lld bytes\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
              static_cast<long long>(conn.query_int("PRAGMA page_count").value_or(0) - pages_before),
              static_cast<long long>(conn.query_int("PRAGMA page_size").value_or(0)));

  cv::AppState state(dir, std::move(conn), dir / "cache");
  cv::Dispatcher d;
  cv::register_all_commands(d);
  cv::AppContext ctx;
  ctx.state = &state;
  auto call = [&](const char* name, const std::string& args) {
    cv::Answer answer;
    d.dispatch(ctx, name, cv::Payload{cv::json::Value::parse(args), false},
               [&](cv::Answer a) { answer = std::move(a); });
    if (!answer.ok) {
      std::fprintf(stderr, "%s failed: %s\n", name, answer.json.c_str());
      std::exit(1);
    }
    return answer.json;
  };
  // The first runs warm the page cache and are not counted.
  auto timed = [&](const std::function<void()>& prepare, const char* name, const std::string& args = "{}") {
    Timings t;
    for (int i = 0; i < runs + 3; ++i) {
      prepare();
      if (i < 3) {
        call(name, args);
        continue;
      }
      t.measure([&] { call(name, args); });
    }
    return t;
  };

  std::printf("%-30s %9s %9s %9s %9s\n", "", "p50 ms", "p95 ms", "cpu p50", "cpu p95");
  const std::string whole = call("storefront_listings", "{}");
  if (!dump.empty()) {
    std::FILE* f = std::fopen(dump.c_str(), "wb");
    if (!f || std::fwrite(whole.data(), 1, whole.size(), f) != whole.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", dump.c_str());
      return 1;
    }
  }
  timed([] {}, "storefront_listings")
      .print("storefront_listings, whole", "(" + std::to_string(whole.size()) + " bytes of JSON)");
  const std::string first = call("storefront_listings", R"({"limit":60})");
  timed([] {}, "storefront_listings", R"({"limit":60})")
      .print("  first page of 60", "(" + std::to_string(first.size()) + " bytes of JSON)");
  // The cursor after the first half of the store.
  const auto half = cv::json::Value::parse(call("storefront_listings", "{\"limit\":" + std::to_string(listings / 2) + "}"));
  if (half["next"].is_string())
    timed([] {}, "storefront_listings", "{\"limit\":60,\"after\":" + half["next"].dump() + "}")
        .print("  a page of 60 from the middle");

  // Where the whole storefront's time goes: the statement alone (every column
  // stepped over, nothing copied), then the whole answer outside the dispatcher.
  {
    Timings statement, answer;
    for (int i = 0; i < runs; ++i) {
      auto conn = state.db.lock();
      statement.measure([&] {
        auto st = conn->prepare(
            "SELECT l.id, l.scryfall_id, p.name, p.image_small, p.set_code, l.condition, l.foil, l.price, l.quantity, "
            "COALESCE(sp.business_name, 'Local Seller'), l.created_at FROM marketplace_listings l NOT INDEXED "
            "LEFT JOIN card_printings p ON p.scryfall_id = l.scryfall_id "
            "LEFT JOIN seller_profiles sp ON sp.id = l.seller_id WHERE l.status = 'active' AND l.quantity > 0");
        size_t n = 0;
        while (st.step())
          for (int c = 0; c < st.column_count(); ++c) n += st.get_text_view(c).size();
        if (n == 0) std::exit(2);
      });
      answer.measure([&] { std::string text = cv::marketplace::storefront_listings_json(*conn); });
    }
    statement.print("  of which the statement");
    answer.print("  the answer, no dispatcher");
  }

  int round = 0;
  timed(
      [&] {
        // Different listings each round, two copies a line.
        for (int l = 0; l < lines; ++l) {
          const int id = 1 + (round * lines + l) % listings;
          call("add_to_cart", "{\"listingId\":" + std::to_string(id) + ",\"quantity\":2}");
        }
        ++round;
      },
      "checkout")
      .print("checkout, " + std::to_string(lines) + " lines");
  const auto last = cv::json::Value::parse(call("list_orders", "{}"))[0];
  std::printf("last order: %zu lines, %lld copies\n", last["lines"].size(), last["item_count"].get<long long>());
  if (keep) std::printf("database kept in %s\n", dir.c_str());
  else fs::remove_all(dir);
  return 0;
}
