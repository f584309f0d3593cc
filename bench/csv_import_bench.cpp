// Collection CSV import against a full-size catalogue.
//
// Builds a Magic catalogue of 100,000 printings (40,000 cards over 400 sets)
// in a fresh database with the real schema, writes a 30,000-row collection
// CSV in the shape of a ManaBox export (binder, name, set code, number, foil,
// quantity, Scryfall id, price, condition, language), and times
// `import_collection_rows` on it: parsing, printing look-ups and inserts in
// one transaction. Prints rows per second and the peak resident memory.
//
//   csv_import_bench [--rows N] [--printings N] [--unmatched-percent P] [--runs N]
//
// Rows are mixed as collection exports are: half carry a Scryfall id, a
// third name a set and number only, the rest a set or nothing but the name,
// and P percent (default 1) name cards the catalogue does not have. Each run
// imports into the same database, so later runs see a growing collection.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "state/app_state.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "services/collection/csv_format.h"
#include "services/collection/import.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One catalogue printing's id, name, set code and collector number, generated the same way for the
// database and for the CSV, so the two agree.
struct PrintingRow {
  std::string id, name, set, number;
};

const char* const kWords[] = {"Ancient", "Blazing", "Crimson", "Dread",  "Elder",   "Feral",  "Gilded",
                              "Hollow",  "Iron",    "Jade",    "Keen",   "Lunar",   "Mystic", "Noble",
                              "Obsidian", "Primal", "Quiet",   "Radiant", "Silent", "Twin",   "Umbral",
                              "Vast",    "Wild",    "Zealous"};
const char* const kNouns[] = {"Angel", "Behemoth", "Charm",  "Drake",  "Elemental", "Familiar", "Golem",
                              "Hydra", "Invoker",  "Juggernaut", "Knight", "Leviathan", "Monk", "Nomad",
                              "Oracle", "Phoenix", "Queen",  "Ranger", "Sphinx",    "Titan",  "Wurm"};

// Ends each name in the number itself, so names are unique per `i`: i = 7 gives "Hollow Angel, the
// Crimson 7", and every seventh name carries a comma.
std::string card_name(int i) {
  const int w = static_cast<int>(std::size(kWords)), n = static_cast<int>(std::size(kNouns));
  std::string name = std::string(kWords[i % w]) + " " + kNouns[(i / w) % n];
  if (i % 7 == 0) name += ", the " + std::string(kWords[(i / 3) % w]);
  name += " " + std::to_string(i);
  return name;
}

// Printing p belongs to card p % cards and set (p * 7919) % 400, and its id ends in p padded to
// twelve digits, so distinct p give distinct ids. The collector number is p / 400 + 1, with an "a"
// suffix when p is a multiple of 13: p = 26 gives set s294 and number "1a".
PrintingRow printing_row(int p, int cards) {
  const int set = (p * 7919) % 400;
  char set_code[8];
  std::snprintf(set_code, sizeof set_code, "s%03d", set);
  char id[48];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", static_cast<unsigned>(p * 2654435761u), p);
  return {id, card_name(p % cards), set_code, std::to_string(p / 400 + 1) + (p % 13 == 0 ? "a" : "")};
}

// Regenerates the rows write_catalogue wrote, with the same two-fifths card count, so the CSV can
// name printings without reading the database.
std::vector<PrintingRow> catalogue_rows(int printings) {
  std::vector<PrintingRow> rows;
  rows.reserve(static_cast<size_t>(printings));
  for (int p = 0; p < printings; ++p) rows.push_back(printing_row(p, printings * 2 / 5));
  return rows;
}

void write_catalogue(const fs::path& db_path, int printings) {
  cv::db::Connection conn = cv::db::open_connection(db_path);
  cv::db::run_migrations(conn);
  // Asks for a 256 MiB page cache during the bulk write.
  conn.exec("PRAGMA cache_size = -262144");
  const int cards = printings * 2 / 5;
  cv::db::Transaction tx(conn);
  // Cards carry only an oracle id, a name and a fixed type line.
  auto card = conn.prepare("INSERT INTO cards (oracle_id, name, type_line) VALUES (?1, ?2, 'Creature')");
  auto printing = conn.prepare(
      "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, "
      "released_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'common', ?7)");
  for (int c = 0; c < cards; ++c) {
    // Each row binds, runs, then resets, so the statement is ready for the next row.
    card.bind_all("oracle-" + std::to_string(c), card_name(c)).run();
    card.reset();
  }
  // The release date comes from the set index alone, so every printing of a set shares it.
  for (int p = 0; p < printings; ++p) {
    const PrintingRow row = printing_row(p, cards);
    const int set = (p * 7919) % 400;
    char released[16];
    std::snprintf(released, sizeof released, "%04d-%02d-01", 1995 + set % 30, 1 + set % 12);
    printing.bind_all(row.id, "oracle-" + std::to_string(p % cards), row.name, row.set, "Set " + row.set, row.number,
                      std::string(released));
    printing.run();
    printing.reset();
  }
  tx.commit();
  // Truncating the write-ahead log after commit moves the catalogue into the main database file
  // before the child exits.
  conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The catalogue is written by a child process, so that the peak memory this
// process reports is the import's own.
bool build_catalogue_in_child(const fs::path& db_path, int printings) {
  // A failed fork counts as failure. The child leaves through _exit, so it runs none of the exit
  // handlers it inherited from the parent.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    try {
      write_catalogue(db_path, printings);
      _exit(0);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "catalogue: %s\n", e.what());
      _exit(1);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Success requires a normal exit with status 0; a crash or a caught exception both give false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The fixed seed makes the CSV identical for the same arguments.
std::string build_csv(const std::vector<PrintingRow>& catalogue, int rows, int unmatched_percent) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> pick(0, catalogue.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  const char* const conditions[] = {"near_mint", "near_mint", "near_mint", "excellent", "light_played", "good"};
  const char* const languages[] = {"en", "en", "en", "de", "ja"};
  std::string csv =
      "Binder Name,Binder Type,Name,Set code,Set name,Collector number,Foil,Rarity,Quantity,ManaBox ID,Scryfall ID,"
      "Purchase price,Misprint,Altered,Condition,Language,Purchase price currency\n";
  for (int r = 0; r < rows; ++r) {
    const PrintingRow& p = catalogue[pick(rng)];
    // `kind` and the unmatched check are separate draws. With P = 1, about 1% of rows become
    // unknown names with no set or number, and the rest split by kind into 50% with an id, 35%
    // with set and number, 7% with set only, and 8% with the name alone.
    const int kind = percent(rng);
    std::string name = p.name, set = p.set, number = p.number, id;
    if (percent(rng) < unmatched_percent) {
      name = "Unknown Card " + std::to_string(r);
      set.clear();
      number.clear();
    } else if (kind < 50) {
      // Only these rows carry a Scryfall id; their set and number are kept as well.
      id = p.id;
    } else if (kind < 85) {
      // set and number only
    } else if (kind < 92) {
      number.clear();
    } else {
      set.clear();
      number.clear();
    }
    // Names go through csv_escape, since some contain a comma, and the set name column is always
    // quoted because it contains one. Every ninth row is foil, quantities cycle 1-4, and
    // conditions and languages cycle with the row index. The price is r % 500, a point, then r %
    // 100, so r = 123 gives 123.23.
    csv += "Binder " + std::to_string(r % 17) + ",binder," + cv::collection::csv_escape(name) + "," + set +
           ",\"Set, " + set + "\"," + number + "," + (r % 9 == 0 ? "foil" : "normal") + ",common," +
           std::to_string(1 + r % 4) + "," + std::to_string(r) + "," + id + "," + std::to_string(r % 500) + "." +
           std::to_string(r % 100) + ",false,false," + conditions[r % 6] + "," + languages[r % 5] + ",EUR\n";
  }
  return csv;
}

}  // namespace

int main(int argc, char** argv) {
  // Each flag takes the number after it; an absent flag falls back to the default shown.
  const int rows = bench::int_arg(argc, argv, "--rows", 30000);
  const int printings = bench::int_arg(argc, argv, "--printings", 100000);
  const int unmatched_percent = bench::int_arg(argc, argv, "--unmatched-percent", 1);
  const int runs = bench::int_arg(argc, argv, "--runs", 3);

  // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
  char dir_template[] = "/tmp/csv_import_bench.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path data(dir);
  int status = 0;
  try {
    auto start = Clock::now();
    const fs::path db_path = data / "corvalunde.db";
    // The forked child writes the catalogue before this process opens the database.
    if (!build_catalogue_in_child(db_path, printings)) throw std::runtime_error("the catalogue could not be written");
    std::printf("catalogue: %d printings in %.2f s\n", printings, seconds_since(start));
    const std::string csv = build_csv(catalogue_rows(printings), rows, unmatched_percent);
    std::printf("csv: %d rows, %.1f MiB, %d%% unknown cards\n", rows, csv.size() / 1048576.0, unmatched_percent);

    cv::AppState state(data, cv::db::open_connection(db_path), data / "image_cache");
    // Taken after the CSV string exists, so both peak figures include it.
    const double rss_before = bench::peak_rss_mb();
    for (int run = 1; run <= runs; ++run) {
      start = Clock::now();
      // import_collection_rows takes the raw text, so its time includes whatever parsing it does;
      // the separate parse gives a figure to compare against.
      const size_t parsed_rows = cv::collection::parse_collection_csv(csv).rows.size();
      const double parse_s = seconds_since(start);
      start = Clock::now();
      const auto result = cv::collection::import_collection_rows(state, csv);
      const double import_s = seconds_since(start);
      std::printf("run %d: %lld rows, %lld imported, %zu unmatched in %.3f s = %.0f rows/s (parsing alone %.3f s)\n",
                  run, static_cast<long long>(result.total_rows), static_cast<long long>(result.imported),
                  result.unmatched.size(), import_s, result.total_rows / import_s, parse_s);
      // The import must report every row the parser found; a mismatch ends the benchmark with an
      // error.
      if (parsed_rows != static_cast<size_t>(result.total_rows)) throw std::runtime_error("row count");
    }
    std::printf("peak RSS: %.1f MiB (%.1f MiB before the first import)\n", bench::peak_rss_mb(),
                rss_before);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "csv_import_bench: %s\n", e.what());
    status = 1;
  }
  // The scratch folder is removed on success and failure alike, and errors while removing it are
  // ignored.
  std::error_code ec;
  fs::remove_all(data, ec);
  return status;
}
