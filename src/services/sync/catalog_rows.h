#pragma once

// The rows one game's catalogue import gathers for a batch of cards, and
// their writing: one statement per table (see db/row_batch.h), parents
// before children as the foreign keys ask. A card, printing or set named
// again in the same batch is written once, with its last values, in the
// place of its first; the result is that of writing each card's rows in
// turn. (Two rows of one key would leave the printing's renaming, an
// UPDATE … FROM the batch, to whichever row SQLite meets.)

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/row_batch.h"
#include "db/sqlite.h"
#include "services/sync/default_printings.h"

namespace cv::sync {

// Each statement reads its batch as `cv_rows(?1)`; one that names ?2 gets
// the import's time stamp there. `printing_rename` reads the printings'
// batch (c0 id, c2 name) and sets only the names that differ: naming the
// name in the upsert would rewrite the printing's entry in the name index
// on every sync, changed or not.
struct CatalogSql {
  const char* card_upsert;
  const char* printing_upsert;
  const char* printing_rename;
  const char* set_upsert;
  const char* price_upsert;
  const char* history_insert;
  // Optional, with `stamp_unchanged_rows()`: an UPDATE … FROM cv_rows(?1)
  // that gives the stamp (?2), and nothing else, to the batch's cards (its
  // printings) already stored exactly as gathered, printings' names
  // included. When it meets every row of its batch, the table's upsert,
  // restamp and renaming, and their look-ups, are skipped: a sync of an
  // unchanged list reads each row once. One that ends in RETURNING the
  // key (c0) of each row it stamped has them run over the other rows only.
  const char* card_same = nullptr;
  const char* printing_same = nullptr;
  // Optional: the cards whose default printing writing the batch's printings
  // may change (NULLs ignored), read just before they are written. When
  // given, it stands in for `DefaultPrintings::note_moves`, so it must name
  // the cards that lose a printing too.
  const char* default_changes = nullptr;
};

struct CatalogColumns {
  int cards, printings, sets, prices, history;
};

class CatalogRows {
 public:
  CatalogRows(const CatalogSql& sql, CatalogColumns columns, std::string stamp);

  // The row of the card `oracle_id` (of the set `code`, of the printing
  // `id`): a new one, or the one it has in this batch, to be given all its
  // values again. A printing's c0 is its id and c1 its card's oracle id.
  db::RowBatch& card(std::string_view oracle_id) { return row_for(cards_, card_rows_, oracle_id); }
  db::RowBatch& set(std::string_view code) { return row_for(sets_, set_rows_, code); }
  db::RowBatch& printing(std::string_view id) {
    const size_t before = printings_.size();
    db::RowBatch& rows = row_for(printings_, printing_rows_, id);
    printing_named_again_ |= printings_.size() == before;
    return rows;
  }
  db::RowBatch& price() { return prices_.row(); }
  db::RowBatch& history() { return history_.row(); }
  // The printings gathered since the last write.
  const db::RowBatch& printings() const noexcept { return printings_; }

  const std::string& stamp() const noexcept { return stamp_; }

  // Takes the rows `other` gathered since its last write, and its stamp,
  // leaving it empty: one writer that keeps its prepared statements can then
  // write batches gathered elsewhere (both must have the same statements).
  void take_rows(CatalogRows& other);

  // Gives the batch's cards and printings that their upserts left alone the
  // stamp, after each upsert, for an importer whose upserts skip a row in
  // which nothing but its stamp would change (an update rewrites the index
  // entries of every column it names, changed or not): a sync of an
  // unchanged list then rewrites no index, and every row it names still
  // ends with its stamp.
  // `on` false (an import into a catalogue without the game's rows, which
  // has nothing to leave alone) writes every row as gathered again.
  void stamp_unchanged_rows(bool on = true) noexcept { stamp_unchanged_ = on; }

  // Writes what was gathered since the last call, in the caller's
  // transaction, and forgets it. `defaults`, when given, learns the cards
  // that lose a printing before the printings are written. Answers whether
  // every printing written was new (none met a printing already there, nor
  // was named twice in the batch). Throws db::SqliteError.
  bool flush(db::Connection& conn, DefaultPrintings* defaults = nullptr);

 private:
  static db::RowBatch& row_for(db::RowBatch& rows, std::unordered_map<std::string, size_t>& index,
                               std::string_view key);
  // The rows `st` changed.
  int64_t run(db::Statement& st, const db::RowBatch& rows);
  // Runs `same` (if any, and if unchanged rows are to be left alone) over
  // `rows`; answers the rows still to be written: `rows`, or those of them
  // copied into `left`.
  const db::RowBatch& left_by(db::Statement& same, const db::RowBatch& rows, db::RowBatch& left);
  int64_t last_printing();

  CatalogSql sql_;
  bool stamp_unchanged_ = false;
  std::string stamp_;
  db::RowBatch cards_, printings_, sets_, prices_, history_;
  db::RowBatch cards_left_, printings_left_;  // of `left_by`
  std::unordered_map<std::string, size_t> card_rows_, set_rows_, printing_rows_;
  bool printing_named_again_ = false;
  db::Connection* prepared_for_ = nullptr;
  db::Statement last_printing_;
  db::Statement card_upsert_, printing_upsert_, printing_rename_, set_upsert_, price_upsert_, history_insert_;
  db::Statement card_restamp_, printing_restamp_;
  db::Statement card_same_, printing_same_, default_changes_;
};

}  // namespace cv::sync
