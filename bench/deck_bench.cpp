// Opening a deck on a full-size catalogue.
//
// Builds a Magic catalogue of at least 100,000 printings (bench_catalogue),
// then two decks: a 100-card Commander deck and a 250-row deck spread over
// three boards with custom categories, tags and priced printings. Times
// `get_deck` through the dispatcher for each and prints p50 and p95.
//
//   deck_bench [--printings N] [--runs N] [--db PATH] [--deck commander|rows] [--steady] [--dump PREFIX]
//
// With --db the catalogue is built at PATH (or reused when PATH exists).
// --deck times one of the two decks only (for a run under callgrind).
// The 250-row deck is also timed after an edit of the deck, after a price
// write by another connection and as a first opening (see below), unless
// --steady is given.
// --dump writes each timed deck's answer to PREFIX.commander.json and
// PREFIX.rows.json, to compare two builds byte for byte, and the 250-row
// deck's answer at a first opening to PREFIX.rows-first.json.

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
#include "commands/decks/deck_commands.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "services/deck_validation/deck_stats.h"
#include "services/decks/deck_cards.h"
#include "services/decks/printing_cache.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace {

using cv::bench::column;
using cv::bench::percentile;
using cv::bench::thread_cpu_ms;

int64_t insert_deck(cv::db::Connection& conn, const std::string& name, const std::string& format) {
  conn.prepare(
          "INSERT INTO decks (name, format, color_identity, game, created_at, updated_at) "
          "VALUES (?1, ?2, '[]', 'mtg', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')")
      .bind_all(name, format)
      .run();
  return conn.last_insert_rowid();
}

struct Row {
  std::string printing, board;
  int64_t quantity;
  std::optional<std::string> custom, tags;
};

void insert_rows(cv::db::Connection& conn, int64_t deck, const std::vector<Row>& rows) {
  cv::db::Transaction tx(conn);
  auto st = conn.prepare(
      "INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity, custom_category, tags) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (const Row& r : rows) {
    st.reset();
    st.bind_all(deck, r.printing, r.board, r.quantity, r.custom, r.tags);
    st.run();
  }
  tx.commit();
}

struct Timing {
  double p50, p95;
  // The same for the processor time of the calling thread: on a machine
  // shared with other work, what the call costs apart from waiting its turn.
  double cpu_p50, cpu_p95;
  size_t bytes;
};

void dump_answer(const std::string& prefix, const char* deck, const std::string& json) {
  if (prefix.empty()) return;
  const std::string path = prefix + "." + deck + ".json";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(json.data(), 1, json.size(), f) != json.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// `before` runs ahead of each call, outside the clock: the write whose
// after-effect is timed.
Timing time_get_deck(cv::Dispatcher& d, cv::AppContext& ctx, int64_t deck, int runs, std::string* last,
                     const std::function<void(int)>& before = {}) {
  std::vector<double> ms, cpu;
  size_t bytes = 0;
  for (int i = 0; i < runs + 5; ++i) {
    if (before) before(i);
    cv::Payload payload{cv::json::Value::parse("{\"deckId\":" + std::to_string(deck) + "}"), false};
    const double cpu_start = thread_cpu_ms();
    auto start = std::chrono::steady_clock::now();
    cv::Answer answer;
    d.dispatch(ctx, "get_deck", std::move(payload), [&](cv::Answer a) { answer = std::move(a); });
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu_took = thread_cpu_ms() - cpu_start;
    if (!answer.ok) {
      std::fprintf(stderr, "get_deck failed: %s\n", answer.json.c_str());
      std::exit(1);
    }
    bytes = answer.json.size();
    if (i == runs + 4) *last = std::move(answer.json);
    if (i >= 5) {  // the first runs warm the page cache
      ms.push_back(took);
      cpu.push_back(cpu_took);
    }
  }
  return {percentile(ms, 0.5), percentile(ms, 0.95), percentile(cpu, 0.5), percentile(cpu, 0.95), bytes};
}

// Where one opening spends its time: the row load, the statistics and the JSON.
void print_breakdown(cv::AppState& state, int64_t deck, int runs) {
  std::vector<double> load, stats, write;
  size_t bytes = 0, hint = 0;
  for (int i = 0; i < runs; ++i) {
    auto conn = state.db.lock();
    auto t0 = std::chrono::steady_clock::now();
    cv::decks::DeckDetail detail;
    detail.entries = cv::decks::deck_printing_cache().load(*conn, deck);
    auto t1 = std::chrono::steady_clock::now();
    detail.stats = cv::deck_validation::validate_deck(detail.entries, "modern", "mtg");
    auto t2 = std::chrono::steady_clock::now();
    hint = cv::decks::json_size_hint(detail);
    const std::string json = cv::json::to_json(detail, hint);
    bytes = json.size();
    auto t3 = std::chrono::steady_clock::now();
    load.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    stats.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    write.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  for (auto* v : {&load, &stats, &write}) std::sort(v->begin(), v->end());
  const size_t mid = load.size() / 2;
  std::printf("  p50 split: rows %.2f ms, statistics %.2f ms, JSON %.2f ms (%zu bytes, %zu reserved)\n", load[mid],
              stats[mid], write[mid], bytes, hint);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t target = 100000;
  int runs = 300;
  fs::path db_path;
  bool keep = false;
  std::string only, dump;
  bool steady = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--printings" && i + 1 < argc) target = std::atoll(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--db" && i + 1 < argc) db_path = argv[++i], keep = true;
    else if (a == "--deck" && i + 1 < argc) only = argv[++i];
    else if (a == "--dump" && i + 1 < argc) dump = argv[++i];
    else if (a == "--steady") steady = true;
  }
  const bool reuse = !db_path.empty() && fs::exists(db_path);
  if (db_path.empty()) db_path = fs::temp_directory_path() / ("cv_deck_bench_" + std::to_string(::getpid())) / "corvalunde.db";
  fs::create_directories(db_path.parent_path());

  auto conn = cv::db::open_connection(db_path);
  cv::db::run_migrations(conn);
  if (!reuse) cv::bench::build_catalogue(conn, target);
  std::printf("catalogue: %lld printings (%s) at %s\n",
              static_cast<long long>(*conn.query_int("SELECT COUNT(*) FROM card_printings")),
              reuse ? "reused" : "built", db_path.c_str());
  conn.exec("DELETE FROM decks");

  std::mt19937_64 rng(1234);
  // Cards by their default printing, in a fixed shuffled order.
  std::vector<std::string> printings = column(conn, "SELECT scryfall_id FROM default_printing ORDER BY oracle_id");
  std::shuffle(printings.begin(), printings.end(), rng);
  const std::vector<std::string> legends = column(
      conn,
      "SELECT d.scryfall_id FROM default_printing d JOIN cards c ON c.oracle_id = d.oracle_id "
      "WHERE c.type_line LIKE 'Legendary Creature%' ORDER BY d.oracle_id LIMIT 1");
  if (printings.size() < 400 || legends.empty()) {
    std::fprintf(stderr, "the catalogue is too small\n");
    return 1;
  }

  // 100 cards: a commander and 99 singletons, a few with categories.
  const int64_t commander = insert_deck(conn, "Commander bench", "commander");
  std::vector<Row> rows{{legends[0], "commander", 1, std::nullopt, std::nullopt}};
  for (size_t i = 0; i < 99; ++i)
    rows.push_back({printings[i], "mainboard", 1, i % 5 == 0 ? std::optional<std::string>("Ramp") : std::nullopt,
                    std::nullopt});
  insert_rows(conn, commander, rows);

  // 250 rows over three boards, each with a custom category, most with tags.
  static const char* kCategories[] = {"Ramp", "Draw", "Removal", "Threats", "Lands", "Combo",
                                      "Protection", "Wipes", "Tutors", "Recursion", "Tokens", "Finishers"};
  static const char* kTags[] = {"budget", "upgrade", "cut?", "combo piece", "staple", "pet card", "foil",
                                "proxy", "test", "synergy", "early", "late", "etb", "sac", "graveyard"};
  const int64_t big = insert_deck(conn, "250 rows", "modern");
  rows.clear();
  for (size_t i = 0; i < 250; ++i) {
    const char* board = i < 180 ? "mainboard" : i < 210 ? "sideboard" : "maybeboard";
    std::string tags;
    for (size_t t = 0; t < i % 4; ++t) tags += (t ? ", " : "") + std::string(kTags[rng() % 15]);
    rows.push_back({printings[100 + i], board, 1 + static_cast<int64_t>(rng() % 4), std::string(kCategories[i % 12]),
                    tags.empty() ? std::nullopt : std::optional<std::string>(tags)});
  }
  insert_rows(conn, big, rows);
  const auto priced = conn.query_int(
      "SELECT COUNT(*) FROM deck_cards dc JOIN effective_prices pr ON pr.scryfall_id = dc.scryfall_id "
      "WHERE dc.deck_id = " + std::to_string(big) + " AND pr.usd IS NOT NULL");

  cv::AppState state(db_path.parent_path(), std::move(conn), db_path.parent_path() / "cache");
  cv::Dispatcher d;
  cv::commands::register_deck_commands(d);
  cv::AppContext ctx;
  ctx.state = &state;

  std::printf("%-30s %8s %8s %12s %12s %8s\n", "get_deck", "p50 ms", "p95 ms", "cpu p50 ms", "cpu p95 ms", "bytes");
  auto print = [](const std::string& label, const Timing& t) {
    std::printf("%-30s %8.2f %8.2f %12.2f %12.2f %8zu\n", label.c_str(), t.p50, t.p95, t.cpu_p50, t.cpu_p95, t.bytes);
  };
  std::string answer;
  if (only != "rows") {
    print("100-card Commander deck", time_get_deck(d, ctx, commander, runs, &answer));
    dump_answer(dump, "commander", answer);
  }
  if (only != "commander") {
    print("250 rows (" + std::to_string(priced.value_or(0)) + " priced)", time_get_deck(d, ctx, big, runs, &answer));
    dump_answer(dump, "rows", answer);
    print_breakdown(state, big, runs);
  }
  if (only != "commander" && !steady) {
    // The same deck after each kind of event that meets a kept catalogue:
    // an edit of the deck (what the editor does between openings: the
    // catalogue side stays, the deck's rows are read), a price written by
    // the program's connection and by another one (everything kept is
    // dropped: the uncached path; the other connection's commit also makes
    // SQLite drop this connection's page cache), and a first opening in the
    // process (nothing kept yet).
    std::string scratch;
    const std::string edited = printings[100];
    const auto increment = [&](const char* delta) {
      const std::string args = "{\"deckId\":" + std::to_string(big) + ",\"scryfallId\":\"" + edited +
                               "\",\"category\":\"mainboard\",\"delta\":" + delta + "}";
      d.dispatch(ctx, "increment_deck_card", {cv::json::Value::parse(args), false}, [](cv::Answer a) {
        if (!a.ok) std::fprintf(stderr, "increment_deck_card failed: %s\n", a.json.c_str()), std::exit(1);
      });
    };
    print("  after an edit of the deck", time_get_deck(d, ctx, big, runs, &scratch,
                                                       [&](int i) { increment(i % 2 ? "-1" : "1"); }));
    if ((runs + 5) % 2) increment("-1");
    auto writer = cv::db::open_connection(db_path);
    auto priced_row = writer.prepare(
        "SELECT pp.scryfall_id, pp.usd FROM deck_cards dc JOIN prices pp ON pp.scryfall_id = dc.scryfall_id "
        "WHERE dc.deck_id = ?1 AND pp.usd IS NOT NULL ORDER BY dc.id LIMIT 1");
    priced_row.bind(1, big);
    priced_row.step();
    const std::string repriced = priced_row.get_text(0);
    const double usd = priced_row.get_double(1);
    priced_row.reset();
    const auto set_price = [&](cv::db::Connection& conn, double value) {
      conn.prepare("UPDATE prices SET usd = ?2 WHERE scryfall_id = ?1").bind_all(repriced, value).run();
    };
    print("  after a price write", time_get_deck(d, ctx, big, runs, &scratch, [&](int i) {
            set_price(*state.db.lock(), i % 2 ? usd : usd + 1);
          }));
    print("  after another connection's", time_get_deck(d, ctx, big, runs, &scratch,
                                                       [&](int i) { set_price(writer, i % 2 ? usd : usd + 1); }));
    set_price(writer, usd);
    print("  first opening", time_get_deck(d, ctx, big, runs, &scratch,
                                           [](int) { cv::decks::deck_printing_cache().clear(); }));
    dump_answer(dump, "rows-first", scratch);
  }

  if (!keep) fs::remove_all(db_path.parent_path());
  return 0;
}
