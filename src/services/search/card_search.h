#pragma once

// `search_cards`: one page of the active game's cards matching the search
// language and the fixed filters of the catalogue page, with a count of all
// matches that stops at 300.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/cards/card_record.h"
#include "services/search/query_language.h"

namespace cv::search {

struct CardSearchQuery {
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> colors;  // any of these colours
  std::optional<std::string> rarity;
  std::optional<std::string> set_code;  // present (even empty): every printing is a row
  std::optional<std::string> format;
  std::optional<double> cmc_min;
  std::optional<double> cmc_max;
  std::optional<std::string> sort;
  std::optional<uint32_t> limit;   // 60 when absent, at most 200
  std::optional<uint32_t> offset;  // 0 when absent
};

struct CardSearchResult {
  std::vector<cards::Card> cards;
  int64_t total = 0;  // matching rows, at most 300
  bool total_capped = false;
};

// Where a non-empty `needle` first starts in `hay` at or after `from`, or
// npos, as `std::string_view::find` answers; the kept names' search runs on it.
size_t find_text(std::string_view hay, size_t from, std::string_view needle);

inline constexpr int64_t kTotalCap = 300;
inline constexpr uint32_t kDefaultPageSize = 60;
inline constexpr uint32_t kMaxPageSize = 200;

// The parts of one search's statements, built from the query alone.
struct SearchPlan {
  std::string select;  // the card select list of the currency
  std::string from;    // FROM text without the prices join
  std::string where;   // " WHERE ..." with the conditions
  std::string walk_where;  // the same reading names from `p` alone (no full-text table)
  std::vector<SqlValue> params;
  std::string order;   // ORDER BY text of the sort key
  bool order_reads_prices = false;
  bool uses_fts = false;
  bool all_printings = false;  // a set chosen (`set_code`) or searched for: every printing is a row
  bool card_filters = false;   // the index of the cards' filter columns is there
  bool cards_first = false;    // default printings read card by card from that index
  bool game_last = false;      // the game's test after the other tests of the cards' entries
  // For a search of owned (wanted) cards read card by card: the matches read
  // from the list's rows instead of from every card (`list_from`, with
  // `list_where`: the conditions without that list's, the same values);
  // `list_table` the list's table. Empty when the own indexes are missing.
  std::string list_from;
  std::string list_where;
  std::string list_table;
  // The exact-then-prefix ranking of name searches in the default order,
  // with its two values (the joined name terms, and the same followed by %).
  bool ranked = false;
  std::string ranked_name;
  std::vector<SqlValue> rank_params;
  // The pattern of the name test that reads every stored folded name
  // (`kFtsNameLike`), when the search has one.
  std::string name_like;
  // The patterns `%text%` of the name tests that every match passes (the
  // full-text test's among them), and the statement's parts that read the
  // stored folded names by row id instead of through the full-text index:
  // the matches can then be found among the names kept in memory.
  std::vector<std::string> name_patterns;
  std::string names_from;
  std::string names_where;
  // For a search whose only tests of the faces of cards are positive and
  // found among the kept faces (`where` looks their cards' row ids up): the
  // conditions without those tests (`own_where`, the same values), which a
  // count reads at no cost per card, and the statement that finds the
  // matches among the cards whose faces pass (`faces_rows`, the same values;
  // row id and name of each), which complete what it reads.
  std::string own_where;
  std::string faces_rows;
  uint32_t limit = kDefaultPageSize;
  uint32_t offset = 0;
};

// Which of this program's own indexes (db/own_indexes.h) the database has:
// a search reads through those it finds and does without the others.
struct SearchIndexes {
  bool card_filters = false;       // the cards' filter columns, which lists of default printings then read
  bool printings_by_card = false;  // the printings under their cards
  bool printing_cards = false;     // each printing's card
  bool default_printings = false;  // each card's default printing
};

// The ones the connection's database has now.
SearchIndexes read_search_indexes(db::Connection& conn);

// Whether every card of the catalogue belongs to `game`.
bool only_game_in_catalogue(db::Connection& conn, std::string_view game);

// The values that the catalogue's cards of several faces keep on their faces
// (`kFacesTest`), read once and kept in memory until the cards are written.
struct FaceCards;
using FaceCardsPtr = std::shared_ptr<const FaceCards>;

// The connection's, or nullptr where none can be kept (inside a transaction,
// a database never stamped). Throws db::SqliteError.
FaceCardsPtr kept_face_cards(db::Connection& conn);

// Builds the statements' parts for the given game and currency; reads nothing.
// `game_alone`: the catalogue holds no card of another game. `faces`, asked
// only for a search that tests the faces of cards, gives the faces' values,
// which the statements then no longer read.
SearchPlan plan_card_search(const CardSearchQuery& q, std::string_view game, std::string_view currency,
                            const SearchIndexes& indexes = {}, bool game_alone = false,
                            const std::function<FaceCardsPtr()>& faces = {});

// How hard a search tries a walk of the name index in name order before it
// sorts the matches instead, in thousands of SQLite steps.
struct SearchTuning {
  int walk_budget = 50;
  // How far the count of a one-letter name search scans the stored names
  // before its exact and prefix groups are tried for it (a pair of letters
  // tries its groups first).
  int short_name_count_budget = 20;
  // How far the count of owned (wanted) cards reads the list's rows before
  // the cards' scan counts instead (301 matches from a list of whole cards
  // take about 11).
  int list_count_budget = 30;
};

// Runs a search on the caller's connection (held locked by the caller).
// Throws AppError (Database) when a statement fails or a row does not map.
CardSearchResult search_cards(db::Connection& conn, const CardSearchQuery& q, const SearchTuning& tuning = {});

}  // namespace cv::search

namespace cv::json {

template <>
struct Record<search::CardSearchQuery> {
  using Q = search::CardSearchQuery;
  static constexpr const char* name = "CardSearchQuery";
  static constexpr auto fields = std::make_tuple(
      field("text", &Q::text), field("colors", &Q::colors), field("rarity", &Q::rarity),
      field("set_code", &Q::set_code), field("format", &Q::format), field("cmc_min", &Q::cmc_min),
      field("cmc_max", &Q::cmc_max), field("sort", &Q::sort), field("limit", &Q::limit),
      field("offset", &Q::offset));
};

template <>
struct Record<search::CardSearchResult> {
  using R = search::CardSearchResult;
  static constexpr const char* name = "CardSearchResult";
  static constexpr auto fields = std::make_tuple(field("cards", &R::cards), field("total", &R::total),
                                                 field("total_capped", &R::total_capped));
};

}  // namespace cv::json
