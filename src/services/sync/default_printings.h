#pragma once

// Keeps each card's default printing right within the transaction that
// changes its printings, so that every commit of an import leaves a catalogue
// that search can read whole: a sync killed or failed half-way never leaves
// cards without a default printing (search reaches cards through it).

#include <string>
#include <string_view>
#include <unordered_set>

#include "db/row_batch.h"
#include "db/sqlite.h"

namespace cv::sync {

class DefaultPrintings {
 public:
  // Before `printings` (c0 = printing id, c1 = its card's oracle id) are
  // written: the cards that are about to lose one of them need a new default.
  void note_moves(db::Connection& conn, const db::RowBatch& printings);
  // A card that gains or changes a printing.
  void note(std::string_view oracle_id);
  // Every card `other` noted, which then holds none.
  void take_notes(DefaultPrintings& other);

  // Picks the default printing of every card noted since the last call, as
  // the whole rebuild would, in the caller's transaction. Throws SqliteError.
  void refresh(db::Connection& conn);

 private:
  std::unordered_set<std::string> noted_;
};

// Picks each card's representative printing again, over every game: per
// card, the newest printing, ties going to the greater id. Runs in the
// caller's transaction, if any. Throws db::SqliteError.
void rebuild_default_printing(db::Connection& conn);

}  // namespace cv::sync
