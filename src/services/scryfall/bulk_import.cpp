#include "services/scryfall/bulk_import.h"

#include <algorithm>
#include <thread>

#include "base/app_error.h"
#include "base/progress.h"
#include "db/connection.h"
#include "services/cards/stamp.h"
#include "services/scryfall/card_rows.h"
#include "services/scryfall/card_stream.h"
#include "services/sync/default_printings.h"

namespace cv::scryfall {

sync::CatalogSyncResult import_bulk_file(db::Connection& conn, const std::filesystem::path& path,
                                         const sync::ProgressReporter& report, const sync::BatchOptions& batches,
                                         unsigned parse_threads) {
  const std::string stamp = cards::rfc3339_now();
  sync::CatalogSyncResult counts;
  uint64_t imported = 0;

  // Its ids are random, so every batch touches pages all over every index: a
  // 64 MB page cache keeps them at hand. Checkpoints every 80 MB of log
  // rather than every 4 MB halve the time spent committing. Mapping the file
  // would only add the pages read to the process's footprint: the pages this
  // job reads are mostly in the log.
  const db::ScopedCacheSize cache(conn, 64 * 1024);
  conn.exec("PRAGMA wal_autocheckpoint = 20000; PRAGMA mmap_size = 0;");

  const size_t batch = std::max<size_t>(batches.batch_size, 1);
  const size_t per_commit =
      sync::catalogue_is_empty(conn, "mtg") ? std::max(batches.first_import_batch, batch) : batch;

  sync::DefaultPrintings defaults;
  CardWriter writer(stamp, defaults);
  CardStream cards_in_file(path, parse_threads);
  bool more = true;
  while (more) {
    db::Transaction tx(conn);
    for (size_t taken = 0; taken < per_commit;) {
      const CardObject* card = cards_in_file.next();
      if (!card) {
        more = false;
        break;
      }
      if (writer.add(*card, counts)) {
        ++imported;
        if (imported % kImportProgressEvery == 0) report(sync::phase::kImport, imported, 0, kImportingMessage);
      }
      if (++taken % batch == 0) writer.flush(conn);
    }
    writer.flush(conn);
    defaults.refresh(conn);
    tx.commit();
    if (more && batches.pause.count() > 0) std::this_thread::sleep_for(batches.pause);
  }

  if (imported == 0) {
    // An error page, an empty list or a foreign-language file must not pass
    // for a successful sync that happens to change nothing.
    throw AppError::other(
        "Scryfall's bulk file held no English card, so nothing was imported. The catalogue is unchanged; try the sync again later.");
  }
  report(sync::phase::kImport, imported, 0, kImportingMessage);

  db::Transaction tx(conn);
  sync::rebuild_default_printing(conn);
  tx.commit();
  return counts;
}

}  // namespace cv::scryfall
