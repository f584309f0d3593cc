#include "services/scryfall/bulk_import.h"

#include "base/app_error.h"
#include "services/cards/stamp.h"
#include "services/scryfall/card_rows.h"
#include "services/scryfall/card_stream.h"
#include "services/sync/catalog_job.h"
#include "base/progress.h"

namespace cv::scryfall {

sync::CatalogSyncResult import_bulk_file(db::Connection& conn, const std::filesystem::path& path,
                                         const sync::ProgressReporter& report, const sync::BatchOptions& batches) {
  const std::string stamp = cards::rfc3339_now();
  sync::CatalogSyncResult counts;
  uint64_t imported = 0;

  // Tuned for this one bulk writer. Its ids are random, so every batch
  // touches pages all over every index: a 64 MB page cache keeps them at hand
  // (the default 2 MB one spills and re-reads them all along, about twice as
  // slow), and checkpoints every 80 MB of log rather than every 4 MB halve the
  // time spent committing. Mapping the file would only add the pages read to
  // the process's footprint: the pages this job reads are mostly in the log.
  conn.exec("PRAGMA cache_size = -65536; PRAGMA wal_autocheckpoint = 20000; PRAGMA mmap_size = 0;");

  CardStream cards_in_file(path);
  sync::write_in_batches(conn, batches, &CardStatements::prepare, [&](CardStatements& statements) {
    const CardObject* card = cards_in_file.next();
    if (!card) return false;
    if (scryfall_card_rows(statements, *card, stamp, counts)) {
      ++imported;
      if (imported % kImportProgressEvery == 0)
        report(sync::phase::kImport, imported, 0, kImportingMessage);
    }
    return true;
  });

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
