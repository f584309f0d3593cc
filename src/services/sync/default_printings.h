#pragma once

// Keeps each card's default printing right within the transaction that
// changes its printings, so that every commit of an import leaves a catalogue
// that search can read whole: a sync killed or failed half-way never leaves
// cards without a default printing (search reaches cards through it).

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The same choice, but writes only the cards whose row it changes (and
// removes those without a printing left): the table ends with the rows the
// rebuild writes, though not in its row order. After an import that kept
// the choice right as it went, it reads every card's choice and writes
// nothing. Throws db::SqliteError.
void rebuild_default_printing_changes(db::Connection& conn);

// The same, but writes nothing when the table already holds exactly the
// rows the rebuild would write, in its order: after an import that kept
// every choice right as it went, the rebuild would delete and write the
// whole table again unchanged. Throws db::SqliteError.
void rebuild_default_printing_if_stale(db::Connection& conn);

// The rebuild's choice made while an import gathers its printings, so that
// an import that writes the whole catalogue need not read every printing
// back. It equals the rebuild only if the catalogue held no printing before
// and no printing was written twice (a second write may move it to another
// card or date): the caller checks both.
class DefaultChoice {
 public:
  // A printing as written: its id, its card's oracle id, its release date.
  void offer(std::string_view printing_id, std::string_view oracle_id,
             const std::optional<std::string>& released_at);
  // Every card's choice (c0 oracle id, c1 printing id) in the rebuild's
  // order, the cards' ids; the offers are forgotten.
  db::RowBatch take_rows();

 private:
  struct Newest {
    std::string printing;
    std::optional<std::string> released_at;
  };
  std::unordered_map<std::string, Newest> cards_;
};

// Makes `rows` (c0 oracle id, c1 printing id) the whole `default_printing`
// table, in their order. Throws db::SqliteError.
void write_default_printing(db::Connection& conn, const db::RowBatch& rows);

}  // namespace cv::sync
