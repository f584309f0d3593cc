// Card search latency on a full-size catalogue.
//
// Builds a Magic catalogue of at least 100,000 printings in the shape the
// Scryfall import writes (names, type lines, rules text, colours and
// legalities drawn from the real card objects in the shared data folder and
// varied, with fresh ids), then times `search_cards` through the dispatcher
// for a fixed set of queries and prints p50 and p95 per query.
//
//   search_bench [--printings N] [--runs N] [--db PATH] [--keep] [--pragma SQL] [--only TEXT] [--trace]
//                [--dump FILE] [--queries FILE] [--cold]
//
// With --db the catalogue is built at PATH (or reused when PATH exists).
// --pragma runs SQL on the connection before timing, to weigh connection
// settings such as "PRAGMA mmap_size = 268435456". --only times the queries
// whose label holds TEXT; --trace runs each query once more and prints every
// statement it ran with SQLite's own time and virtual-machine steps, to see
// where a search spends its time. --dump writes every query's answer, at
// offsets 0, 60 and 240, one line each to FILE, to compare two builds'
// results byte for byte; --queries adds one `query` record per line of FILE
// to what --dump writes (not timed). --cold writes a printing's name (to the
// same value) through a second connection before each timed run, so that
// nothing kept in memory over the printings' names answers it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_catalogue.h"
#include "bench_support.h"

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "commands/cards/search_commands.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/own_indexes.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool tracing = false;

// The statements of one traced search, in order of their first run; a
// statement run again (SQLite's own, per row) adds to its line.
struct Traced {
  std::string sql;
  int runs = 0;
  int64_t nanoseconds = 0;
  int64_t steps = 0;
};
std::vector<Traced> traced;

int note_statement(unsigned type, void*, void* stmt, void* nanoseconds) {
  if (!tracing || type != SQLITE_TRACE_PROFILE) return 0;
  auto* st = static_cast<sqlite3_stmt*>(stmt);
  std::string sql = sqlite3_sql(st);
  if (sql.size() > 140) sql = sql.substr(0, 140) + "…";
  auto at = std::find_if(traced.begin(), traced.end(), [&](const Traced& t) { return t.sql == sql; });
  if (at == traced.end()) at = traced.insert(traced.end(), Traced{sql});
  ++at->runs;
  at->nanoseconds += *static_cast<int64_t*>(nanoseconds);
  at->steps += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 0);
  return 0;
}

struct Query {
  std::string label;
  std::string args;  // the `query` record
  bool timed = true;
};

}  // namespace

int main(int argc, char** argv) {
  int64_t target = 100000;
  int runs = 60;
  fs::path db_path;
  bool keep = false;
  std::string pragma, only, dump, more_queries;
  bool trace = false, cold = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--printings" && i + 1 < argc) target = std::atoll(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--db" && i + 1 < argc) db_path = fs::absolute(argv[++i]), keep = true;
    else if (a == "--keep") keep = true;
    else if (a == "--pragma" && i + 1 < argc) pragma = argv[++i];
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--trace") trace = true;
    else if (a == "--dump" && i + 1 < argc) dump = argv[++i];
    else if (a == "--queries" && i + 1 < argc) more_queries = argv[++i];
    else if (a == "--cold") cold = true;
  }
  bool reuse = !db_path.empty() && fs::exists(db_path);
  if (db_path.empty()) db_path = fs::temp_directory_path() / ("cv_search_bench_" + std::to_string(::getpid())) / "corvalunde.db";
  fs::create_directories(db_path.parent_path());

  auto conn = cv::db::open_connection(db_path);
  cv::db::run_migrations(conn);
  // As start-up opens it: with the program's own indexes (and their statistics).
  cv::db::ensure_own_indexes(conn);
  cv::bench::CatalogueCounts counts;
  auto t0 = std::chrono::steady_clock::now();
  if (!reuse) counts = cv::bench::build_catalogue(conn, target);
  counts.cards = *conn.query_int("SELECT COUNT(*) FROM cards WHERE game = 'mtg'");
  counts.printings = *conn.query_int("SELECT COUNT(*) FROM card_printings WHERE game = 'mtg'");
  double build_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("catalogue: %lld cards, %lld printings (%s in %.1f s) at %s\n", static_cast<long long>(counts.cards),
              static_cast<long long>(counts.printings), reuse ? "reused" : "built", build_s, db_path.c_str());

  if (!pragma.empty()) {
    conn.exec(pragma);
    std::printf("connection: %s\n", pragma.c_str());
  }
  std::string exact = *conn.query_text("SELECT name FROM cards WHERE name LIKE 'Mox %' ORDER BY name LIMIT 1");
  if (trace) sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_PROFILE, &note_statement, nullptr);
  cv::AppState state(db_path.parent_path(), std::move(conn), db_path.parent_path() / "cache");
  cv::Dispatcher d;
  cv::commands::register_search_commands(d);
  cv::AppContext ctx;
  ctx.state = &state;

  auto text = [](const std::string& t, const std::string& extra = "") {
    return "{\"text\":" + json(t).dump() + extra + "}";
  };
  std::vector<Query> queries = {
      {"name, 1 char", text("a")},
      {"name, 2 chars", text("bo")},
      {"name, 2 chars common", text("an")},
      {"name, 2 chars rare", text("zq")},
      {"name, 3 chars", text("gob")},
      {"name, word", text("dragon")},
      {"name, 2 words", text("angel of")},
      {"name, exact text", text(exact)},
      {"name, ! exact", text("!\"" + exact + "\"")},
      {"name, no match", text("zzqx")},
      {"browse, empty", "{}"},
      {"type", text("t:creature")},
      {"type, rare subtype", text("t:wizard")},
      {"oracle text", text("o:\"draw a card\"")},
      {"colour", text("c:r")},
      {"colour exact", text("c=wu")},
      {"mana value", text("cmc>=5")},
      {"format", text("f:modern")},
      {"rarity", text("r:mythic")},
      {"negation", text("-t:creature -c:u")},
      {"combination", text("t:creature c:g cmc<=2 f:commander")},
      {"name + filters", text("dragon t:creature -c:r")},
      {"owned", text("is:have")},
      {"owned, page 2", text("is:have", ",\"offset\":60")},
      {"owned, page 5", text("is:have", ",\"offset\":240")},
      {"power", text("pow>=5")},
      {"name, price sort", text("bolt", ",\"sort\":\"price\"")},
      {"all printings of set", "{\"set_code\":\"s042\"}"},
  };
  if (!more_queries.empty()) {
    std::ifstream in(more_queries);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) queries.push_back({"query " + line, line, false});
  }
  std::optional<cv::db::Connection> writer;
  if (cold) {
    writer.emplace(cv::db::open_connection(db_path));
    std::printf("cold: a printing's name written by another connection before each run\n");
  }

  // Wall time depends on what else the machine runs; the CPU time of the
  // thread that runs the search much less.
  // "first": the first call of the query in this process, which also reads
  // what later calls find kept in memory.
  std::printf("%-22s %7s %6s %9s %9s %9s %9s %9s\n", "query", "total", "cards", "p50 ms", "p95 ms", "cpu p50",
              "cpu p95", "first ms");
  double worst = 0, worst_name = 0;
  for (const auto& q : queries) {
    if (!q.timed || (!only.empty() && std::string_view(q.label).find(only) == std::string_view::npos)) continue;
    std::string args = "{\"query\":" + q.args + "}";
    std::vector<double> ms, cpu_ms;
    double first = 0;
    std::string last;
    for (int i = 0; i < runs + 3; ++i) {
      if (writer)
        writer->exec("UPDATE card_printings SET name = name WHERE rowid = (SELECT min(rowid) FROM card_printings)");
      cv::Payload payload{cv::json::Value::parse(args), false};
      const double cpu_before = bench::thread_cpu_ms();
      auto start = std::chrono::steady_clock::now();
      cv::Answer answer;
      d.dispatch(ctx, "search_cards", std::move(payload), [&](cv::Answer a) { answer = std::move(a); });
      double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const double cpu = bench::thread_cpu_ms() - cpu_before;
      if (!answer.ok) {
        std::fprintf(stderr, "%s failed: %s\n", q.label.c_str(), answer.json.c_str());
        return 1;
      }
      if (i == 0) first = took;
      if (i >= 3) {  // the first runs warm the page cache
        ms.push_back(took);
        cpu_ms.push_back(cpu);
      }
      last = std::move(answer.json);
    }
    auto pct = [](std::vector<double> v, double p) {
      std::sort(v.begin(), v.end());
      return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
    };
    json r = json::parse(last);
    const double p95 = pct(ms, 0.95);
    std::printf("%-22s %7lld %6zu %9.2f %9.2f %9.2f %9.2f %9.2f\n", q.label.c_str(), r["total"].get<long long>(),
                r["cards"].size(), pct(ms, 0.5), p95, pct(cpu_ms, 0.5), pct(cpu_ms, 0.95), first);
    if (trace) {
      traced.clear();
      tracing = true;
      d.dispatch(ctx, "search_cards", cv::Payload{cv::json::Value::parse(args), false}, [](cv::Answer) {});
      tracing = false;
      for (const Traced& t : traced)
        std::printf("    %5d× %8.2f ms %9lld steps  %s\n", t.runs, static_cast<double>(t.nanoseconds) / 1e6,
                    static_cast<long long>(t.steps), t.sql.c_str());
    }
    worst = std::max(worst, p95);
    if (std::string_view(q.label).rfind("name", 0) == 0) worst_name = std::max(worst_name, p95);
  }
  if (!dump.empty()) {
    std::FILE* out = std::fopen(dump.c_str(), "w");
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", dump.c_str());
      return 1;
    }
    for (const auto& q : queries) {
      if (!only.empty() && std::string_view(q.label).find(only) == std::string_view::npos) continue;
      for (int offset : {0, 60, 240}) {
        json query = json::parse(q.args);
        query["offset"] = offset;
        const std::string args = json{{"query", query}}.dump();
        d.dispatch(ctx, "search_cards", cv::Payload{cv::json::Value::parse(args), false}, [&](cv::Answer a) {
          std::fprintf(out, "%s offset %d: %s\n", q.label.c_str(), offset, a.json.c_str());
        });
      }
    }
    std::fclose(out);
  }
  // At the size of the all-languages file (400,000 printings) every query
  // has 100 ms; at the size of the English one, 50 ms and names 10 ms.
  if (counts.printings >= 400000) {
    bench::print_target("slowest query p95 (400,000 printings)", worst, "ms", 100, false);
  } else {
    bench::print_target("slowest query p95", worst, "ms", 50, false);
    bench::print_target("slowest name query p95", worst_name, "ms", 10, false);
  }
  if (!keep) fs::remove_all(db_path.parent_path());
  return 0;
}
