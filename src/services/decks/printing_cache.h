#pragma once

// The catalogue side of deck rows — printing, card and prices in the currency
// setting — kept in memory per printing between openings of decks, so that
// opening a deck reads only the deck's own rows from the database (one range
// of `deck_cards`) and looks up only printings it has not met yet.
//
// What is kept belongs to one connection, one currency and one stamp of the
// catalogue tables the rows are read from; any write to those tables (by any
// connection or process), a backup copied in or a schema change moves the
// stamp, and everything kept is dropped at the next opening. Writes to decks
// and their rows leave it in place. Where there is no stamp (inside a
// transaction, a database not in WAL mode, a commit not yet published) the
// rows are read as `load_deck_cards` reads them, and nothing is kept.
//
// Memory: each printing is counted with its texts; past the budget the
// printings met longest ago go, down to three quarters of it. The parsed
// tag texts of deck rows are remembered too (at most 4,096 texts).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/table_writes.h"
#include "db/sqlite.h"
#include "services/decks/deck_cards.h"

namespace cv::decks {

class PrintingCache {
 public:
  static constexpr size_t kDefaultBudget = size_t{16} << 20;
  explicit PrintingCache(size_t budget_bytes = kDefaultBudget) : budget_(budget_bytes) {}
  PrintingCache(const PrintingCache&) = delete;
  PrintingCache& operator=(const PrintingCache&) = delete;

  // The deck's rows as `load_deck_cards` answers them (same rows, order,
  // values and errors). Throws AppError Database.
  std::vector<DeckCard> load(db::Connection& conn, int64_t deck_id);

  // What is kept now: printings (also those found missing) and their counted bytes.
  size_t size() const;
  size_t bytes() const;
  void set_budget(size_t bytes);
  void clear();

 private:
  struct Key {
    uint64_t connection = 0;
    std::string currency;
    db::TablesStamp stamp;
    bool operator==(const Key&) const = default;
  };
  struct Entry {
    // Absent when the printing or its card is not in the catalogue: the row is left out.
    std::optional<cards::Card> card;
    size_t bytes = 0;
    uint64_t used = 0;
  };
  using Entries = std::unordered_map<std::string, Entry>;
  std::vector<DeckCard> read_joined(db::Connection& conn, int64_t deck_id);
  std::vector<DeckCard> read_own_rows(db::Connection& conn, int64_t deck_id);
  void set_probe(const db::Statement& row, int col);
  Entries::iterator keep(std::optional<cards::Card> card);
  void drop_all();
  void trim();

  mutable std::mutex mutex_;
  size_t budget_;
  std::optional<Key> key_;
  // By the printing id as stored in the deck row: its storage class, then its bytes.
  Entries entries_;
  std::string probe_;  // the key being looked up, kept to reuse its memory
  // The decks read whole under the current key, with their row counts then
  // (at most 4,096; forgetting one costs it a joined read).
  std::unordered_map<int64_t, size_t> decks_read_;
  TagMemo tags_;
  size_t bytes_ = 0;
  uint64_t calls_ = 0;
};

// The process's cache, which `get_deck` reads through.
PrintingCache& deck_printing_cache();

}  // namespace cv::decks
