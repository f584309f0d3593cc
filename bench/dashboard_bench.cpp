// What the dashboard and the statistics pages wait for, on a large
// collection: a Magic catalogue of 100,000 printings with prices, a
// 20,000-row collection, a 500-row wishlist, 40 decks, and a year of daily
// price history for every owned printing (365 captures). Times each
// analytics command through the dispatcher, as the interface calls it, and
// prints p50, p95 and the slowest run of the wall clock, and p50 and p95 of
// the calling thread's CPU time (what a shared machine distorts least).
// The commands that answer again from memory between writes are timed
// opened again and again, and after writes of several kinds each time (see
// below).
//
//   dashboard_bench [--rows N] [--days N] [--printings N] [--runs N] [--db FILE] [--dump DIR]
//                   [--only COMMAND]
//
// --db times the commands on a database built before (and keeps it), which
// saves the minutes that building a year of history takes. --dump writes
// each command's answer to DIR/<command>.json, to compare two builds' answers
// byte for byte.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "app/dispatcher.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/own_indexes.h"
#include "state/app_context.h"
#include "state/app_state.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const char* text_arg(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return nullptr;
}

std::string printing_id(int p) {
  char id[48];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", static_cast<unsigned>(p * 2654435761u), p);
  return id;
}

void build(const fs::path& db_path, int printings, int rows, int days) {
  cv::db::Connection conn = cv::db::open_connection(db_path);
  cv::db::run_migrations(conn);
  conn.exec("PRAGMA cache_size = -262144");
  std::mt19937 rng(7);
  const char* const types[] = {"Creature — Elf", "Instant", "Sorcery", "Artifact", "Enchantment", "Basic Land — Forest",
                               "Legendary Planeswalker — Nissa"};
  const char* const colors[] = {"[\"G\"]", "[\"W\",\"U\"]", "[]", "[\"R\"]", "[\"B\"]"};
  const char* const rarities[] = {"common", "uncommon", "rare", "mythic"};
  cv::db::Transaction tx(conn);
  {
    auto set = conn.prepare("INSERT INTO sets (code, name, set_type, released_at) VALUES (?1, ?2, 'expansion', ?3)");
    for (int s = 0; s < 400; ++s) {
      char released[16];
      std::snprintf(released, sizeof released, "%04d-%02d-01", 1995 + s % 30, 1 + s % 12);
      set.bind_all("s" + std::to_string(s), "Set " + std::to_string(s), std::string(released)).run();
      set.reset();
    }
    auto card = conn.prepare("INSERT INTO cards (oracle_id, name, type_line, colors) VALUES (?1, ?2, ?3, ?4)");
    auto printing = conn.prepare(
        "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, "
        "image_small, game) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'mtg')");
    auto price = conn.prepare(
        "INSERT INTO prices (scryfall_id, usd, usd_foil, eur, tix, captured_at) VALUES (?1, ?2, ?3, ?4, ?5, "
        "'2026-01-01T00:00:00+00:00')");
    const int cards = printings * 2 / 5;
    for (int c = 0; c < cards; ++c) {
      card.bind_all("oracle-" + std::to_string(c), "Card " + std::to_string(c), std::string(types[c % 7]),
                    std::string(colors[c % 5]));
      card.run();
      card.reset();
    }
    for (int p = 0; p < printings; ++p) {
      const std::string set = "s" + std::to_string(p * 7919 % 400);
      printing.bind_all(printing_id(p), "oracle-" + std::to_string(p % cards), "Card " + std::to_string(p % cards),
                        set, "Set " + set, std::to_string(p / 400 + 1), std::string(rarities[p % 4]),
                        "https://img/" + std::to_string(p));
      printing.run();
      printing.reset();
      if (p % 10 == 9) continue;  // a tenth unpriced
      const double usd = 0.05 + (p * 7919 % 20000) / 100.0;
      price.bind_all(printing_id(p), usd, usd * 2.2, usd * 0.9, usd * 0.02).run();
      price.reset();
    }
    auto owned = conn.prepare(
        "INSERT INTO collection_items (scryfall_id, quantity, condition, foil, added_at) "
        "VALUES (?1, ?2, ?3, ?4, '2026-01-01T00:00:00+00:00')");
    const char* const conditions[] = {"NM", "NM", "NM", "LP", "MP", "HP", "DMG"};
    std::uniform_int_distribution<int> pick(0, printings - 1);
    std::vector<int> owned_printings;
    for (int r = 0; r < rows; ++r) {
      const int p = pick(rng);
      owned_printings.push_back(p);
      owned.bind_all(printing_id(p), 1 + r % 4, std::string(conditions[r % 7]), r % 9 == 0).run();
      owned.reset();
    }
    auto wished = conn.prepare(
        "INSERT INTO wishlist_items (scryfall_id, quantity, foil, added_at) VALUES (?1, ?2, ?3, "
        "'2026-01-01T00:00:00+00:00')");
    for (int w = 0; w < 500; ++w) {
      wished.bind_all(printing_id(pick(rng)), 1 + w % 3, w % 5 == 0).run();
      wished.reset();
    }
    auto deck = conn.prepare(
        "INSERT INTO decks (name, format, game, created_at, updated_at) VALUES (?1, 'commander', 'mtg', "
        "'2025-01-01T00:00:00+00:00', ?2)");
    for (int d = 0; d < 40; ++d) {
      deck.bind_all("Deck " + std::to_string(d), "2025-06-" + std::to_string(10 + d % 19) + "T00:00:00+00:00").run();
      deck.reset();
    }
    std::sort(owned_printings.begin(), owned_printings.end());
    owned_printings.erase(std::unique(owned_printings.begin(), owned_printings.end()), owned_printings.end());
    auto history = conn.prepare(
        "INSERT INTO price_history (scryfall_id, usd, usd_foil, eur, tix, captured_at, source) "
        "VALUES (?1, ?2, ?3, ?4, NULL, ?5, 'scryfall')");
    for (int day = 0; day < days; ++day) {
      const auto t = std::chrono::sys_days(std::chrono::year(2025) / 1 / 1) + std::chrono::days(day);
      const std::chrono::year_month_day ymd(t);
      char stamp[40];
      std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT06:00:00.123+00:00", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
      for (int p : owned_printings) {
        const double usd = (0.05 + (p * 7919 % 20000) / 100.0) * (1.0 + 0.002 * ((day * 31 + p) % 50 - 25));
        history.bind_all(printing_id(p), usd, usd * 2.2, usd * 0.9, std::string(stamp)).run();
        history.reset();
      }
    }
  }
  tx.commit();
  conn.exec("PRAGMA optimize; PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = bench::int_arg(argc, argv, "--rows", 20000);
  const int days = bench::int_arg(argc, argv, "--days", 365);
  const int printings = bench::int_arg(argc, argv, "--printings", 100000);
  const int runs = bench::int_arg(argc, argv, "--runs", 200);

  const char* given = text_arg(argc, argv, "--db");
  const char* dump = text_arg(argc, argv, "--dump");
  const char* only = text_arg(argc, argv, "--only");
  const fs::path dir = given ? fs::path(given).parent_path()
                             : fs::temp_directory_path() / ("dashboard_bench_" + std::to_string(getpid()));
  const fs::path db_file = given ? fs::path(given) : dir / "corvalunde.db";
  fs::create_directories(dir / "image_cache");
  int rc = 0;
  try {
    const auto start = Clock::now();
    if (!given) build(db_file, printings, rows, days);
    cv::db::Connection conn = cv::db::open_connection(db_file);
    cv::db::ensure_own_indexes(conn);  // as start-up does
    cv::AppState state(dir, std::move(conn), dir / "image_cache");
    int64_t printing_count = 0, row_count = 0, history = 0;
    {
      // One guard: two in one expression would wait for each other.
      auto db = state.db.lock();
      printing_count = db->query_int("SELECT COUNT(*) FROM card_printings").value_or(0);
      row_count = db->query_int("SELECT COUNT(*) FROM collection_items").value_or(0);
      history = db->query_int("SELECT COUNT(*) FROM price_history").value_or(0);
    }
    std::printf("database: %lld printings, %lld collection rows, %lld history rows, ready in %.1f s\n",
                static_cast<long long>(printing_count), static_cast<long long>(row_count),
                static_cast<long long>(history), seconds_since(start));
    std::fflush(stdout);

    cv::Dispatcher dispatcher;
    cv::register_all_commands(dispatcher);
    cv::AppContext ctx;
    ctx.state = &state;
    // The dashboard and the statistics pages answer again from memory while
    // nothing was written, so each is timed again after writes: by another
    // connection to a table none of them reads (`app_settings`, as a setting
    // saved elsewhere), and for the dashboard also a collection edit through
    // the command the collection page sends (its catalogue side stays in
    // memory), a price write by another connection (as a price refresh: the
    // catalogue side is read again) and a history write (which the dashboard
    // does not read). Each series puts back what it changed, so later
    // answers (and --dump) are those of the file as it was built.
    cv::db::Connection writer = cv::db::open_connection(db_file);
    cv::db::Statement setting_write = writer.prepare(
        "INSERT OR REPLACE INTO app_settings (key, value) VALUES ('dashboard_bench_write', ?1)");
    // A priced owned printing and the first history point, each written a
    // cent higher and back on alternate runs (SQLite skips a write that
    // leaves the row's bytes as they are, so rewriting one value is none).
    cv::db::Statement price_write = writer.prepare("UPDATE prices SET usd = ?1 WHERE scryfall_id = ?2");
    cv::db::Statement history_write = writer.prepare("UPDATE price_history SET usd = ?1 WHERE rowid = ?2");
    std::string priced_id;
    double priced_usd = 0, history_usd = 0;
    int64_t history_rowid = 0, edited_id = 0, edited_quantity = 0;
    {
      auto db = state.db.lock();
      cv::db::Statement priced = db->prepare(
          "SELECT ci.scryfall_id, pp.usd FROM collection_items ci JOIN prices pp ON pp.scryfall_id = ci.scryfall_id "
          "WHERE pp.usd IS NOT NULL ORDER BY ci.id LIMIT 1");
      if (priced.step()) {
        priced_id = std::string(priced.get_text_view(0));
        priced_usd = priced.get_double(1);
      }
      cv::db::Statement point = db->prepare("SELECT rowid, usd FROM price_history ORDER BY rowid LIMIT 1");
      if (point.step()) {
        history_rowid = point.get_int(0);
        history_usd = point.get_double(1);
      }
      cv::db::Statement first = db->prepare("SELECT id, quantity FROM collection_items ORDER BY id LIMIT 1");
      if (first.step()) {
        edited_id = first.get_int(0);
        edited_quantity = first.get_int(1);
      }
    }
    const auto write_price = [&](double usd) {
      price_write.bind_all(usd, priced_id).run();
      price_write.reset();
    };
    const auto write_history = [&](double usd) {
      history_write.bind_all(usd, history_rowid).run();
      history_write.reset();
    };
    const auto call = [&](const char* command, const std::string& args) {
      cv::Payload payload;
      payload.value = cv::json::Value::parse(args);
      std::promise<cv::Answer> answer;
      dispatcher.dispatch(ctx, command, std::move(payload), [&](cv::Answer a) { answer.set_value(std::move(a)); });
      cv::Answer a = answer.get_future().get();
      if (!a.ok) throw std::runtime_error(std::string(command) + ": " + a.json);
      return a;
    };
    const auto set_quantity = [&](int64_t quantity) {
      call("update_collection_item", R"({"item":{"id":)" + std::to_string(edited_id) +
                                         R"(,"quantity":)" + std::to_string(quantity) + "}}");
    };
    enum class Write { none, setting, collection_edit, price, history };
    const char* const write_names[] = {"", " after a write", " after a collection edit", " after a price write",
                                       " after a history write"};
    struct Case {
      const char* command;
      const char* args;
      int runs;
      Write write = Write::none;
    };
    const Case cases[] = {
        {"dashboard_summary", "{}", runs},
        {"dashboard_summary", "{}", runs, Write::setting},
        {"dashboard_summary", "{}", runs, Write::collection_edit},
        {"dashboard_summary", "{}", runs / 4, Write::price},
        {"dashboard_summary", "{}", runs, Write::history},
        {"collection_insights", "{}", runs / 4},
        {"collection_insights", "{}", runs / 4, Write::setting},
        {"set_completion", "{}", runs / 4},
        {"set_completion", "{}", runs / 4, Write::setting},
        {"top_movers", "{}", runs / 10},
        {"top_movers", "{}", runs / 10, Write::setting},
        {"price_coverage", "{}", 5},
        {"portfolio_value_history", "{}", 3},
    };
    if (dump) fs::create_directories(dump);
    std::printf("%-40s %5s %10s %10s %10s %12s %12s %8s\n", "command", "runs", "p50 ms", "p95 ms", "max ms",
                "cpu p50 ms", "cpu p95 ms", "bytes");
    for (const Case& c : cases) {
      if (only && std::strcmp(only, c.command) != 0) continue;
      std::vector<double> ms, cpu;
      std::string json;
      for (int i = 0; i < std::max(c.runs, 1); ++i) {
        switch (c.write) {
          case Write::none: break;
          case Write::setting: setting_write.bind(1, i).run(); setting_write.reset(); break;
          case Write::collection_edit: set_quantity(edited_quantity + (i % 2 == 0 ? 1 : 0)); break;
          case Write::price: write_price(priced_usd + (i % 2 == 0 ? 0.01 : 0)); break;
          case Write::history: write_history(history_usd + (i % 2 == 0 ? 0.01 : 0)); break;
        }
        const double cpu0 = bench::thread_cpu_ms();
        const auto t0 = Clock::now();
        cv::Answer a = call(c.command, c.args);
        ms.push_back(seconds_since(t0) * 1000);
        cpu.push_back(bench::thread_cpu_ms() - cpu0);
        json = std::move(a.json);
      }
      if (c.write == Write::collection_edit) set_quantity(edited_quantity);
      if (c.write == Write::price) write_price(priced_usd);
      if (c.write == Write::history) write_history(history_usd);
      std::sort(ms.begin(), ms.end());
      std::sort(cpu.begin(), cpu.end());
      const auto at = [](const std::vector<double>& v, double q) {
        return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
      };
      const std::string name = std::string(c.command) + write_names[static_cast<int>(c.write)];
      std::printf("%-40s %5zu %10.2f %10.2f %10.2f %12.2f %12.2f %8zu\n", name.c_str(), ms.size(), at(ms, 0.5),
                  at(ms, 0.95), ms.back(), at(cpu, 0.5), at(cpu, 0.95), json.size());
      std::fflush(stdout);
      if (dump && c.write == Write::none)
        std::ofstream(fs::path(dump) / (std::string(c.command) + ".json"), std::ios::binary) << json;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dashboard_bench: %s\n", e.what());
    rc = 1;
  }
  if (!given) fs::remove_all(dir);
  return rc;
}
