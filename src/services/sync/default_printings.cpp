#include "services/sync/default_printings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/table_writes.h"

namespace cv::sync {

namespace {

constexpr const char* kMovedAway =
    "SELECT p.oracle_id FROM cv_rows(?1) r JOIN card_printings p ON p.scryfall_id = r.c0 "
    "WHERE p.oracle_id IS NOT r.c1";

// The rebuild's choice, for the noted cards only, card by card through the
// index on (oracle_id, released_at) rather than a sort of all their
// printings (a card may have hundreds), and written only where it differs:
// a noted card mostly keeps its choice.
constexpr const char* kForget =
    "DELETE FROM default_printing WHERE oracle_id IN (SELECT c0 FROM cv_rows(?1)) "
    "AND oracle_id NOT IN (SELECT oracle_id FROM card_printings)";
constexpr const char* kPick =
    "INSERT INTO default_printing (oracle_id, scryfall_id) "
    "SELECT oracle_id, pick FROM ("
    "  SELECT r.c0 AS oracle_id, (SELECT p.scryfall_id FROM card_printings p WHERE p.oracle_id = r.c0 "
    "                             ORDER BY p.released_at DESC, p.scryfall_id DESC LIMIT 1) AS pick "
    "  FROM cv_rows(?1) r"
    ") WHERE pick IS NOT NULL "
    "ON CONFLICT(oracle_id) DO UPDATE SET scryfall_id = excluded.scryfall_id "
    "WHERE default_printing.scryfall_id IS NOT excluded.scryfall_id";

// The choice of the migrations' rebuild, card by card through the index on
// (oracle_id, released_at) instead of one sort of every printing: a third of
// the time. The cards come in the same order, so the rows do too.
constexpr const char* kRebuildChoice =
    "SELECT c.oracle_id, (SELECT p.scryfall_id FROM card_printings p WHERE p.oracle_id = c.oracle_id "
    "                     ORDER BY p.released_at DESC, p.scryfall_id DESC LIMIT 1) "
    "FROM (SELECT DISTINCT oracle_id FROM card_printings ORDER BY oracle_id) c";
const std::string kRebuild = std::string("INSERT INTO default_printing (oracle_id, scryfall_id) ") + kRebuildChoice;

// The rows as the rebuild leaves them: row ids 1, 2, … in its order.
constexpr const char* kStored = "SELECT rowid, oracle_id, scryfall_id FROM default_printing ORDER BY rowid";

bool same_value(sqlite3_stmt* a, int a_col, sqlite3_stmt* b, int b_col) {
  const int type = sqlite3_column_type(a, a_col);
  if (type != sqlite3_column_type(b, b_col)) return false;
  if (type == SQLITE_NULL) return true;
  const auto* x = sqlite3_column_blob(a, a_col);
  const auto* y = sqlite3_column_blob(b, b_col);
  const int n = sqlite3_column_bytes(a, a_col);
  return n == sqlite3_column_bytes(b, b_col) && (n == 0 || std::memcmp(x, y, static_cast<size_t>(n)) == 0);
}

bool holds_rebuild(db::Connection& conn) {
  db::Statement want = conn.prepare(kRebuildChoice);
  db::Statement have = conn.prepare(kStored);
  for (int64_t row = 1;; ++row) {
    const bool more = want.step();
    if (more != have.step()) return false;
    if (!more) return true;
    if (have.get_int(0) != row || !same_value(want.handle(), 0, have.handle(), 1) ||
        !same_value(want.handle(), 1, have.handle(), 2))
      return false;
  }
}

}  // namespace

void DefaultPrintings::note_moves(db::Connection& conn, const db::RowBatch& printings) {
  if (printings.empty()) return;
  db::Statement st = conn.prepare(kMovedAway);
  st.bind(1, printings);
  while (st.step()) noted_.insert(st.get_text(0));
}

void DefaultPrintings::note(std::string_view oracle_id) { noted_.emplace(oracle_id); }

void DefaultPrintings::take_notes(DefaultPrintings& other) {
  noted_.merge(other.noted_);
  other.noted_.clear();
}

void DefaultPrintings::refresh(db::Connection& conn) {
  if (noted_.empty()) return;
  // In key order: the same file whatever the hashing, and index pages visited in turn.
  std::vector<std::string_view> ids(noted_.begin(), noted_.end());
  std::sort(ids.begin(), ids.end());
  db::RowBatch cards(1);
  for (std::string_view id : ids) cards.row().add(id);
  for (const char* sql : {kForget, kPick}) {
    db::Statement st = conn.prepare(sql);
    st.bind(1, cards);
    st.run();
  }
  noted_.clear();
}

void rebuild_default_printing(db::Connection& conn) {
  db::delete_all_rows(conn, "default_printing");
  conn.exec(kRebuild);
}

void rebuild_default_printing_changes(db::Connection& conn) {
  conn.exec("DELETE FROM default_printing WHERE oracle_id NOT IN (SELECT oracle_id FROM card_printings)");
  conn.exec(std::string("INSERT INTO default_printing (oracle_id, scryfall_id) SELECT * FROM (") + kRebuildChoice +
            ") WHERE true ON CONFLICT(oracle_id) DO UPDATE SET scryfall_id = excluded.scryfall_id "
            "WHERE default_printing.scryfall_id IS NOT excluded.scryfall_id");
}

void rebuild_default_printing_if_stale(db::Connection& conn) {
  if (!holds_rebuild(conn)) rebuild_default_printing(conn);
}

void DefaultChoice::offer(std::string_view printing_id, std::string_view oracle_id,
                          const std::optional<std::string>& released_at) {
  auto [it, fresh] = cards_.try_emplace(std::string(oracle_id));
  Newest& newest = it->second;
  // As `ORDER BY released_at DESC, scryfall_id DESC`: NULL sorts first, so
  // a printing without a date comes last; texts compare bytewise.
  const bool newer = [&] {
    if (fresh) return true;
    if (released_at.has_value() != newest.released_at.has_value()) return released_at.has_value();
    if (released_at && *released_at != *newest.released_at) return *released_at > *newest.released_at;
    return printing_id > std::string_view(newest.printing);
  }();
  if (!newer) return;
  newest.printing.assign(printing_id);
  newest.released_at = released_at;
}

db::RowBatch DefaultChoice::take_rows() {
  std::vector<const std::pair<const std::string, Newest>*> cards;
  cards.reserve(cards_.size());
  for (const auto& card : cards_) cards.push_back(&card);
  std::sort(cards.begin(), cards.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  db::RowBatch rows(2);
  for (const auto* card : cards) rows.row().add(card->first).add(card->second.printing);
  cards_.clear();
  return rows;
}

void write_default_printing(db::Connection& conn, const db::RowBatch& rows) {
  db::delete_all_rows(conn, "default_printing");
  db::Statement st = conn.prepare("INSERT INTO default_printing (oracle_id, scryfall_id) SELECT c0, c1 FROM cv_rows(?1)");
  st.bind(1, rows);
  st.run();
}

}  // namespace cv::sync
