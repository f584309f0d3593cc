#pragma once

// A card list read and its rows gathered on a thread of their own, a batch
// or two ahead of the thread that writes them: picking each card's fields
// apart costs about as much as writing them, and the two then overlap.
// Three batches take turns, so memory stays that of a few thousand cards.
//
// `Rows` gathers one batch: `Rows(stamp)`, `bool add(card, counts)` (false,
// gathering nothing, for a card it skips) and `size_t gathered()`; it is
// handed back for reuse once written, and must then be empty again. The
// cards are of type `Card`: parsed JSON values unless an importer reads its
// own.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/progress.h"
#include "json/record.h"
#include "services/sync/batch_handoff.h"
#include "services/sync/catalog_result.h"
#include "services/sync/import_phases.h"

namespace cv::sync {

// Hands every element of a card list to its argument, in order.
template <class Card>
using FeedOf = std::function<void(const std::function<void(const Card&)>&)>;
using CardFeed = FeedOf<json::Value>;

template <class Rows, class Card = json::Value>
class GatherAhead {
 public:
  struct Batch {
    explicit Batch(const std::string& stamp) : rows(stamp) {}
    Rows rows;
    // The list positions after which the import reports its progress, once
    // these rows are on their way.
    std::vector<uint64_t> reports;
  };

  // Reports fall on the positions (every element counted, skipped or not)
  // that are multiples of `progress_every` and whose card was gathered.
  GatherAhead(const FeedOf<Card>& feed, const std::string& stamp, uint64_t progress_every, size_t cards_per_batch)
      : handoff_(3, stamp), progress_every_(progress_every), cards_per_batch_(cards_per_batch) {
    thread_ = std::thread([this, &feed] { run(feed); });
  }
  ~GatherAhead() {
    handoff_.stop();
    thread_.join();
  }
  GatherAhead(const GatherAhead&) = delete;
  GatherAhead& operator=(const GatherAhead&) = delete;

  // The next batch in list order, to be given back; null at the end. What
  // reading threw is thrown here, after every batch gathered before it.
  std::unique_ptr<Batch> next() {
    std::unique_ptr<Batch> batch = handoff_.next();
    if (!batch)
      if (const std::exception_ptr failure = handoff_.failure()) std::rethrow_exception(failure);
    return batch;
  }
  void give_back(std::unique_ptr<Batch> batch) {
    batch->reports.clear();
    handoff_.give_back(std::move(batch));
  }

  // Once `next()` answered null: the list's length.
  uint64_t positions() const noexcept { return positions_; }

  // Takes every batch in turn: sends its reports as `import` events (the
  // position, `total`, `message`), then `write`s it. Waits and writes are
  // timed into `counts.phases`; the gathered counts then go into `counts`.
  template <class Write>
  void write_all(const ProgressReporter& report, uint64_t total, std::string_view message, CatalogSyncResult& counts,
                 const Write& write) {
    ImportPhases* phases = &counts.phases;
    for (;;) {
      std::unique_ptr<Batch> batch;
      {
        const StepTimer timer(phases, ImportPhases::kRead);
        batch = next();
      }
      if (!batch) break;
      for (uint64_t position : batch->reports) report(phase::kImport, position, total, message);
      {
        const StepTimer timer(phases, ImportPhases::kWrite);
        write(batch->rows);
      }
      give_back(std::move(batch));
    }
    counts.cards_upserted = counts_.cards_upserted;
    counts.printings_upserted = counts_.printings_upserted;
    counts.sets_upserted = counts_.sets_upserted;
    counts.prices_recorded = counts_.prices_recorded;
  }

 private:
  using Handoff = BatchHandoff<Batch>;

  void run(const FeedOf<Card>& feed) noexcept {
    uint64_t position = 0;
    try {
      std::unique_ptr<Batch> batch = handoff_.take_spare();
      try {
        feed([&](const Card& card) {
          if (batch->rows.add(card, counts_) && position % progress_every_ == 0) batch->reports.push_back(position);
          ++position;
          if (batch->rows.gathered() == cards_per_batch_) {
            handoff_.hand_on(std::move(batch));
            batch = handoff_.take_spare();
          }
        });
      } catch (const typename Handoff::Stopped&) {
        throw;
      } catch (...) {
        handoff_.fail(std::current_exception());
      }
      // What was gathered before a failure goes on too, as it would have
      // been written before the failure.
      handoff_.hand_on(std::move(batch));
    } catch (const typename Handoff::Stopped&) {
      return;
    }
    positions_ = position;
    handoff_.finish();
  }

  Handoff handoff_;
  uint64_t progress_every_;
  size_t cards_per_batch_;
  uint64_t positions_ = 0;
  CatalogSyncResult counts_;
  std::thread thread_;
};

}  // namespace cv::sync
