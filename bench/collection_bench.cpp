// The host's share of opening a big collection: `list_collection` on a
// 20,000-row collection over a full-size catalogue, timed whole through the
// dispatcher and in its two steps, the query with its row mapping and the
// writing of the JSON answer; p50/p95 wall and thread CPU, and the answer's
// size.
//
//   collection_bench [--printings N] [--rows N] [--runs N] [--db PATH] [--dump PREFIX]
//
// With --db the catalogue and collection are built at PATH (or reused when
// PATH exists). --dump writes each answer to PREFIX.<label>.json, to compare
// two builds byte for byte.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/dispatcher.h"
#include "bench_catalogue.h"
#include "commands/collection/collection_commands.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "services/collection/collection_items.h"
#include "state/app_context.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace {

using cv::bench::column;
using cv::bench::percentile;
using cv::bench::thread_cpu_ms;

struct Timing {
  std::vector<double> wall, cpu;
  void print(const char* label) const {
    std::printf("%-46s %9.1f %9.1f %9.1f %9.1f\n", label, percentile(wall, 0.5), percentile(wall, 0.95),
                percentile(cpu, 0.5), percentile(cpu, 0.95));
  }
};

// Runs `work` `runs` times after two warm-up runs.
Timing time_runs(int runs, const std::function<void()>& work) {
  Timing t;
  for (int i = 0; i < runs + 2; ++i) {
    const double cpu = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (i >= 2) {
      t.wall.push_back(wall);
      t.cpu.push_back(thread_cpu_ms() - cpu);
    }
  }
  return t;
}

// Replaces the collection by `rows` rows over random printings: quantities
// 1-4, every condition, every seventh foil, a purchase price on every third.
void fill_collection(cv::db::Connection& conn, int rows) {
  std::vector<std::string> printings = column(conn, "SELECT scryfall_id FROM card_printings ORDER BY scryfall_id");
  std::mt19937_64 rng(2024);
  static const char* kConditions[] = {"NM", "LP", "MP", "HP", "DMG"};
  cv::db::Transaction tx(conn);
  conn.exec("DELETE FROM collection_items");
  auto ins = conn.prepare(
      "INSERT INTO collection_items (scryfall_id, quantity, condition, foil, language, purchase_price, added_at) "
      "VALUES (?1, ?2, ?3, ?4, 'en', ?5, '2024-05-01T10:00:00+00:00')");
  for (int i = 0; i < rows; ++i) {
    ins.reset();
    std::optional<double> paid;
    if (i % 3 == 0) paid = 0.25 * static_cast<double>(1 + i % 40);
    ins.bind_all(printings[rng() % printings.size()], int64_t{1 + i % 4}, kConditions[i % 5], i % 7 == 0, paid);
    ins.run();
  }
  tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
  int64_t target = 100000;
  int rows = 20000;
  int runs = 20;
  fs::path db_path;
  std::string dump;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--printings" && i + 1 < argc) target = std::atoll(argv[++i]);
    else if (a == "--rows" && i + 1 < argc) rows = std::atoi(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--db" && i + 1 < argc) db_path = argv[++i];
    else if (a == "--dump" && i + 1 < argc) dump = argv[++i];
  }
  const bool reuse = !db_path.empty() && fs::exists(db_path);
  if (db_path.empty())
    db_path = fs::temp_directory_path() / ("cv_collection_bench_" + std::to_string(::getpid())) / "corvalunde.db";
  fs::create_directories(db_path.parent_path());

  auto conn = cv::db::open_connection(db_path);
  cv::db::run_migrations(conn);
  if (!reuse) {
    const auto start = std::chrono::steady_clock::now();
    cv::bench::build_catalogue(conn, target);
    fill_collection(conn, rows);
    std::printf("catalogue and collection built in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("collection rows: %s\n",
              column(conn, "SELECT COUNT(*) FROM collection_items").front().c_str());

  cv::AppState state(db_path.parent_path(), std::move(conn), db_path.parent_path() / "cache");
  cv::Dispatcher d;
  cv::commands::register_collection_commands(d);
  cv::AppContext ctx;
  ctx.state = &state;

  std::printf("%-46s %9s %9s %9s %9s\n", "ms", "wall p50", "wall p95", "cpu p50", "cpu p95");
  // The command as the page calls it, and apart: the query with its mapping, then the writing.
  auto command = [&](const char* label, const std::string& args) {
    std::string answer;
    time_runs(runs, [&] {
      cv::Payload payload{cv::json::Value::parse(args), false};
      d.dispatch(ctx, "list_collection", std::move(payload), [&](cv::Answer a) {
        if (!a.ok) {
          std::fprintf(stderr, "list_collection %s failed: %s\n", args.c_str(), a.json.c_str());
          std::exit(1);
        }
        answer = std::move(a.json);
      });
    }).print(label);
    std::printf("  answer %s: %.2f MB\n", args.c_str(), static_cast<double>(answer.size()) / 1e6);
    if (!dump.empty()) std::ofstream(dump + "." + label + ".json", std::ios::binary) << answer;
  };
  command("list_collection {}", "{}");
  {
    std::vector<cv::collection::CollectionItem> items;
    time_runs(runs, [&] { items = cv::collection::list_collection(state, std::nullopt); })
        .print("  query and row mapping");
    time_runs(runs, [&] { (void)cv::json::to_json(items); }).print("  JSON writing");
  }
  // What the collection pages ask for: a first page, then the whole list of lean rows.
  command("list_collection first page", R"({"limit":200,"lean":true})");
  command("list_collection lean", R"({"lean":true})");
  {
    std::vector<cv::collection::CollectionRow> rows;
    time_runs(runs, [&] {
      auto conn = state.db.lock();
      rows = cv::collection::list_collection_rows(*conn, std::nullopt, std::nullopt);
    }).print("  query and row mapping");
    time_runs(runs, [&] { (void)cv::json::to_json(rows); }).print("  JSON writing");
  }
  // The rest of what the desktop page loads with the list.
  for (const char* other : {"collection_summary", "collection_pnl", "missing_cards"}) {
    time_runs(runs, [&] {
      d.dispatch(ctx, other, cv::Payload{}, [&](cv::Answer a) {
        if (!a.ok) std::exit(1);
      });
    }).print(other);
  }
  return 0;
}
