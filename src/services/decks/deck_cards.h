#pragma once

// A deck's card rows: loading them with their cards and prices, opening a
// deck, and the edits of the deck editor. Rows are addressed by (deck,
// printing, board), compared exactly; the schema does not make that triple
// unique, and an edit acts on every row that carries it.
//
// Each edit runs with its follow-up (`refresh_deck_after_edit`) in one
// transaction, so a failure leaves the deck as it was and is reported as
// such. Every function works on a connection whose lock the caller holds.

#include <cstdint>
#include <optional>
#include <string>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"
#include "services/decks/deck_records.h"

namespace cv::decks {

// The deck's rows with their printing, card and effective prices (the
// currency setting's pair in `usd`/`usd_foil`), ordered by board text and
// then card name. Rows whose printing or card is missing from the catalogue
// are left out. An unknown deck gives an empty list. Throws AppError Database.
std::vector<DeckCard> load_deck_cards(db::Connection& conn, int64_t deck_id);

// The card columns of a deck row (`cards::kCardColumnCount` of them) for a
// currency, read from printing `p`, card `c` and `kPricesWithFallback`.
std::string deck_card_columns(std::string_view currency);

// The statement `load_deck_cards` reads the deck's rows with (deck id ?1),
// with `more_columns` (", x, y") after the row's own columns.
std::string deck_rows_sql(std::string_view currency, std::string_view more_columns = {});

// Tag lists by their stored text, for reads that meet the same texts again
// (`parse_tag_list` lower-cases every piece). Holds at most 4,096 texts and
// starts over when full.
class TagMemo {
 public:
  const std::vector<std::string>& parse(std::string_view text);
  void clear() { lists_.clear(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<std::string>, Hash, std::equal_to<>> lists_;
};

// The row's own columns (id, board, count, custom category, tags), which a
// deck row statement selects right after the card columns. Throws AppError.
void read_deck_row_columns(const db::Statement& stmt, DeckCard& row, TagMemo* tags = nullptr);

// Puts rows read in row-id order in the order `load_deck_cards` answers.
void sort_deck_rows(std::vector<DeckCard>& rows);

// The deck, its rows and their statistics, with `rule_source` set to the
// game's last sync time. The rows come through `deck_printing_cache()`
// (printing_cache.h), as `load_deck_cards` would answer them. Throws
// AppError NotFound "deck {id}", Database.
DeckDetail get_deck(db::Connection& conn, int64_t deck_id);

// A little more than the length of the deck's JSON text, to size the answer's
// buffer once (an opened deck of a few hundred rows is several hundred KB).
size_t json_size_hint(const DeckDetail& detail);

// Recomputes the deck's stored colour identity from its rows and stamps
// `updated_at`. Throws AppError Database ("Query returned no rows" for an
// unknown deck).
void refresh_deck_after_edit(db::Connection& conn, int64_t deck_id);

// The deck's dollar value over every board but `token`, rounded to cents,
// whatever the currency setting; unpriced printings count 0.
double deck_value_usd(db::Connection& conn, int64_t deck_id);

// Sets the count of the rows of the triple: below 1 deletes them, otherwise
// updates them or, when there is none, inserts one.
void set_deck_card(db::Connection& conn, const UpdateDeckCard& entry);

// Adds `delta` to the row's count (held at the int64 range) and answers the
// new count, or 0 when it fell below 1 and the rows were removed. A count
// that cannot be read as an integer fails with AppError Database.
int64_t increment_deck_card(db::Connection& conn, int64_t deck_id, std::string_view scryfall_id,
                            std::string_view category, int64_t delta);

// Moves the whole count of a printing from one board to another; onto a
// board that holds the printing already, the counts merge into that row.
// A missing source row moves nothing (the deck is still refreshed).
void move_deck_card(db::Connection& conn, int64_t deck_id, std::string_view scryfall_id,
                    std::string_view from_category, std::string_view to_category);

// Moves the rows of (deck, from, board) to the printing `to`; onto a
// printing that has a row in that board already, all their copies merge into
// that row (which keeps its own custom category and tags). Equal printings or
// a missing source row change nothing. Runs inside the caller's transaction,
// if any; no refresh. One swapper serves many swaps of one deck: it reads
// the deck's rows once and then finds each (printing, board) among them, as
// a look-up per swap walked every row of the deck.
class PrintingSwapper {
 public:
  PrintingSwapper(db::Connection& conn, int64_t deck_id);
  void swap(std::string_view category, std::string_view from_scryfall_id, std::string_view to_scryfall_id);

 private:
  struct Row {
    int64_t id = 0;
    // Absent when the stored value is not text: SQL's equality never matches it.
    std::optional<std::string> printing, category;
    // Absent with the reading error when the count is not an integer.
    std::optional<int64_t> quantity;
    std::exception_ptr unreadable;
  };
  struct Triple;
  Triple rows_of(std::string_view printing, std::string_view category) const;

  std::vector<Row> rows_;  // oldest first; dropped rows leave the list
  db::Statement move_;
  db::Statement set_quantity_;
  db::Statement drop_row_;
};

void change_deck_card_printing(db::Connection& conn, int64_t deck_id, std::string_view category,
                               std::string_view from_scryfall_id, std::string_view to_scryfall_id);

// `change_deck_card_printing` and the refresh, in one transaction.
void set_deck_card_printing(db::Connection& conn, int64_t deck_id, std::string_view category,
                            std::string_view from_scryfall_id, std::string_view to_scryfall_id);

// Replaces every row of the deck with `cards` (entries with a count below 1
// skipped, repeats kept as rows). Custom categories and tags given with an
// entry are stored with its row.
void replace_deck_cards(db::Connection& conn, int64_t deck_id, const std::vector<DeckCardInput>& cards);

// The trimmed custom category, or none for an absent or blank one. No refresh.
void set_deck_card_category(db::Connection& conn, int64_t deck_id, std::string_view scryfall_id,
                            std::string_view category, const std::optional<std::string>& custom_category);
// The tags normalised by `parse_tag_list` and stored joined with ", ", or
// NULL for none. No refresh.
void set_deck_card_tags(db::Connection& conn, int64_t deck_id, std::string_view scryfall_id,
                        std::string_view category, const std::vector<std::string>& tags);

// The deck's distinct tags (the first spelling met, compared ASCII
// case-blind), sorted by their lower-case form.
std::vector<std::string> list_deck_tags(db::Connection& conn, int64_t deck_id);
// The deck's distinct non-empty custom categories in byte order.
std::vector<std::string> list_deck_categories(db::Connection& conn, int64_t deck_id);

}  // namespace cv::decks
