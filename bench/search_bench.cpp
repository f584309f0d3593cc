// Card search latency on a full-size catalogue.
//
// Builds a Magic catalogue of at least 100,000 printings in the shape the
// Scryfall import writes (names, type lines, rules text, colours and
// legalities drawn from the real card objects in the shared data folder and
// varied, with fresh ids), then times `search_cards` through the dispatcher
// for a fixed set of queries and prints p50 and p95 per query.
//
//   search_bench [--printings N] [--runs N] [--db PATH] [--keep] [--pragma SQL]
//
// With --db the catalogue is built at PATH (or reused when PATH exists).
// --pragma runs SQL on the connection before timing, to weigh connection
// settings such as "PRAGMA mmap_size = 268435456".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "commands/cards/search_commands.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/migrations/steps.h"
#include "db/own_indexes.h"
#include "db/row_batch.h"
#include "services/pricing/price_fallback.h"

#ifndef CORVALUNDE_SHARED_DATA
#define CORVALUNDE_SHARED_DATA "../shared/data"
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Template {
  std::string name;
  std::string mana_cost, type_line, oracle_text, colors, color_identity, keywords, legalities;
  std::optional<std::string> power, toughness, loyalty;
  double cmc = 0;
  std::string rarity;
};

std::string text_of(const json& card, const char* key) {
  auto it = card.find(key);
  if (it != card.end() && it->is_string()) return it->get<std::string>();
  // Multi-faced cards keep their texts on the faces.
  auto faces = card.find("card_faces");
  if (faces == card.end() || !faces->is_array()) return {};
  std::string out;
  for (const auto& f : *faces) {
    auto fit = f.find(key);
    if (fit == f.end() || !fit->is_string()) continue;
    if (!out.empty()) out += key == std::string("oracle_text") ? "\n//\n" : " // ";
    out += fit->get<std::string>();
  }
  return out;
}

std::optional<std::string> opt_text(const json& card, const char* key) {
  std::string s = text_of(card, key);
  if (s.empty()) return std::nullopt;
  return s;
}

std::vector<Template> load_templates() {
  std::vector<Template> out;
  std::set<std::string> seen;
  for (const char* file : {"cards_all_layouts.json", "default_cards_sample.json"}) {
    std::ifstream in(fs::path(CORVALUNDE_SHARED_DATA) / "scryfall" / file);
    if (!in) continue;
    json cards = json::parse(in);
    for (const auto& c : cards) {
      Template t;
      t.name = text_of(c, "name");
      if (t.name.empty() || !seen.insert(t.name).second) continue;
      t.mana_cost = text_of(c, "mana_cost");
      t.type_line = text_of(c, "type_line");
      t.oracle_text = text_of(c, "oracle_text");
      t.colors = c.contains("colors") ? c["colors"].dump() : "[]";
      t.color_identity = c.contains("color_identity") ? c["color_identity"].dump() : "[]";
      t.keywords = c.contains("keywords") ? c["keywords"].dump() : "[]";
      t.legalities = c.contains("legalities") ? c["legalities"].dump() : "{}";
      t.power = opt_text(c, "power");
      t.toughness = opt_text(c, "toughness");
      t.loyalty = opt_text(c, "loyalty");
      t.cmc = c.value("cmc", 0.0);
      t.rarity = c.value("rarity", std::string("common"));
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> w;
  std::istringstream is(s);
  std::string x;
  while (is >> x)
    if (x != "//") w.push_back(x);
  return w;
}

std::string fresh_id(std::mt19937_64& rng) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
    s += hex[rng() & 15];
  }
  return s;
}

struct Counts {
  int64_t cards = 0, printings = 0;
};

Counts build_catalogue(cv::db::Connection& conn, int64_t target_printings) {
  std::vector<Template> tpl = load_templates();
  if (tpl.empty()) {
    std::fprintf(stderr, "no Scryfall card objects under %s\n", CORVALUNDE_SHARED_DATA);
    std::exit(1);
  }
  std::vector<std::string> words;
  for (const auto& t : tpl)
    for (auto& w : split_words(t.name)) words.push_back(w);
  // Subtypes from the real type lines give the generated lines variety.
  std::vector<std::string> subtypes;
  for (const auto& t : tpl) {
    auto dash = t.type_line.find("— ");
    if (dash == std::string::npos) continue;
    for (auto& w : split_words(t.type_line.substr(dash + 4))) subtypes.push_back(w);
  }

  std::mt19937_64 rng(20240517);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };

  // Sets: codes, names and release dates over thirty years.
  struct Set {
    std::string code, name, released;
  };
  std::vector<Set> sets;
  for (int i = 0; i < 700; ++i) {
    char code[8], date[16];
    std::snprintf(code, sizeof code, "s%03d", i);
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1993 + i * 31 / 700, 1 + i % 12, 1 + i % 28);
    sets.push_back({code, "Set " + std::to_string(i) + " " + words[pick(words.size())], date});
  }
  static const char* kRarities[] = {"common", "common", "common", "uncommon", "uncommon", "rare", "mythic"};

  // A large cache keeps the bulk write from spilling pages mid-transaction.
  conn.exec("PRAGMA cache_size = -262144");
  cv::db::Transaction tx(conn);
  auto ins_card = conn.prepare(
      "INSERT INTO cards (oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, "
      "keywords, legalities, power, toughness, loyalty, game, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 'mtg', '2024-01-01T00:00:00Z')");
  // Printings, prices and the user's rows go in by batches (db/row_batch.h),
  // as the import writes them: row by row, the name index alone took an hour
  // for 400,000 printings.
  auto ins_print = conn.prepare(
      "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, "
      "lang, image_small, image_normal, released_at, finishes, game, updated_at) "
      "SELECT c0, c1, c2, c3, c4, c5, c6, 'en', c7, c8, c9, c10, 'mtg', '2024-01-01T00:00:00Z' FROM cv_rows(?1)");
  auto ins_price = conn.prepare(
      "INSERT INTO prices (scryfall_id, usd, usd_foil, eur, eur_foil, tix, captured_at) "
      "SELECT c0, c1, c2, c3, c4, c5, '2024-01-01T00:00:00Z' FROM cv_rows(?1)");
  auto ins_owned = conn.prepare(
      "INSERT INTO collection_items (scryfall_id, quantity, added_at) SELECT c0, 1, 'x' FROM cv_rows(?1)");
  auto ins_wanted = conn.prepare(
      "INSERT INTO wishlist_items (scryfall_id, quantity, added_at) SELECT c0, 1, 'x' FROM cv_rows(?1)");
  cv::db::RowBatch printings(11), prices(6), owned(1), wanted(1);
  auto flush = [&] {
    for (auto [st, rows] : {std::pair{&ins_print, &printings}, {&ins_price, &prices}, {&ins_owned, &owned},
                            {&ins_wanted, &wanted}}) {
      st->reset();
      st->bind(1, *rows);
      st->run();
      rows->clear();
    }
  };

  std::unordered_set<std::string> names;
  Counts n;
  size_t real = 0;
  std::uniform_real_distribution<double> price(0.05, 40.0);
  while (n.printings < target_printings) {
    const Template& t = tpl[pick(tpl.size())];
    std::string name;
    if (real < tpl.size()) {
      name = tpl[real++].name;  // every real name exists verbatim
    } else {
      // A real name with one or two words swapped, or two names' halves joined.
      auto w = split_words(t.name);
      if (w.empty()) continue;
      int mode = static_cast<int>(pick(3));
      if (mode == 0) {
        w[pick(w.size())] = words[pick(words.size())];
      } else if (mode == 1) {
        w[pick(w.size())] = words[pick(words.size())];
        w.push_back(words[pick(words.size())]);
      } else {
        auto o = split_words(tpl[pick(tpl.size())].name);
        w.resize((w.size() + 1) / 2);
        w.insert(w.end(), o.begin() + static_cast<long>(o.size() / 2), o.end());
      }
      for (size_t i = 0; i < w.size(); ++i) name += (i ? " " : "") + w[i];
    }
    if (!names.insert(name).second) continue;

    std::string oracle = fresh_id(rng);
    std::string type_line = t.type_line;
    auto dash = type_line.find("— ");
    if (dash != std::string::npos && !subtypes.empty())
      type_line = type_line.substr(0, dash + 4) + subtypes[pick(subtypes.size())];
    double cmc = std::max(0.0, t.cmc + static_cast<double>(static_cast<int>(pick(3)) - 1));
    ins_card.reset();
    ins_card.bind_all(oracle, name, t.mana_cost, cmc, type_line, t.oracle_text, t.colors, t.color_identity,
                      t.keywords, t.legalities, t.power, t.toughness, t.loyalty);
    ins_card.run();
    ++n.cards;

    // One to six printings, three and a half on average, like the real catalogue.
    int prints = 1 + static_cast<int>(pick(6));
    std::string rarity = pick(4) == 0 ? kRarities[pick(7)] : t.rarity;
    for (int k = 0; k < prints; ++k) {
      const Set& s = sets[pick(sets.size())];
      std::string id = fresh_id(rng);
      std::string img = "https://cards.scryfall.io/small/front/" + id.substr(0, 1) + "/" + id.substr(1, 1) + "/" +
                        id + ".jpg";
      const std::string number = std::to_string(1 + pick(350));
      printings.row().add(id).add(oracle).add(name).add(s.code).add(s.name).add(number).add(rarity).add(img).add(img)
          .add(s.released)
          .add(pick(3) ? std::string("[\"nonfoil\",\"foil\"]") : std::string("[\"nonfoil\"]"));
      ++n.printings;
      if (pick(100) < 85) {
        double usd = price(rng);
        prices.row().add(id).add(usd).add(usd * 2.1).add(usd * 0.9).add(usd * 1.8).add(usd / 10);
      }
      // A collection and a wishlist of realistic size.
      if (n.printings % 40 == 0) owned.row().add(id);
      if (n.printings % 500 == 0) wanted.row().add(id);
    }
    if (printings.size() >= 5000) flush();
  }
  flush();
  conn.exec(cv::db::kRebuildDefaultPrinting);
  cv::pricing::rebuild_oracle_price_fallback(conn);
  tx.commit();
  conn.exec("PRAGMA cache_size = -2000");
  // What the import does after writing the catalogue.
  cv::db::analyze_catalogue(conn);
  cv::db::optimize_database(conn);
  return n;
}

struct Query {
  const char* label;
  std::string args;  // the `query` record
};

}  // namespace

int main(int argc, char** argv) {
  int64_t target = 100000;
  int runs = 60;
  fs::path db_path;
  bool keep = false;
  std::string pragma;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--printings" && i + 1 < argc) target = std::atoll(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--db" && i + 1 < argc) db_path = argv[++i], keep = true;
    else if (a == "--keep") keep = true;
    else if (a == "--pragma" && i + 1 < argc) pragma = argv[++i];
  }
  bool reuse = !db_path.empty() && fs::exists(db_path);
  if (db_path.empty()) db_path = fs::temp_directory_path() / ("cv_search_bench_" + std::to_string(::getpid())) / "corvalunde.db";
  fs::create_directories(db_path.parent_path());

  auto conn = cv::db::open_connection(db_path);
  cv::db::run_migrations(conn);
  // As start-up opens it: with the program's own indexes (and their statistics).
  cv::db::ensure_own_indexes(conn);
  Counts counts;
  auto t0 = std::chrono::steady_clock::now();
  if (!reuse) counts = build_catalogue(conn, target);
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
  cv::AppState state(db_path.parent_path(), std::move(conn), db_path.parent_path() / "cache");
  cv::Dispatcher d;
  cv::commands::register_search_commands(d);
  cv::AppContext ctx;
  ctx.state = &state;

  auto text = [](const std::string& t, const std::string& extra = "") {
    return "{\"text\":" + json(t).dump() + extra + "}";
  };
  const std::vector<Query> queries = {
      {"name, 1 char", text("a")},
      {"name, 2 chars", text("bo")},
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
      {"power", text("pow>=5")},
      {"name, price sort", text("bolt", ",\"sort\":\"price\"")},
      {"all printings of set", "{\"set_code\":\"s042\"}"},
  };

  // Wall time depends on what else the machine runs; the CPU time of the
  // thread that runs the search much less.
  std::printf("%-22s %7s %6s %9s %9s %9s %9s\n", "query", "total", "cards", "p50 ms", "p95 ms", "cpu p50",
              "cpu p95");
  double worst = 0, worst_name = 0;
  for (const auto& q : queries) {
    std::string args = "{\"query\":" + q.args + "}";
    std::vector<double> ms, cpu_ms;
    std::string last;
    for (int i = 0; i < runs + 3; ++i) {
      cv::Payload payload{cv::json::Value::parse(args), false};
      const double cpu_before = bench::thread_cpu_ms();
      auto start = std::chrono::steady_clock::now();
      cv::Answer answer;
      d.dispatch(ctx, "search_cards", std::move(payload), [&](cv::Answer a) { answer = std::move(a); });
      double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const double cpu = bench::thread_cpu_ms() - cpu_before;
      if (!answer.ok) {
        std::fprintf(stderr, "%s failed: %s\n", q.label, answer.json.c_str());
        return 1;
      }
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
    std::printf("%-22s %7lld %6zu %9.2f %9.2f %9.2f %9.2f\n", q.label, r["total"].get<long long>(),
                r["cards"].size(), pct(ms, 0.5), p95, pct(cpu_ms, 0.5), pct(cpu_ms, 0.95));
    worst = std::max(worst, p95);
    if (std::string_view(q.label).rfind("name", 0) == 0) worst_name = std::max(worst_name, p95);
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
