// The Magic catalogue import as a user waits for it: a full-size bulk file
// (see gen_bulk) served from loopback, downloaded, imported into a new
// database and finished, as the sync job does it; then the floor (see
// floor_loop.h) over the same file, and the import's time against it. Each
// run is a child process of its own so that its peak memory is its own.
//
//   import_bench BULK_FILE [--no-floor] [--pauses] [--first-group N] [--keep FILE]
//   import_bench BULK_FILE --refresh [--keep FILE]
//
// --first-group sets how many records a first import commits at once;
// --keep copies the imported database to FILE, for comparing two builds'
// results (sqlite3 FILE .dump).
//
// --refresh times what a user waits for on every later sync: after a first
// import, a whole sync job (first request to "Sync complete.", 50 ms pauses
// between transactions) of the same file, then one of a copy in which every
// 20th card object changed (see write_changed_copy). With --keep it also
// imports that copy into a new database, keeps both databases (FILE and
// FILE.fresh) and compares their catalogues, stamps left out.
//
// Wall times depend on what else the machine runs; CPU times much less.

#include <sched.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/own_indexes.h"
#include "floor_loop.h"
#include "services/jobs/job_guard.h"
#include "services/scryfall/scryfall_sync.h"
#include "state/app_state.h"

namespace {

using bench::Clock;
using bench::seconds;

// Notes when each phase of the job begins.
class PhaseClock : public cv::EventSink {
 public:
  void emit(std::string_view, const std::string& payload) override {
    std::lock_guard lock(mu_);
    ++events;
    auto now = Clock::now();
    if (payload.find(R"("phase":"download")") != std::string::npos && download == Clock::time_point{}) {
      download = now;
    }
    if (payload.find("Importing cards into local database") != std::string::npos) {
      import = now;
      import_cpu = bench::process_cpu_s();
    }
    if (payload.find(R"("phase":"fallback")") != std::string::npos) {
      fallback = now;
      fallback_cpu = bench::process_cpu_s();
    }
    if (payload.find(R"("phase":"done")") != std::string::npos) {
      done = now;
      done_cpu = bench::process_cpu_s();
    }
  }
  std::mutex mu_;
  long events = 0;
  Clock::time_point download, import, fallback, done;
  double import_cpu = 0, fallback_cpu = 0, done_cpu = 0;
};

struct Figures {
  double seconds = 0;      // the import phase (or the floor's loop)
  double cpu_seconds = 0;  // all threads, same span
  long long cards = 0;
  bool ok = false;
};

// The cores this process may run on (fewer under taskset).
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

size_t first_group = 0;  // 0: the program's own
std::string keep;        // where the imported database is copied, if anywhere

int import_run(const std::string& bulk, std::chrono::milliseconds pause, Figures& out) {
  bench::ScratchFolder data("import-bench");
  try {
    cv::db::Connection conn = cv::db::open_connection(data.path() / "corvalunde.db");
    cv::db::run_migrations(conn);
    cv::db::ensure_own_indexes(conn);
    cv::AppState state(data.path(), std::move(conn), data.path() / "image_cache");
    bench::ChildServer server([&](const std::string& base) {
      const auto size = std::filesystem::file_size(bulk);
      return bench::ChildServer::Routes{
          {"/bulk-data", R"({"object":"list","data":[{"object":"bulk_data","type":"default_cards",)"
                         R"("jsonl_download_uri":")" + base + R"(/file","compressed_size":)" + std::to_string(size) +
                             "}]}"},
          {"/file", "@" + bulk}};
    });
    PhaseClock clock;
    cv::scryfall::ScryfallOptions options;
    options.api_base = server.base();
    options.batches.pause = pause;
    if (first_group) options.batches.first_import_batch = first_group;
    const auto start = Clock::now();
    auto counts = cv::scryfall::run_scryfall_sync(state, &clock, "default_cards",
                                                  cv::jobs::begin_job("A card sync (mtg)"), options);
    const auto end = Clock::now();

    const double import_s = seconds(clock.import, clock.fallback);
    out = {import_s, clock.fallback_cpu - clock.import_cpu, counts.printings_upserted, true};
    std::printf(
        "%-14s printings %lld | download %.2f s, import %.2f s (CPU %.2f s), price estimates %.2f s, total %.2f s | "
        "import %.0f cards/s (%.0f per CPU second), whole job %.0f cards/s | peak memory %.1f MB | %ld events\n",
        pause.count() ? "50 ms pauses:" : "no pauses:", static_cast<long long>(counts.printings_upserted),
        seconds(clock.download, clock.import), import_s, out.cpu_seconds, seconds(clock.fallback, clock.done),
        seconds(start, end), counts.printings_upserted / import_s, counts.printings_upserted / out.cpu_seconds,
        counts.printings_upserted / seconds(start, end), bench::peak_rss_mb(), clock.events);
    bench::print_phases(counts.phases);
    if (pause.count() == 0) {
      bench::print_target("import rate without pauses", counts.printings_upserted / import_s, "cards/s", 20000, true);
      // From the first request to "Sync complete.", on gen_bulk's file, whose
      // names, texts, reprints and layouts are as varied as the real one's.
      std::printf("  (the whole job ran on %d cores)\n", usable_cores());
      bench::print_target("whole job on real-looking data", counts.printings_upserted / seconds(start, end),
                          "printings/s", 20000, true);
      bench::print_target("peak memory", bench::peak_rss_mb(), "MB", 200, false);
      if (!keep.empty()) {
        std::filesystem::remove(keep);
        state.db.lock()->prepare("VACUUM INTO ?1").bind_all(keep).run();
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import failed: %s\n", e.what());
    return 1;
  }
}

int floor_run(const std::string& bulk, Figures& out) {
  bench::ScratchFolder data("import-floor");
  try {
    const double cpu = bench::process_cpu_s();
    const FloorResult r = run_floor(bulk, data.path() / "corvalunde.db");
    out = {r.seconds, bench::process_cpu_s() - cpu, r.printings, true};
    std::printf("%-14s printings %lld | load %.2f s (CPU %.2f s) | %.0f cards/s (%.0f per CPU second) | "
                "peak memory %.1f MB\n",
                "floor:", r.printings, r.seconds, out.cpu_seconds, r.printings / r.seconds,
                r.printings / out.cpu_seconds, bench::peak_rss_mb());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "floor failed: %s\n", e.what());
    return 1;
  }
}

// --- refresh ------------------------------------------------------------------------------

// Copies the bulk file (JSON Lines, gzip or plain) to `out` (gzip) with every
// 20th card object changed, the same way on every run: a new price for each,
// and in turn new rules text, a new name (card, printing and name index), new
// legalities, or another set, rarity and release date (default printings).
// Answers how many objects changed.
long write_changed_copy(const std::string& in_path, const std::string& out_path) {
  gzFile in = gzopen(in_path.c_str(), "rb");
  gzFile out = gzopen(out_path.c_str(), "wb1");
  if (!in || !out) {
    std::fprintf(stderr, "cannot copy %s to %s\n", in_path.c_str(), out_path.c_str());
    std::exit(1);
  }
  gzbuffer(in, 1 << 20);
  gzbuffer(out, 1 << 20);
  long objects = 0, changed = 0;
  std::string pending;
  std::vector<char> buf(1 << 20);
  auto line_out = [&](std::string_view line) {
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\r' || body.back() == ',' || body.back() == ' ')) body.remove_suffix(1);
    if (body.empty() || body.front() != '{' || objects++ % 20 != 0) {
      gzwrite(out, line.data(), static_cast<unsigned>(line.size()));
      gzwrite(out, "\n", 1);
      return;
    }
    nlohmann::json card = nlohmann::json::parse(body);
    const long n = changed++;
    nlohmann::json& prices = card["prices"];
    if (!prices.is_object()) prices = nlohmann::json::object();
    const std::string usd = prices.value("usd", nlohmann::json()).is_string() ? prices["usd"].get<std::string>() : "";
    prices["usd"] = std::to_string(std::atof(usd.c_str()) + 1.25).substr(0, 6);
    switch (n % 4) {
      case 0: card["oracle_text"] = card.value("oracle_text", std::string()) + " (Errata " + std::to_string(n) + ".)"; break;
      case 1: card["name"] = card.value("name", std::string()) + " Reprised"; break;
      case 2: card["legalities"]["commander"] = card["legalities"].value("commander", "") == "legal" ? "banned" : "legal"; break;
      case 3:
        card["set"] = "zz" + std::to_string(n % 7);
        card["set_name"] = "Changed Set " + std::to_string(n % 7);
        card["rarity"] = card.value("rarity", "") == "rare" ? "mythic" : "rare";
        card["released_at"] = "2031-0" + std::to_string(1 + n % 9) + "-15";
        break;
    }
    const std::string text = card.dump();
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzwrite(out, "\n", 1);
  };
  for (;;) {
    const int n = gzread(in, buf.data(), static_cast<unsigned>(buf.size()));
    if (n <= 0) break;
    pending.append(buf.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      line_out(std::string_view(pending).substr(start, end - start));
    pending.erase(0, start);
  }
  if (!pending.empty()) line_out(pending);
  gzclose(in);
  gzclose(out);
  return changed;
}

struct JobFigures {
  double wall = 0, cpu = 0, import = 0, estimates = 0;
  long long printings = 0;
};

// One whole sync job of the file the server's `prefix` index names.
JobFigures sync_job(cv::AppState& state, const std::string& base, std::chrono::milliseconds pause,
                    cv::sync::ImportPhases* phases = nullptr) {
  PhaseClock clock;
  cv::scryfall::ScryfallOptions options;
  options.api_base = base;
  options.batches.pause = pause;
  const double cpu = bench::process_cpu_s();
  const auto start = Clock::now();
  auto counts = cv::scryfall::run_scryfall_sync(state, &clock, "default_cards", cv::jobs::begin_job("A card sync (mtg)"),
                                                options);
  if (phases) *phases = counts.phases;
  return {seconds(start, clock.done), clock.done_cpu - cpu, seconds(clock.import, clock.fallback),
          seconds(clock.fallback, clock.done), counts.printings_upserted};
}

void print_job(const char* what, const JobFigures& f) {
  std::printf("%-26s printings %lld | whole job %.2f s (CPU %.2f s): import %.2f s, price estimates %.2f s | "
              "peak memory %.1f MB\n",
              what, f.printings, f.wall, f.cpu, f.import, f.estimates, bench::peak_rss_mb());
}

cv::AppState new_state(const std::filesystem::path& folder) {
  cv::db::Connection conn = cv::db::open_connection(folder / "corvalunde.db");
  cv::db::run_migrations(conn);
  cv::db::ensure_own_indexes(conn);
  return cv::AppState(folder, std::move(conn), folder / "image_cache");
}

// Rows of the catalogue that one database holds and the other does not
// (stamps and history ids left out; of the refreshed database's price
// history, the last sync's points only, since every sync adds its own).
long long catalogue_differences(cv::db::Connection& conn) {
  const char* const tables[] = {
      "SELECT oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, legalities, "
      "layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes FROM %s.cards",
      "SELECT scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, lang, image_small, "
      "image_normal, image_art_crop, released_at, finishes, promo, game FROM %s.card_printings",
      "SELECT code, name, set_type, released_at, card_count, icon_svg_uri, game FROM %s.sets",
      "SELECT scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix FROM %s.prices",
      "SELECT scryfall_id, usd, usd_foil, eur, tix, source FROM %s.price_history "
      "WHERE captured_at = (SELECT MAX(captured_at) FROM %s.price_history)",
      "SELECT oracle_id, scryfall_id FROM %s.default_printing",
      "SELECT oracle_id, usd, usd_foil, eur FROM %s.oracle_price_fallback",
      "SELECT p.scryfall_id, f.folded FROM %s.printing_name_fts f JOIN %s.card_printings p ON p.rowid = f.rowid",
  };
  long long differ = 0;
  for (const char* form : tables) {
    auto in = [&](const char* schema) {
      std::string sql = form;
      for (size_t at; (at = sql.find("%s")) != std::string::npos;) sql.replace(at, 2, schema);
      return sql;
    };
    for (const auto& [a, b] : {std::pair{"main", "fresh"}, std::pair{"fresh", "main"}}) {
      const std::string sql = "SELECT COUNT(*) FROM (" + in(a) + " EXCEPT " + in(b) + ")";
      const long long n = conn.query_int(sql).value_or(0);
      if (n) std::printf("  %lld rows only in %s: %s\n", n, a, in(a).c_str());
      differ += n;
    }
  }
  return differ;
}

int refresh_run(const std::string& bulk, Figures& out) {
  bench::ScratchFolder data("refresh-bench");
  try {
    const std::string changed = (data.path() / "changed.jsonl.gz").string();
    const auto start = Clock::now();
    const long changed_objects = write_changed_copy(bulk, changed);
    std::printf("changed copy: %ld objects changed, written in %.2f s\n", changed_objects, seconds(start, Clock::now()));

    const std::filesystem::path folder = data.path() / "app";
    std::filesystem::create_directories(folder);
    cv::AppState state = new_state(folder);
    bench::ChildServer server([&](const std::string& base) {
      auto index = [&](const std::string& file) {
        return R"({"object":"list","data":[{"object":"bulk_data","type":"default_cards","jsonl_download_uri":")" +
               base + file + R"(","compressed_size":0}]})";
      };
      return bench::ChildServer::Routes{{"/same/bulk-data", index("/same.jsonl.gz")},
                                        {"/changed/bulk-data", index("/changed.jsonl.gz")},
                                        {"/same.jsonl.gz", "@" + bulk},
                                        {"/changed.jsonl.gz", "@" + changed}};
    });
    const std::string same_base = server.base() + "/same", changed_base = server.base() + "/changed";

    print_job("first import:", sync_job(state, same_base, std::chrono::milliseconds(50)));
    cv::sync::ImportPhases phases;
    const JobFigures same = sync_job(state, same_base, std::chrono::milliseconds(50), &phases);
    print_job("refresh, same file:", same);
    bench::print_phases(phases);
    const JobFigures changes = sync_job(state, changed_base, std::chrono::milliseconds(50), &phases);
    print_job("refresh, 5 % changed:", changes);
    bench::print_phases(phases);
    out = {same.wall, same.cpu, same.printings, true};
    bench::print_target("refresh of an unchanged file", same.wall, "s", 8, false);
    bench::print_target("refresh with 5 % changed", changes.wall, "s", 10, false);

    if (!keep.empty()) {
      const std::filesystem::path fresh_folder = data.path() / "fresh";
      std::filesystem::create_directories(fresh_folder);
      {
        cv::AppState fresh = new_state(fresh_folder);
        print_job("fresh import, changed:", sync_job(fresh, changed_base, std::chrono::milliseconds(0)));
        std::filesystem::remove(keep + ".fresh");
        fresh.db.lock()->prepare("VACUUM INTO ?1").bind_all(keep + ".fresh").run();
      }
      std::filesystem::remove(keep);
      auto conn = state.db.lock();
      conn->prepare("VACUUM INTO ?1").bind_all(keep).run();
      conn->prepare("ATTACH ?1 AS fresh").bind_all(keep + ".fresh").run();
      const long long differ = catalogue_differences(*conn);
      conn->exec("DETACH fresh");
      std::printf("catalogue after the refreshes against a fresh import of the changed file: %s\n",
                  differ ? "DIFFERENT" : "equal");
      if (differ) return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "refresh failed: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: import_bench BULK_FILE [--no-floor] [--pauses] [--first-group N] [--keep FILE]\n"
                 "       import_bench BULK_FILE --refresh [--keep FILE]   (make BULK_FILE with gen_bulk)\n");
    return 2;
  }
  const std::string bulk = argv[1];
  bool floor = true, pauses = false, refresh = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--refresh") == 0) refresh = true;
    if (std::strcmp(argv[i], "--no-floor") == 0) floor = false;
    if (std::strcmp(argv[i], "--pauses") == 0) pauses = true;
    if (std::strcmp(argv[i], "--first-group") == 0 && i + 1 < argc) first_group = std::strtoull(argv[++i], nullptr, 10);
    if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) keep = argv[++i];
  }
  if (refresh) {
    Figures* figures = nullptr;
    return bench::run_in_child<Figures>(figures, [&](Figures& f) { return refresh_run(bulk, f); });
  }
  int failed = 0;
  Figures* import = nullptr;
  failed |= bench::run_in_child<Figures>(import, [&](Figures& f) { return import_run(bulk, std::chrono::milliseconds(0), f); });
  if (pauses) {
    Figures* paused = nullptr;
    failed |= bench::run_in_child<Figures>(paused, [&](Figures& f) { return import_run(bulk, std::chrono::milliseconds(50), f); });
  }
  if (floor) {
    Figures* floor_figures = nullptr;
    failed |= bench::run_in_child<Figures>(floor_figures, [&](Figures& f) { return floor_run(bulk, f); });
    if (import->ok && floor_figures->ok) {
      std::printf("import against the floor: %.2f× its time, %.2f× its CPU time\n",
                  import->seconds / floor_figures->seconds, import->cpu_seconds / floor_figures->cpu_seconds);
      bench::print_target("import time against the floor's (aim)", import->seconds / floor_figures->seconds, "×",
                          1.5, false);
    }
  }
  return failed;
}
