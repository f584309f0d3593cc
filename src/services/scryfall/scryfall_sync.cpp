#include "services/scryfall/scryfall_sync.h"

#include <optional>

#include "state/app_state.h"
#include "db/connection.h"
#include "services/scryfall/bulk_import.h"
#include "services/sync/catalog_job.h"
#include "services/sync/log_copy.h"
#include "services/sync/work_files.h"
#include "base/progress.h"

namespace cv::scryfall {

sync::CatalogSyncResult run_scryfall_sync(AppState& state, EventSink* events, const std::string& dataset, jobs::JobGuard guard,
                                          const ScryfallOptions& options) {
  jobs::JobGuard held = std::move(guard);  // freed when this body ends, however it ends
  using namespace sync;
  const ProgressReporter report(events);

  report(phase::kIndex, 0, 0, "Resolving Scryfall bulk dataset…");
  const BulkDataEntry entry = fetch_bulk_index(dataset, options);
  report(phase::kDownload, 0, entry.size, kDownloadMessage);
  // Removed however the job ends: a failed import has no use for hundreds
  // of megabytes that the next sync downloads again.
  std::optional<WorkFile> work(std::in_place, state.data_dir / "bulk", kBulkFileName);
  const auto file = download_bulk_file(entry.download_uri, state.data_dir / "bulk", entry.size, report, options);
  report(phase::kImport, 0, 0, "Importing cards into local database…");

  CatalogSyncResult counts;
  std::optional<LogCopy> log_copy;
  {
    db::Connection conn = db::open_connection(state.database_path());
    // The page cache of the import's last index builds, kept until the
    // estimates are rebuilt: our indexes are then built from the printings
    // still in it, and the estimates read prices and printings in card
    // order, which for reprints spread over the file is all over both
    // tables. With the 2 MB default each page came back from the log, one
    // read at a time: 0.5-1 s more.
    const db::ScopedCacheSize cache(conn, 80 * 1024);
    counts = import_bulk_file(conn, file, report, options.batches);
    log_copy.emplace(state.database_path());
    write_last_sync(conn, "mtg");
    // On the job's own connection: the interface's connection (and its
    // lock) stays free while the estimates are rebuilt.
    report(phase::kFallback, 0, 1, kFallbackMessage);
    refresh_price_estimates(conn);
  }
  work.reset();

  const auto written = static_cast<uint64_t>(counts.printings_upserted);
  report(phase::kDone, written, written, "Sync complete.");
  log_copy->wait();
  counts.phases.log_copy = log_copy->seconds();
  return counts;
}

}  // namespace cv::scryfall
