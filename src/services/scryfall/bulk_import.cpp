#include "services/scryfall/bulk_import.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "base/app_error.h"
#include "base/progress.h"
#include "db/connection.h"
#include "db/table_writes.h"
#include "services/cards/stamp.h"
#include "services/scryfall/card_rows.h"
#include "services/scryfall/card_stream.h"
#include "services/sync/batch_handoff.h"
#include "services/sync/default_printings.h"
#include "services/sync/import_transaction.h"
#include "services/sync/log_copy.h"
#include "services/sync/name_index_build.h"

namespace cv::scryfall {

namespace {

// The rows of one batch of card objects.
struct GatheredBatch {
  explicit GatheredBatch(const std::string& stamp) : writer(stamp, defaults) {}
  sync::DefaultPrintings defaults;  // the cards its printings name; before `writer`, which notes them here
  CardWriter writer;
  size_t taken = 0;               // objects, written or skipped
  std::vector<uint64_t> reports;  // imported-card counts to report before writing it
  bool file_ends = false;         // reading failed right after these objects
  bool broken = false;            // gathering failed inside them: nothing of them may be written
};

// Takes the card objects from the file's readers and gathers their rows on
// a thread of its own, a batch or two ahead of the writing thread: turning
// objects into rows then overlaps with writing the rows before. Batches
// have the writer's sizes (`batch` objects, cut where a transaction of
// `per_commit` objects ends). Three batches take turns. With `choose_defaults`
// it also makes the default printings' choice (see sync::DefaultChoice).
class GatherAhead {
 public:
  GatherAhead(CardStream& cards, const std::string& stamp, size_t batch, size_t per_commit, bool choose_defaults,
              sync::NameIndexBuild* names, GatheredCards* seen = nullptr)
      : seen_(seen),
        cards_(cards),
        batch_(batch),
        per_commit_(per_commit),
        choose_defaults_(choose_defaults),
        names_(names),
        handoff_(3, stamp) {
    thread_ = std::thread([this] { run(); });
  }
  ~GatherAhead() {
    handoff_.stop();
    thread_.join();
  }
  GatherAhead(const GatherAhead&) = delete;
  GatherAhead& operator=(const GatherAhead&) = delete;

  // The next batch in file order, to be given back; null after the last.
  std::unique_ptr<GatheredBatch> next() { return handoff_.next(); }
  void give_back(std::unique_ptr<GatheredBatch> batch) {
    batch->taken = 0;
    batch->reports.clear();
    batch->file_ends = batch->broken = false;
    handoff_.give_back(std::move(batch));
  }
  // Once `next()` answered null, or a batch that ends the file or is broken
  // came: what stopped the reading, if anything.
  std::exception_ptr failure() { return handoff_.failure(); }
  // Once `next()` answered null: the cards imported, what they add up to,
  // and the gathering thread's time.
  uint64_t imported() const noexcept { return imported_; }
  const sync::CatalogSyncResult& counts() const noexcept { return counts_; }
  const sync::ImportPhases& phases() const noexcept { return phases_; }
  // Once `next()` answered null: the default printings' choice over every
  // printing gathered, if asked for.
  db::RowBatch take_default_choice() { return std::move(chosen_); }

 private:
  using Handoff = sync::BatchHandoff<GatheredBatch>;

  const CardObject* next_card() {
    try {
      return cards_.next();
    } catch (...) {
      handoff_.fail(std::current_exception());
      return nullptr;
    }
  }

  void run() noexcept {
    try {
      const CardObject* card = next_card();
      const double waited_before = cards_.waited_seconds();
      size_t in_transaction = 0;
      while (card) {
        std::unique_ptr<GatheredBatch> batch = handoff_.take_spare();
        const size_t size = std::min(batch_, per_commit_ - in_transaction);
        {
          const sync::StepTimer timer(&phases_, sync::ImportPhases::kGather);
          try {
            for (; card && batch->taken < size; ++batch->taken) {
              if (batch->writer.add(*card, counts_, choose_defaults_ ? &choice_ : nullptr, names_, seen_) &&
                  ++imported_ % kImportProgressEvery == 0)
                batch->reports.push_back(imported_);
              card = next_card();
            }
          } catch (...) {
            handoff_.fail(std::current_exception());
            batch->broken = true;
            card = nullptr;
          }
        }
        in_transaction += batch->taken;
        if (in_transaction == per_commit_) in_transaction = 0;
        if (!card && !batch->broken) batch->file_ends = handoff_.failure() != nullptr;
        handoff_.hand_on(std::move(batch));
      }
      // Waiting for the readers was timed as gathering.
      phases_.wall[sync::ImportPhases::kGather] -= cards_.waited_seconds() - waited_before;
      if (choose_defaults_) {
        const sync::StepTimer timer(&phases_, sync::ImportPhases::kGather);
        chosen_ = choice_.take_rows();
      }
    } catch (const Handoff::Stopped&) {
      if (names_) names_->skip();
      return;
    }
    const bool failed = handoff_.failure() != nullptr;
    handoff_.finish();
    // After the last batch: the writing thread meanwhile writes it and
    // builds the other indexes.
    if (names_) failed ? names_->skip() : names_->build();
  }

  GatheredCards* seen_;
  CardStream& cards_;
  const size_t batch_, per_commit_;
  const bool choose_defaults_;
  sync::NameIndexBuild* names_;
  Handoff handoff_;
  sync::DefaultChoice choice_;
  db::RowBatch chosen_{2};
  uint64_t imported_ = 0;
  sync::CatalogSyncResult counts_;
  sync::ImportPhases phases_;
  std::thread thread_;
};

}  // namespace

sync::CatalogSyncResult import_bulk_file(db::Connection& conn, const std::filesystem::path& path,
                                         const sync::ProgressReporter& report, const sync::BatchOptions& batches,
                                         unsigned parse_threads) {
  const std::string stamp = cards::rfc3339_now();
  sync::CatalogSyncResult counts;

  // Its ids are random, so every batch touches pages all over every index: a
  // 64 MB page cache keeps them at hand. Checkpoints every 80 MB of log
  // rather than every 4 MB halve the time spent committing. Mapping the file
  // would only add the pages read to the process's footprint: the pages this
  // job reads are mostly in the log.
  const db::ScopedCacheSize cache(conn, 64 * 1024);
  // While the indexes set aside by a first import are built: `card_printings`
  // (about 55 MB for the whole catalogue) beside the index being built.
  constexpr int64_t kIndexBuildCacheKib = 80 * 1024;
  db::set_wal_autocheckpoint(conn, 20000);
  conn.exec("PRAGMA mmap_size = 0;");

  const size_t batch = std::max<size_t>(batches.batch_size, 1);
  // A first import writes into an empty catalogue: its indexes are built
  // once per transaction instead of row by row.
  const auto indexes = sync::ImportTransaction::for_game(conn, "mtg");
  const bool first_import = indexes == sync::ImportTransaction::Indexes::SetAside;
  const size_t per_commit = first_import ? std::max(batches.first_import_batch, batch) : batch;
  // A refresh restamps pages all over the catalogue: the log's copy into the
  // file runs beside it, on a thread of its own, instead of inside its
  // commits (see log_copy.h); the job copies what is left at its end.
  std::optional<sync::LogCopy> log_copy;
  if (!first_import) db::set_wal_autocheckpoint(conn, 0);
  // Then its only transaction ends with the whole choice of default printings.
  const bool one_transaction = first_import && per_commit == std::numeric_limits<size_t>::max();
  sync::ImportPhases& phases = counts.phases;

  sync::DefaultPrintings defaults;
  // Before the gathering thread, which builds it. Only into a catalogue
  // without a printing of any game: elsewhere the copy would be declined,
  // and the names and their private index built for nothing.
  std::optional<sync::NameIndexBuild> names;
  if (one_transaction && !conn.query_int("SELECT 1 FROM card_printings LIMIT 1")) names.emplace(conn);
  CardStream cards_in_file(path, parse_threads);
  // A refresh meets each card of many printings many times.
  std::optional<GatheredCards> seen;
  if (!first_import) seen.emplace();
  GatherAhead gathered(cards_in_file, stamp, batch, per_commit, one_transaction, names ? &*names : nullptr,
                       seen ? &*seen : nullptr);
  auto next = [&] {
    const sync::StepTimer timer(&phases, sync::ImportPhases::kRead);
    return gathered.next();
  };
  // One batch ahead, so that no transaction begins for nothing at the end. A
  // reading failure ends the file there: the transaction it falls into is
  // rolled back, the ones before it stay.
  std::unique_ptr<GatheredBatch> rows = next();
  bool file_ended = false;
  bool defaults_rebuilt = false;
  // The gathered choice of default printings holds for a whole catalogue
  // written by this transaction alone, each printing once.
  bool catalogue_was_empty = false;
  bool every_printing_new = true;
  while (rows) {
    sync::ImportTransaction tx(conn, indexes, &phases, kIndexBuildCacheKib);
    if (one_transaction) catalogue_was_empty = !conn.query_int("SELECT 1 FROM card_printings LIMIT 1");
    for (size_t taken = 0; rows && taken < per_commit;) {
      for (uint64_t imported : rows->reports) report(sync::phase::kImport, imported, 0, kImportingMessage);
      taken += rows->taken;
      file_ended = rows->file_ends;
      if (rows->broken || (file_ended && taken < per_commit)) std::rethrow_exception(gathered.failure());
      {
        const sync::StepTimer timer(&phases, sync::ImportPhases::kWrite);
        every_printing_new &= rows->writer.flush(conn, !one_transaction, !first_import);
      }
      // One transaction ends with the whole choice: its notes are not needed.
      if (one_transaction)
        rows->defaults = {};
      else
        defaults.take_notes(rows->defaults);
      gathered.give_back(std::move(rows));
      if (!file_ended) rows = next();
    }
    // The last transaction of a first import ends with the whole choice,
    // which would otherwise follow in a transaction of its own.
    const bool closing = first_import && !rows && !file_ended;
    if (closing && one_transaction && catalogue_was_empty && every_printing_new) {
      // Before the indexes come back: the table's index is then built once.
      const sync::StepTimer timer(&phases, sync::ImportPhases::kDefaults);
      sync::write_default_printing(conn, gathered.take_default_choice());
      defaults_rebuilt = true;
    }
    tx.restore(closing && names ? &*names : nullptr);
    {
      const sync::StepTimer timer(&phases, sync::ImportPhases::kDefaults);
      if (!closing) {
        defaults.refresh(conn);
      } else if (!defaults_rebuilt) {
        sync::rebuild_default_printing(conn);
        defaults_rebuilt = true;
      }
    }
    tx.commit();
    if (!first_import && rows && (!log_copy || log_copy->done()))
      log_copy.emplace(sqlite3_db_filename(conn.handle(), "main"));
    if (rows && batches.pause.count() > 0) std::this_thread::sleep_for(batches.pause);
  }
  if (const std::exception_ptr failed = gathered.failure()) std::rethrow_exception(failed);
  const uint64_t imported = gathered.imported();
  const sync::CatalogSyncResult& written = gathered.counts();
  counts.cards_upserted = written.cards_upserted;
  counts.printings_upserted = written.printings_upserted;
  counts.sets_upserted = written.sets_upserted;
  counts.prices_recorded = written.prices_recorded;
  // Gathering ran on its own thread: its time there.
  phases.wall[sync::ImportPhases::kGather] = gathered.phases().wall[sync::ImportPhases::kGather];
  phases.cpu[sync::ImportPhases::kGather] = gathered.phases().cpu[sync::ImportPhases::kGather];
  if (names) std::tie(phases.name_index_wall, phases.name_index_cpu) = names->build_seconds();

  if (imported == 0) {
    // An error page, an empty list or a foreign-language file must not pass
    // for a successful sync that happens to change nothing.
    throw AppError::other(
        "Scryfall's bulk file held no English card, so nothing was imported. The catalogue is unchanged; try the sync again later.");
  }
  report(sync::phase::kImport, imported, 0, kImportingMessage);

  if (!defaults_rebuilt) {
    // Each transaction kept its cards' choice right: the whole choice,
    // made again, mostly confirms it.
    const sync::StepTimer timer(&phases, sync::ImportPhases::kDefaults);
    db::Transaction tx(conn, db::Transaction::Mode::Immediate);
    sync::rebuild_default_printing_changes(conn);
    tx.commit();
  }
  return counts;
}

}  // namespace cv::scryfall
