// The Magic catalogue import as a user waits for it: a full-size bulk file
// (see gen_bulk) served from loopback, downloaded, imported into a new
// database and finished, as the sync job does it; then the floor (see
// floor_loop.h) over the same file, and the import's time against it. Each
// run is a child process of its own so that its peak memory is its own.
//
//   import_bench BULK_FILE [--no-floor] [--pauses] [--first-group N] [--keep FILE]
//
// --first-group sets how many records a first import commits at once;
// --keep copies the imported database to FILE, for comparing two builds'
// results (sqlite3 FILE .dump).
//
// Wall times depend on what else the machine runs; CPU times much less.

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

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
    if (payload.find(R"("phase":"done")") != std::string::npos) done = now;
  }
  std::mutex mu_;
  long events = 0;
  Clock::time_point download, import, fallback, done;
  double import_cpu = 0, fallback_cpu = 0;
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
        state.db.lock()->exec("VACUUM INTO '" + keep + "'");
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: import_bench BULK_FILE [--no-floor] [--pauses] [--first-group N] [--keep FILE]   (make one with gen_bulk)\n");
    return 2;
  }
  const std::string bulk = argv[1];
  bool floor = true, pauses = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-floor") == 0) floor = false;
    if (std::strcmp(argv[i], "--pauses") == 0) pauses = true;
    if (std::strcmp(argv[i], "--first-group") == 0 && i + 1 < argc) first_group = std::strtoull(argv[++i], nullptr, 10);
    if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) keep = argv[++i];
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
