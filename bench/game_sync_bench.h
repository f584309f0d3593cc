#pragma once

// The catalogue job of one game (Yu-Gi-Oh!, Pokémon, Lorcana) as a user
// waits for it, twice: into a new database, then the same list again into
// the filled one. Each run is a child process of its own, so its peak memory
// is its own; the server (bench_support.h) holds the bodies in another one.

#include <cstdio>
#include <functional>
#include <mutex>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/own_indexes.h"
#include "services/jobs/job_guard.h"
#include "services/sync/catalog_job.h"
#include "state/app_state.h"

namespace bench {

// When the list has arrived (or, for an import that has no such moment,
// when the importer started) and when it is done.
class PhaseClock : public cv::EventSink {
 public:
  explicit PhaseClock(const char* start_phase) : start_(std::string(R"("phase":")") + start_phase + "\"") {}
  void emit(std::string_view, const std::string& payload) override {
    std::lock_guard lock(mu_);
    ++events;
    const auto now = Clock::now();
    if (payload.find(start_) != std::string::npos && arrived == Clock::time_point{}) arrived = now;
    if (payload.find(R"("phase":"done")") != std::string::npos) done = now;
  }
  std::mutex mu_;
  long events = 0;
  Clock::time_point arrived, done;

 private:
  std::string start_;
};

struct GameSyncOptions {
  // The event whose first arrival starts the import's clock: "import" where
  // the importer sends one once its list is in, "index" where its requests
  // are part of the import (Pokémon's card files).
  const char* clock_from = "import";
  // When set, the database after each run is copied to KEEP-new.db and
  // KEEP-again.db, for comparing two builds' rows.
  std::string keep;
};

// Reads `--keep PREFIX` from the command line.
inline std::string keep_arg(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--keep") return argv[i + 1];
  return {};
}

// `importer` is the game's importer, pointed at the server. The rate counted
// is printings (rows of `card_printings`) per second, the unit of the Magic
// import's figures.
inline int bench_game_sync(const std::string& game, const cv::sync::CatalogImporter& importer,
                           const GameSyncOptions& options = {}) {
  struct NoFigures {};
  int failed = 0;
  for (int runs : {1, 2}) {
    NoFigures* none = nullptr;
    failed |= run_in_child<NoFigures>(none, [&](NoFigures&) {
      ScratchFolder data((game + "-bench").c_str());
      try {
        cv::db::Connection conn = cv::db::open_connection(data.path() / "corvalunde.db");
        cv::db::run_migrations(conn);
        cv::db::ensure_own_indexes(conn);
        cv::AppState state(data.path(), std::move(conn), data.path() / "image_cache");
        for (int i = 1; i <= runs; ++i) {
          PhaseClock clock(options.clock_from);
          const double cpu = process_cpu_s();
          const double thread_cpu = thread_cpu_ms();
          const auto start = Clock::now();
          const auto counts = cv::sync::run_game_catalog_task(state, &clock, game,
                                                              cv::jobs::begin_job(cv::sync::card_sync_label(game)),
                                                              importer);
          const auto end = Clock::now();
          if (i < runs) continue;
          const double whole = seconds(start, end);
          const double import_s = seconds(clock.arrived, clock.done);
          const double job_cpu = process_cpu_s() - cpu;
          const auto printings = static_cast<double>(counts.printings_upserted);
          std::printf(
              "%-18s cards %lld, printings %lld | list in %.2f s, import %.2f s, whole job %.2f s (process CPU "
              "%.2f s, calling thread CPU %.2f s) | import %.0f printings/s (%.0f cards/s), whole job %.0f "
              "printings/s, %.0f per process CPU second | peak memory %.1f MB | %ld events\n",
              runs == 1 ? "into a new database:" : "same list again:", static_cast<long long>(counts.cards_upserted),
              static_cast<long long>(counts.printings_upserted), seconds(start, clock.arrived), import_s, whole,
              job_cpu, (thread_cpu_ms() - thread_cpu) / 1000, printings / import_s, counts.cards_upserted / import_s,
              printings / whole, printings / job_cpu, peak_rss_mb(), clock.events);
          print_phases(counts.phases);
          print_target("import rate (printings per second)", printings / import_s, "printings/s", 20000, true);
          print_target("peak memory", peak_rss_mb(), "MB", 200, false);
          if (!options.keep.empty()) {
            const std::string to = options.keep + (runs == 1 ? "-new.db" : "-again.db");
            std::filesystem::remove(to);
            state.db.lock()->exec("VACUUM INTO '" + to + "'");
          }
        }
        return 0;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s import failed: %s\n", game.c_str(), e.what());
        return 1;
      }
    });
  }
  return failed;
}

}  // namespace bench
