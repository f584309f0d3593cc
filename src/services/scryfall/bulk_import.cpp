#include "services/scryfall/bulk_import.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

#include "base/app_error.h"
#include "base/progress.h"
#include "db/connection.h"
#include "db/table_writes.h"
#include "services/cards/stamp.h"
#include "services/scryfall/card_rows.h"
#include "services/scryfall/card_stream.h"
#include "services/sync/default_printings.h"
#include "services/sync/import_transaction.h"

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
  db::set_wal_autocheckpoint(conn, 20000);
  conn.exec("PRAGMA mmap_size = 0;");

  const size_t batch = std::max<size_t>(batches.batch_size, 1);
  // A first import writes into an empty catalogue: its indexes are built
  // once per transaction instead of row by row.
  const auto indexes = sync::ImportTransaction::for_game(conn, "mtg");
  const bool first_import = indexes == sync::ImportTransaction::Indexes::SetAside;
  const size_t per_commit = first_import ? std::max(batches.first_import_batch, batch) : batch;
  // Then its only transaction ends with the whole choice of default printings.
  const bool one_transaction = first_import && per_commit == std::numeric_limits<size_t>::max();
  sync::ImportPhases& phases = counts.phases;

  sync::DefaultPrintings defaults;
  CardWriter writer(stamp, defaults);
  CardStream cards_in_file(path, parse_threads);
  // One object ahead, so that no transaction begins for nothing at the end.
  // A reading failure ends the file there: the transaction it falls into
  // is rolled back, the ones before it stay.
  std::exception_ptr failed;
  auto next = [&]() -> const CardObject* {
    try {
      return cards_in_file.next();
    } catch (...) {
      failed = std::current_exception();
      return nullptr;
    }
  };
  const CardObject* card = next();
  bool defaults_rebuilt = false;
  const double waited_before = cards_in_file.waited_seconds();
  while (card) {
    sync::ImportTransaction tx(conn, indexes, &phases);
    for (size_t taken = 0; card && taken < per_commit;) {
      {
        const sync::StepTimer timer(&phases, sync::ImportPhases::kGather);
        for (const size_t end = std::min(taken + batch, per_commit); card && taken < end; ++taken) {
          if (writer.add(*card, counts)) {
            ++imported;
            if (imported % kImportProgressEvery == 0) report(sync::phase::kImport, imported, 0, kImportingMessage);
          }
          card = next();
        }
      }
      if (failed && taken < per_commit) std::rethrow_exception(failed);
      const sync::StepTimer timer(&phases, sync::ImportPhases::kWrite);
      writer.flush(conn, !one_transaction);
    }
    tx.restore();
    {
      const sync::StepTimer timer(&phases, sync::ImportPhases::kDefaults);
      // The last transaction of a first import ends with the whole choice,
      // which would otherwise follow in a transaction of its own.
      if (first_import && !card && !failed) {
        sync::rebuild_default_printing(conn);
        defaults_rebuilt = true;
      } else {
        defaults.refresh(conn);
      }
    }
    tx.commit();
    if (card && batches.pause.count() > 0) std::this_thread::sleep_for(batches.pause);
  }
  if (failed) std::rethrow_exception(failed);
  // Waiting for the readers was timed as gathering.
  phases.wall[sync::ImportPhases::kRead] = cards_in_file.waited_seconds();
  phases.wall[sync::ImportPhases::kGather] -= cards_in_file.waited_seconds() - waited_before;

  if (imported == 0) {
    // An error page, an empty list or a foreign-language file must not pass
    // for a successful sync that happens to change nothing.
    throw AppError::other(
        "Scryfall's bulk file held no English card, so nothing was imported. The catalogue is unchanged; try the sync again later.");
  }
  report(sync::phase::kImport, imported, 0, kImportingMessage);

  if (!defaults_rebuilt) {
    const sync::StepTimer timer(&phases, sync::ImportPhases::kDefaults);
    db::Transaction tx(conn);
    sync::rebuild_default_printing(conn);
    tx.commit();
  }
  return counts;
}

}  // namespace cv::scryfall
