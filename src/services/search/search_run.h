#pragma once

// What the ways of one search share: the statement texts and helpers they
// read rows with, the bounded count as it goes, and the run that reads a
// search's row ids and its page. card_search.cpp reads a search the plain
// way through them; each faster way has its own file beside it.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "db/text_list.h"
#include "services/cards/card_record.h"
#include "services/search/card_search.h"

namespace cv::search {

// Prices as `effective_prices` gives them (a printing's own, else its
// card's cheapest), from one look-up of each table: the view looks a table
// up again for every price column it gives.
inline constexpr std::string_view kPrices =
    " LEFT JOIN prices pp ON pp.scryfall_id = p.scryfall_id LEFT JOIN oracle_price_fallback pf ON pf.oracle_id = "
    "p.oracle_id";

// Known printings, read by row id.
inline constexpr std::string_view kFromRows = "FROM card_printings p CROSS JOIN cards c ON c.oracle_id = p.oracle_id";

inline constexpr std::string_view kDefaultOrder = "p.name ASC";

std::string limit_text(uint64_t limit, uint64_t offset);
std::string rowid_list(const std::vector<int64_t>& ids);
void bind_values(db::Statement& st, const std::vector<SqlValue>& values);

// A card reached from its printing by its id: with the index of the filter
// columns, read from that narrow entry; the wide card row is read only for a
// condition on another column, and only for the cards that pass the others.
std::string card_by_filters(std::string_view from, bool card_filters);

// Reads through the own indexes that are there: the default choices from
// their narrow entries, and the cards of owned or wanted printings likewise.
std::string through_own_indexes(std::string text, const SearchIndexes& indexes);

// SQLite prepares a statement again each time a parameter that a LIKE takes
// its pattern from is bound, in case the pattern's fixed start could use an
// index; none of these patterns can (each tests a function's value or starts
// with a wildcard), and the walks of a short name's ranges, bound once per
// range, were prepared that often. `? || ''` gives the same text and is no
// such parameter.
std::string like_without_replanning(std::string sql);

// Whether a condition reads a column of the printing (alias `p`).
bool reads_printing_columns(const std::string& where);

size_t utf8_length(const std::string& s);
// The trigram index serves a pattern only with three characters in a row.
bool trigram_ready(const std::string& s);

// Stops a statement once it has run `budget` thousand virtual-machine steps.
// A walk in name order that finds its rows within the budget (50k steps by
// default) beats sorting every match: on a full catalogue the dense filters
// finish it in under 20k steps, the sparse ones need 150k and more, while a
// sort of the matches costs 200k to 1,000k.
class StepBudget {
 public:
  StepBudget(db::Connection& conn, int budget) : conn_(conn), left_(budget) {
    sqlite3_progress_handler(conn_.handle(), 1000, &StepBudget::tick, this);
  }
  ~StepBudget() { sqlite3_progress_handler(conn_.handle(), 0, nullptr, nullptr); }
  StepBudget(const StepBudget&) = delete;
  StepBudget& operator=(const StepBudget&) = delete;
  bool spent() const { return left_ < 0; }

 private:
  static int tick(void* self) { return --static_cast<StepBudget*>(self)->left_ < 0 ? 1 : 0; }
  db::Connection& conn_;
  int left_;
};

// A match with its keys in the name orders: its group in the ranked order
// (0 in the plain one) and its name.
struct NamedRow {
  int group = 0;
  std::string name;
  int64_t rowid = 0;
};

// Whether the page's order is one that `page_of` sorts.
bool sorts_by_name_here(const SearchPlan& plan);

// Sorts by group, then by name as SQLite's BINARY collation compares names
// (bytes); equal names in row id order as SQLite's sort of a list of row ids
// gives them, or with `read_order`, in the order they were read. The row ids
// of [offset, offset + limit).
std::vector<int64_t> page_of(std::vector<NamedRow>& rows, uint64_t offset, uint64_t limit, bool read_order = false);

// Every stored folded name in row id order, lower case in ASCII, each
// followed by a NUL, with its row id. No index finds a text too short for
// the trigrams inside a name, so its count would read every stored name from
// the database; a search of these bytes finds the few that hold it. Kept
// until the printings or their names are written by any connection
// (kept_names.h).
using StoredNames = db::TextList;
using StoredNamesPtr = std::shared_ptr<const StoredNames>;

// The bounded count as it goes: its statement, which reads the row ids and
// names of the matches in the plan's order of rows, and what it has read.
struct Count {
  Count(db::Connection& conn, const SearchPlan& plan);

  // Reads the matches again, up to 301 of them: through the statement, or
  // among the kept names that hold the name text when there are some.
  void read();
  // Reads one more match from the statement; false at its end.
  bool step();
  int steps() const { return sqlite3_stmt_status(st.handle(), SQLITE_STMTSTATUS_VM_STEP, 0); }
  bool over_cap() const { return named.size() > static_cast<size_t>(kTotalCap); }

  db::Connection& conn;
  const SearchPlan& plan;
  // A count that tests printing columns reads the printings in turn: going
  // card by card, it would look two rows up for every card it tests.
  const bool scan_printings;
  db::Statement st;
  std::vector<NamedRow> named;
  bool counted = false;   // `named` is what `read` read
  bool complete = false;  // `named` holds every match, more than 300 perhaps
  bool listed = false;    // counted from the rows of the list of owned (wanted) cards
  int list_rows = 0;      // the rows of that list it read
  // The kept names that hold the text of the search's name test, when they
  // answer the count.
  std::string name_text;
  StoredNamesPtr names;
  std::optional<std::vector<int64_t>> page;  // the page's row ids, when found with the count
};

// Reads one search's row ids and its page on the caller's connection.
class SearchRun {
 public:
  SearchRun(db::Connection& conn, const SearchPlan& plan, int budget) : conn_(conn), plan_(plan), budget_(budget) {}

  db::Connection& conn() const { return conn_; }
  const SearchPlan& plan() const { return plan_; }

  // card_search.cpp: the plain reads.

  // `steps`, when given, receives the virtual-machine steps the statement took.
  std::vector<int64_t> rowids(const std::string& sql, const std::vector<SqlValue>& params, int* steps = nullptr);
  // The same on a prepared statement, run again with `params`.
  static std::vector<int64_t> rowids(db::Statement& st, const std::vector<SqlValue>& params);
  // The page's cards, in the order of `ids`.
  std::vector<cards::Card> cards_in_order(const std::vector<int64_t>& ids);
  // The matches in sort order, sorted on their keys alone.
  std::vector<int64_t> sorted_keys(uint64_t limit, uint64_t offset);

  // rowid_walks.cpp: walks of the name index.

  // Like `rowids`, but gives up (nullopt) once the budget is spent.
  std::optional<std::vector<int64_t>> rowids_within(const std::string& sql, const std::vector<SqlValue>& params,
                                                    int budget);
  std::string index_from() const;
  // The page's row ids from a walk in name order, or nullopt once `budget` is spent.
  std::optional<std::vector<int64_t>> walked_page(int budget);

  // ranked_groups.cpp: the ranked order's groups.

  // Ranked name search past the cap: exact names first, then names that
  // start with the text, then the other matches, each group in name order.
  // `with_rest` false: the first two groups only.
  std::vector<int64_t> ranked_groups(uint64_t want, bool with_rest = true);
  // After the exact and prefix groups, when they hold fewer than `want`
  // rows (all of them): the other matches, in name order, up to `want` in all.
  void add_rest(std::vector<int64_t>& out, uint64_t want);
  // Every match with its group in the ranked order, from one pass.
  std::vector<NamedRow> ranked_rows();

 private:
  db::Connection& conn_;
  const SearchPlan& plan_;
  int budget_;
};

}  // namespace cv::search
