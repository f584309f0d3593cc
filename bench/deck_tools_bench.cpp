// Deck buildability and the printing optimiser on a full-size catalogue.
//
// Builds a Magic catalogue of at least 100,000 printings (bench_catalogue),
// replaces its collection by 20,000 rows and its wishlist by 500, adds
// twenty other 100-card decks, and a 100-card Commander deck whose cards are
// partly owned (some in other printings) and partly used elsewhere. Times
// `deck_buildability` and `optimize_deck_printings` (cheapest, then owned
// printings only) through the dispatcher and prints p50 and p95, wall and
// thread CPU. The deck's rows are put back before each optimiser run, outside
// the timing, so every run has the same swaps to make.
//
//   deck_tools_bench [--printings N] [--runs N] [--db PATH]
//
// With --db the catalogue is built at PATH (or reused when PATH exists).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "app/dispatcher.h"
#include "bench_catalogue.h"
#include "commands/decks/deck_tool_commands.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace {

using cv::bench::column;
using cv::bench::percentile;
using cv::bench::thread_cpu_ms;

int64_t insert_deck(cv::db::Connection& conn, const std::string& name) {
  conn.prepare(
          "INSERT INTO decks (name, format, color_identity, game, created_at, updated_at) "
          "VALUES (?1, 'commander', '[]', 'mtg', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')")
      .bind_all(name)
      .run();
  return conn.last_insert_rowid();
}

void insert_rows(cv::db::Connection& conn, int64_t deck, const std::vector<std::pair<std::string, std::string>>& rows) {
  auto st = conn.prepare("INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity) VALUES (?1, ?2, ?3, 1)");
  for (const auto& [printing, board] : rows) {
    st.reset();
    st.bind_all(deck, printing, board);
    st.run();
  }
}

// Runs the command `runs` times (after five warm-up runs), `before` each
// time outside the clock, and prints one line.
void time_command(cv::Dispatcher& d, cv::AppContext& ctx, const std::string& label, const std::string& name,
                  const std::string& args, int runs, const std::function<void()>& before) {
  std::vector<double> ms, cpu;
  std::string last;
  for (int i = 0; i < runs + 5; ++i) {
    if (before) before();
    cv::Payload payload{cv::json::Value::parse(args), false};
    const double cpu_start = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    cv::Answer answer;
    d.dispatch(ctx, name, std::move(payload), [&](cv::Answer a) { answer = std::move(a); });
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu_took = thread_cpu_ms() - cpu_start;
    if (!answer.ok) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), answer.json.c_str());
      std::exit(1);
    }
    last = answer.json;
    if (i >= 5) {
      ms.push_back(took);
      cpu.push_back(cpu_took);
    }
  }
  std::printf("%-34s %8.2f %8.2f %12.2f %12.2f\n", label.c_str(), percentile(ms, 0.5), percentile(ms, 0.95),
              percentile(cpu, 0.5), percentile(cpu, 0.95));
  std::printf("  answer: %.160s%s\n", last.c_str(), last.size() > 160 ? "…" : "");
}

}  // namespace

int main(int argc, char** argv) {
  int64_t target = 100000;
  int runs = 200;
  fs::path db_path;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--printings" && i + 1 < argc) target = std::atoll(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--db" && i + 1 < argc) db_path = argv[++i], keep = true;
  }
  const bool reuse = !db_path.empty() && fs::exists(db_path);
  if (db_path.empty())
    db_path = fs::temp_directory_path() / ("cv_deck_tools_bench_" + std::to_string(::getpid())) / "corvalunde.db";
  fs::create_directories(db_path.parent_path());

  auto conn = cv::db::open_connection(db_path);
  cv::db::run_migrations(conn);
  if (!reuse) cv::bench::build_catalogue(conn, target);

  std::mt19937_64 rng(4321);
  // Cards with more than one printing, so that printings can be chosen.
  std::vector<std::string> cards = column(conn,
                                          "SELECT oracle_id FROM card_printings WHERE game = 'mtg' GROUP BY oracle_id "
                                          "HAVING COUNT(*) > 1 ORDER BY oracle_id");
  std::vector<std::string> all = column(conn, "SELECT scryfall_id FROM card_printings ORDER BY scryfall_id");
  if (cards.size() < 2200 || all.size() < 30000) {
    std::fprintf(stderr, "the catalogue is too small\n");
    return 1;
  }
  std::shuffle(cards.begin(), cards.end(), rng);
  auto by_card = conn.prepare("SELECT scryfall_id FROM card_printings WHERE oracle_id = ?1 ORDER BY released_at DESC");
  auto printings_of = [&](const std::string& oracle) {
    std::vector<std::string> out;
    by_card.reset();
    by_card.bind(1, oracle);
    while (by_card.step()) out.push_back(by_card.get_text(0));
    return out;
  };

  cv::db::Transaction tx(conn);
  conn.exec("DELETE FROM decks; DELETE FROM collection_items; DELETE FROM wishlist_items;");
  // The deck: a commander and 99 cards, each on its newest printing.
  const int64_t deck = insert_deck(conn, "Buildability bench");
  std::vector<std::pair<std::string, std::string>> deck_rows;
  std::vector<std::string> deck_printings;
  for (size_t i = 0; i < 100; ++i) {
    const auto p = printings_of(cards[i]);
    deck_rows.emplace_back(p.front(), i == 0 ? "commander" : "mainboard");
    deck_printings.push_back(p.back());  // an older printing of the same card
  }
  insert_rows(conn, deck, deck_rows);
  // Twenty other decks sharing a quarter of the deck's cards.
  for (int d = 0; d < 20; ++d) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (size_t i = 0; i < 100; ++i) {
      const size_t card = i < 25 ? (static_cast<size_t>(d) * 7 + i) % 100 : 100 + static_cast<size_t>(d) * 100 + i;
      rows.emplace_back(printings_of(cards[card]).front(), "mainboard");
    }
    insert_rows(conn, insert_deck(conn, "Other deck " + std::to_string(d)), rows);
  }
  // 20,000 collection rows: 60 of the deck's cards (a third of them in
  // another printing), the rest drawn from the whole catalogue.
  auto owned = conn.prepare(
      "INSERT INTO collection_items (scryfall_id, quantity, location, added_at) VALUES (?1, ?2, ?3, '2024-01-01')");
  static const char* kPlaces[] = {"Binder 1", "Binder 2", "Box A", "", "Deck box"};
  for (int i = 0; i < 20000; ++i) {
    const std::string& printing = i < 60 ? (i % 3 == 0 ? deck_printings[static_cast<size_t>(i)] : deck_rows[static_cast<size_t>(i)].first)
                                         : all[rng() % all.size()];
    owned.reset();
    owned.bind_all(printing, 1 + static_cast<int64_t>(rng() % 3), std::string(kPlaces[rng() % 5]));
    owned.run();
  }
  auto wanted = conn.prepare("INSERT INTO wishlist_items (scryfall_id, quantity, added_at) VALUES (?1, 1, '2024-01-01')");
  for (int i = 0; i < 500; ++i) {
    wanted.reset();
    wanted.bind(1, i < 20 ? deck_printings[static_cast<size_t>(80 + i)] : all[rng() % all.size()]);
    wanted.run();
  }
  tx.commit();
  // Finalised before the connection moves into the state.
  by_card = {};
  owned = {};
  wanted = {};
  conn.exec("ANALYZE");
  std::printf("catalogue: %lld printings (%s); collection %lld rows, wishlist %lld, decks %lld\n",
              static_cast<long long>(*conn.query_int("SELECT COUNT(*) FROM card_printings")),
              reuse ? "reused" : "built", static_cast<long long>(*conn.query_int("SELECT COUNT(*) FROM collection_items")),
              static_cast<long long>(*conn.query_int("SELECT COUNT(*) FROM wishlist_items")),
              static_cast<long long>(*conn.query_int("SELECT COUNT(*) FROM decks")));

  cv::AppState state(db_path.parent_path(), std::move(conn), db_path.parent_path() / "cache");
  cv::Dispatcher d;
  cv::commands::register_deck_tool_commands(d);
  cv::AppContext ctx;
  ctx.state = &state;
  const std::string args = "{\"deckId\":" + std::to_string(deck) + "}";
  auto reset_deck = [&] {
    auto c = state.db.lock();
    cv::db::Transaction t(*c);
    c->prepare("DELETE FROM deck_cards WHERE deck_id = ?1").bind(1, deck).run();
    insert_rows(*c, deck, deck_rows);
    t.commit();
  };

  std::printf("%-34s %8s %8s %12s %12s\n", "100-card deck", "p50 ms", "p95 ms", "cpu p50 ms", "cpu p95 ms");
  time_command(d, ctx, "deck_buildability", "deck_buildability", args, runs, {});
  time_command(d, ctx, "optimize_deck_printings cheapest", "optimize_deck_printings",
               "{\"deckId\":" + std::to_string(deck) + ",\"criterion\":\"cheapest\"}", runs, reset_deck);
  time_command(d, ctx, "optimize_deck_printings owned", "optimize_deck_printings",
               "{\"deckId\":" + std::to_string(deck) + ",\"criterion\":\"cheapest\",\"limitToCollection\":true}", runs,
               reset_deck);

  if (!keep) fs::remove_all(db_path.parent_path());
  return 0;
}
