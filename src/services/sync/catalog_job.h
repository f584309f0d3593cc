#pragma once

// The frame every catalogue import runs in: a job of its own connection,
// progress through `ProgressReporter`, and the same finishing steps (price
// estimates, planner statistics, the last-sync time) for every game.
//
// A new game's importer plugs in with one entry in `find_catalog_importer`;
// `sync_game` then runs it through `run_game_catalog_task`.

#include <functional>
#include <string>
#include <string_view>

#include "base/events.h"
#include "db/sqlite.h"
#include "services/jobs/job_guard.h"
#include "services/sync/catalog_result.h"
#include "services/sync/default_printings.h"
#include "base/progress.h"

namespace cv {
struct AppState;
}

namespace cv::sync {

// Imports one game's catalogue through the job's connection (in autocommit
// mode on entry), sending its own `index`, `import` and `done` events.
// Throws AppError.
using CatalogImporter = std::function<CatalogSyncResult(db::Connection&, const ProgressReporter&)>;

// The importer `sync_game` runs for a game other than "mtg" (Magic has a job
// of its own); null while this build has none for that game.
const CatalogImporter* find_catalog_importer(std::string_view game) noexcept;

// "A card sync ({})", the game key inserted: the job label of every card sync.
std::string card_sync_label(std::string_view game);

// The job body of a non-Magic card sync, on the blocking worker that owns the
// guard: open a connection, import, `fallback` event, price estimates and
// statistics, then the last-sync time under `last_sync_at_<game>`. The guard
// is released when this returns or throws, before the caller answers.
CatalogSyncResult run_game_catalog_task(AppState& state, EventSink* events, const std::string& game, jobs::JobGuard guard,
                                        const CatalogImporter& importer);

// Creates the indexes of our own that a first import left out (see
// import_transaction.h), rebuilds the per-card price fallback in one
// transaction (so readers see the old table or the new one, never an empty
// one), then refreshes the catalogue's statistics and lets SQLite refresh
// the rest. Failures are ignored: the import itself has succeeded (an index
// that failed is logged and created at the next open).
void refresh_price_estimates(db::Connection& conn) noexcept;

// Stores now (RFC 3339, "+00:00") under the game's last-sync key. Throws
// AppError Database.
void write_last_sync(db::Connection& conn, std::string_view game);

}  // namespace cv::sync
