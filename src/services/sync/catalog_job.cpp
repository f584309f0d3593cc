#include "services/sync/catalog_job.h"

#include "services/sync/log_copy.h"

#include "state/app_state.h"
#include "db/connection.h"
#include "db/own_indexes.h"
#include "db/table_writes.h"
#include "db/migrations/steps.h"
#include "services/cards/stamp.h"
#include "services/games/games.h"
#include "services/lorcast/lorcast_import.h"
#include "services/pokemon/pokemon_import.h"
#include "services/pricing/price_fallback.h"
#include "services/settings/settings_store.h"
#include "services/ygoprodeck/ygoprodeck_import.h"

namespace cv::sync {

const CatalogImporter* find_catalog_importer(std::string_view game) noexcept {
  // Yu-Gi-Oh!, Pokémon and Lorcana join here, one entry each, with their importers.
  if (game == "yugioh") {
    static const CatalogImporter yugioh = [](db::Connection& conn, const ProgressReporter& report) {
      return ygoprodeck::import_ygoprodeck(conn, report);
    };
    return &yugioh;
  }
  if (game == "pokemon") {
    static const CatalogImporter pokemon_importer = [](db::Connection& conn, const ProgressReporter& report) {
      return pokemon::import_pokemon(conn, report);
    };
    return &pokemon_importer;
  }
  if (game == "lorcana") {
    static const CatalogImporter lorcana_importer = [](db::Connection& conn, const ProgressReporter& report) {
      return lorcast::import_lorcast(conn, report);
    };
    return &lorcana_importer;
  }
  return nullptr;
}

std::string card_sync_label(std::string_view game) { return "A card sync (" + std::string(game) + ")"; }

void refresh_price_estimates(db::Connection& conn) noexcept {
  // On this connection, whose cache still holds much of what the import
  // wrote, and before the statistics below, which then take them in. (On
  // the log copy's connection they read every table back from the log, or
  // from the mapped file after the copy: 0.6-1.8 s longer jobs.)
  db::build_missing_own_indexes(conn);
  try {
    db::Transaction tx(conn, db::Transaction::Mode::Immediate);
    pricing::update_oracle_price_fallback(conn);
    tx.commit();
  } catch (...) {
    // The old estimates stay; the next sync tries again.
  }
  db::analyze_catalogue(conn);
  db::optimize_database(conn);
}

void write_last_sync(db::Connection& conn, std::string_view game) {
  settings::upsert_setting(conn, games::last_sync_key(game), cards::rfc3339_now());
}

CatalogSyncResult run_game_catalog_task(AppState& state, EventSink* events, const std::string& game, jobs::JobGuard guard,
                                        const CatalogImporter& importer) {
  // Parameters may outlive the call until the caller's full expression ends;
  // a local frees the slot as soon as this body is over.
  jobs::JobGuard held = std::move(guard);
  const ProgressReporter report(events);
  db::Connection conn = db::open_connection(state.database_path());
  // The job's own connection writes many pages: they stay in a larger page
  // cache, and the log is copied back every 80 MB rather than every 4 MB.
  const db::ScopedCacheSize cache(conn, 64 * 1024);
  db::set_wal_autocheckpoint(conn, 20000);
  // And it reads through that cache rather than a map of the file: a sync
  // into a filled catalogue reads most of it, and every mapped page it
  // touched stayed in the process's memory (a Yu-Gi-Oh! sync's peak went
  // from 98 to 179 MB), growing with the catalogue.
  conn.exec("PRAGMA mmap_size = 0");
  CatalogSyncResult counts = importer(conn, report);
  LogCopy log_copy(state.database_path());
  report(phase::kFallback, 0, 1, kFallbackMessage);
  refresh_price_estimates(conn);
  write_last_sync(conn, game);
  log_copy.wait();
  counts.phases.log_copy = log_copy.seconds();
  return counts;
}

}  // namespace cv::sync
