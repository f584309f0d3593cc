// Match statistics over 10,000 logged games: `match_stats` (all decks and one
// deck) and `play_stats` through the dispatcher, as the interface calls them.
// Target: p95 under 20 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#include "bench_support.h"
#include "app/dispatcher.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/own_indexes.h"
#include "state/app_state.h"

using Clock = std::chrono::steady_clock;

namespace {

using bench::thread_cpu_ms;

// Sorts its own copy of the samples and takes index floor(p × n), clamped to the last element.
// With the 60 samples per query, p 0.5 picks index 30 and p 0.95 picks index 57, the 58th
// smallest. Callers here never pass an empty vector.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  // The process id in the directory name gives each run its own database, so runs started side by
  // side do not share rows.
  const auto dir = std::filesystem::temp_directory_path() / ("match-stats-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  cv::db::Connection conn = cv::db::open_connection(dir / "corvalunde.db");
  cv::db::run_migrations(conn);
  // As at start-up.
  cv::db::ensure_own_indexes(conn);
  // The connection is moved into the state, so `conn` must not be used after this line. The image
  // cache sits under the same directory, so the cleanup at the end removes it too.
  cv::AppState state(dir, std::move(conn), dir / "image_cache");
  cv::Dispatcher d;
  cv::register_all_commands(d);
  cv::AppContext ctx;
  ctx.state = &state;

  // Parses `args` as JSON, dispatches by command name and keeps the answer the callback hands
  // over. Any answer that is not ok ends the process with status 1. Returns the size in bytes of
  // the answer's JSON.
  auto call = [&](const std::string& name, const std::string& args) {
    cv::Answer answer;
    d.dispatch(ctx, name, cv::Payload{cv::json::Value::parse(args), false}, [&](cv::Answer a) { answer = std::move(a); });
    if (!answer.ok) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), answer.json.c_str());
      std::exit(1);
    }
    return answer.json.size();
  };

  {
    auto c = state.db.lock();
    // One transaction around the 160 inserts below, committed together.
    cv::db::Transaction tx(*c);
    for (int i = 1; i <= 40; ++i)
      c->exec("INSERT INTO decks (id, name, format, game, created_at, updated_at) VALUES (" + std::to_string(i) +
              ", 'Deck " + std::to_string(i) + "', 'modern', 'mtg', 'x', 'x')");
    // The deck is 1 + i % 40. So i = 39 goes to deck 40 and i = 40 to deck 1, which gives each of
    // the 40 decks three versions.
    for (int i = 1; i <= 120; ++i)
      c->exec("INSERT INTO deck_versions (id, deck_id, name, snapshot, created_at) VALUES (" + std::to_string(i) +
              ", " + std::to_string(1 + i % 40) + ", 'v" + std::to_string(i) + "', '[]', 'x')");
    tx.commit();
  }
  // Half quick play-log entries, half full match records, as a player's history mixes them.
  std::mt19937 rng(9);
  // `log_game` draws from all five results. `record_match` draws only from the first three. The
  // archetypes include a space-padded duplicate of "Burn".
  const char* results[] = {"win", "loss", "draw", "W", "L"};
  const char* archetypes[] = {"Burn", "Control", "Elves", "Tron", " Burn ", "Affinity", "Merfolk", "Storm"};
  const auto fill0 = Clock::now();
  for (int i = 0; i < 10000; ++i) {
    const int deck = 1 + static_cast<int>(rng() % 40);
    // Odd i logs a game and even i records a match, so each kind gets exactly 5,000 entries.
    if (i % 2) {
      call("log_game", R"({"game":{"deck_id":)" + std::to_string(deck) + R"(,"result":")" + results[rng() % 5] +
                           R"(","opponents":"Someone","pod_size":4}})");
    } else {
      // The version id is drawn from 1 to 120 on its own, apart from the deck. Durations run from
      // 20 to 59 minutes.
      call("record_match", R"({"input":{"game":"mtg","deck_id":)" + std::to_string(deck) +
                               R"(,"deck_version_id":)" + std::to_string(1 + rng() % 120) + R"(,"result":")" +
                               results[rng() % 3] + R"(","opponent_archetype":")" + archetypes[rng() % 8] +
                               R"(","remote":)" + (rng() % 2 ? "true" : "false") + R"(,"duration_minutes":)" +
                               std::to_string(20 + rng() % 40) + "}}");
    }
  }
  std::printf("logged 10,000 games in %.1f s\n", std::chrono::duration<double>(Clock::now() - fill0).count());

  struct Query {
    const char* name;
    const char* command;
    const char* args;
  } queries[] = {{"match_stats, all decks", "match_stats", "{}"},
                 {"match_stats, one deck", "match_stats", R"({"deckId":7})"},
                 {"play_stats", "play_stats", "{}"},
                 {"list_matches (200)", "list_matches", "{}"},
                 {"list_games (200)", "list_games", "{}"}};
  for (const auto& q : queries) {
    // Wall time, and this thread's CPU time: on a loaded machine the first
    // includes waiting for a core.
    std::vector<double> ms, cpu;
    size_t bytes = 0;
    // Each query runs 60 times and every run is measured; none is discarded as a warm-up. `bytes`
    // keeps the size of the last answer.
    for (int i = 0; i < 60; ++i) {
      const double c0 = thread_cpu_ms();
      const auto t0 = Clock::now();
      bytes = call(q.command, q.args);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      cpu.push_back(thread_cpu_ms() - c0);
    }
    std::printf("%-24s p50 %6.2f ms  p95 %6.2f ms  cpu p50 %6.2f ms  p95 %6.2f ms  (%zu bytes)\n", q.name,
                percentile(ms, 0.5), percentile(ms, 0.95), percentile(cpu, 0.5), percentile(cpu, 0.95), bytes);
  }
  // Any value of KEEP leaves the database and cache in place and prints their directory.
  if (std::getenv("KEEP")) { std::printf("kept %s\n", dir.c_str()); return 0; }
  std::filesystem::remove_all(dir);
  return 0;
}
