/*
 * Gathers one batch of catalogue rows per table and writes each table's batch with a single
 * statement. Cards, sets and printings are keyed through maps from key to row position, so a
 * repeated key rewrites its first row instead of adding one. `flush` prepares its statements once
 * per connection, then writes cards, printings, sets, prices and history in that order, and clears
 * every batch and map for the next gathering. When unchanged rows are to be left alone, optional
 * comparison statements first drop rows already stored as gathered, and restamp statements give
 * the stamp to rows an upsert skipped. `take_rows` moves another gatherer's batch in, so one
 * writer can keep its prepared statements.
 */
#include "services/sync/catalog_rows.h"

#include <unordered_set>
#include <utility>

namespace cv::sync {

namespace {

// Each restamp writes the stamp (?2) only where it differs; `IS NOT` also matches a NULL stamp.
constexpr const char* kCardRestamp =
    "UPDATE cards SET updated_at = ?2 WHERE oracle_id IN (SELECT c0 FROM cv_rows(?1)) AND updated_at IS NOT ?2";
constexpr const char* kPrintingRestamp =
    "UPDATE card_printings SET updated_at = ?2 WHERE scryfall_id IN (SELECT c0 FROM cv_rows(?1)) "
    "AND updated_at IS NOT ?2";

}  // namespace

CatalogRows::CatalogRows(const CatalogSql& sql, CatalogColumns columns, std::string stamp)
    : sql_(sql),
      stamp_(std::move(stamp)),
      cards_(columns.cards),
      printings_(columns.printings),
      sets_(columns.sets),
      prices_(columns.prices),
      history_(columns.history),
      cards_left_(columns.cards),
      printings_left_(columns.printings) {}

db::RowBatch& CatalogRows::row_for(db::RowBatch& rows, std::unordered_map<std::string, size_t>& index,
                                   std::string_view key) {
  // The mapped position is the size before any row is added, which is where a fresh key's row
  // lands; for keys a, b, a the map holds a→0 and b→1, and the third call rewrites row 0.
  auto [it, fresh] = index.try_emplace(std::string(key), rows.size());
  return fresh ? rows.row() : rows.rewrite(it->second);
}

int64_t CatalogRows::run(db::Statement& st, const db::RowBatch& rows) {
  if (rows.empty()) return 0;
  st.reset();
  st.bind(1, rows);
  // Only a statement that names ?2 is given the stamp, so the same helper serves upserts, inserts
  // and restamps.
  if (sqlite3_bind_parameter_count(st.handle()) >= 2) st.bind(2, stamp_);
  st.run();
  // This counts the changes of the statement just run on this connection, so it must be read
  // before any other statement runs.
  return sqlite3_changes64(sqlite3_db_handle(st.handle()));
}

void CatalogRows::take_rows(CatalogRows& other) {
  stamp_ = other.stamp_;
  for (auto [to, from] : {std::pair{&cards_, &other.cards_}, std::pair{&printings_, &other.printings_},
                          std::pair{&sets_, &other.sets_}, std::pair{&prices_, &other.prices_},
                          std::pair{&history_, &other.history_}}) {
    // After the swap, `other` holds this object's previous rows, which are then cleared.
    std::swap(*to, *from);
    from->clear();
  }
  std::swap(card_rows_, other.card_rows_);
  std::swap(set_rows_, other.set_rows_);
  std::swap(printing_rows_, other.printing_rows_);
  other.card_rows_.clear();
  other.set_rows_.clear();
  other.printing_rows_.clear();
  printing_named_again_ = std::exchange(other.printing_named_again_, false);
}

const db::RowBatch& CatalogRows::left_by(db::Statement& same, const db::RowBatch& rows, db::RowBatch& left) {
  // Unfiltered when leaving rows alone is off, when no comparison statement was given, or when
  // there is nothing to compare.
  if (!stamp_unchanged_ || !same.handle() || rows.empty()) return rows;
  left.clear();
  // Without RETURNING only a count is known: all stamped leaves nothing, and otherwise every row
  // goes on (100 rows with 97 stamped sends all 100).
  if (sqlite3_column_count(same.handle()) == 0) return run(same, rows) == static_cast<int64_t>(rows.size()) ? left : rows;
  same.reset();
  same.bind(1, rows);
  same.bind(2, stamp_);
  std::unordered_set<std::string> stamped;
  while (same.step()) stamped.insert(same.get_text(0));
  same.reset();
  if (stamped.size() == rows.size()) return left;
  // A key the batch holds twice is left whole: which of its rows the
  // comparison met is SQLite's choice.
  std::unordered_map<std::string_view, int> times;
  for (size_t r = 0; r < rows.size(); ++r) ++times[rows.text(rows.cell(r, 0))];
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string_view key = rows.text(rows.cell(r, 0));
    // Only a key met once and stamped is dropped; the rest are copied with each cell's type kept.
    if (times[key] == 1 && stamped.count(std::string(key))) continue;
    left.row();
    for (int c = 0; c < rows.columns(); ++c) {
      const db::RowBatch::Cell& cell = rows.cell(r, c);
      switch (cell.type) {
        case db::RowBatch::Type::Null: left.add(nullptr); break;
        case db::RowBatch::Type::Integer: left.add(cell.integer); break;
        case db::RowBatch::Type::Real: left.add(cell.real); break;
        case db::RowBatch::Type::Text: left.add(rows.text(cell)); break;
        case db::RowBatch::Type::Blob: left.add_blob(rows.text(cell)); break;
      }
    }
  }
  return left;
}

int64_t CatalogRows::last_printing() {
  last_printing_.reset();
  // `IFNULL` gives 0 for an empty table, so a first import starts from 0.
  const int64_t last = last_printing_.step() ? last_printing_.get_int(0) : 0;
  last_printing_.reset();  // no statement left running under the schema changes that follow
  return last;
}

bool CatalogRows::flush(db::Connection& conn, DefaultPrintings* defaults) {
  // A different connection prepares everything again; optional statements keep empty handles when
  // no SQL is given, which `left_by` and the default-printing branch test.
  if (prepared_for_ != &conn) {
    last_printing_ = conn.prepare("SELECT IFNULL(MAX(rowid), 0) FROM card_printings");
    card_upsert_ = conn.prepare(sql_.card_upsert);
    printing_upsert_ = conn.prepare(sql_.printing_upsert);
    printing_rename_ = conn.prepare(sql_.printing_rename);
    set_upsert_ = conn.prepare(sql_.set_upsert);
    price_upsert_ = conn.prepare(sql_.price_upsert);
    history_insert_ = conn.prepare(sql_.history_insert);
    card_restamp_ = conn.prepare(kCardRestamp);
    printing_restamp_ = conn.prepare(kPrintingRestamp);
    if (sql_.card_same) card_same_ = conn.prepare(sql_.card_same);
    if (sql_.printing_same) printing_same_ = conn.prepare(sql_.printing_same);
    if (sql_.default_changes) default_changes_ = conn.prepare(sql_.default_changes);
    prepared_for_ = &conn;
  }
  // Cards go first because printings refer to them.
  const db::RowBatch& cards = left_by(card_same_, cards_, cards_left_);
  if (!cards.empty()) {
    // An upsert that inserted or changed every card has stamped them all.
    const int64_t written = run(card_upsert_, cards);
    // Fewer changes than rows means the upsert skipped some; 48 of 50 written sends all 50 to the
    // restamp, which touches only the 2 with an older stamp.
    if (stamp_unchanged_ && written != static_cast<int64_t>(cards.size())) run(card_restamp_, cards);
  }
  bool all_new = printings_.empty();
  const db::RowBatch& printings = left_by(printing_same_, printings_, printings_left_);
  if (!printings.empty()) {
    // Run before the upsert, so it reads the printings as they were.
    if (defaults && default_changes_.handle()) {
      db::Statement& st = default_changes_;
      st.reset();
      st.bind(1, printings);
      while (st.step())
        for (int c = 0; c < sqlite3_column_count(st.handle()); ++c)
          if (sqlite3_column_type(st.handle(), c) != SQLITE_NULL) defaults->note(st.get_text(c));
    } else if (defaults) {
      defaults->note_moves(conn, printings);
    }
    // For example, 1000 before and a batch of 200 new printings leaves 1200, a move of 200, the
    // batch's size.
    const int64_t last_before = last_printing();
    run(printing_upsert_, printings);
    // Each printing the upsert added took the next row id, so a batch that
    // moved the last row id by its own size added every printing it holds,
    // names included: no name is left to set. A first import is nothing but
    // such batches.
    all_new = printings.size() == printings_.size() &&
              last_printing() - last_before == static_cast<int64_t>(printings.size()) && !printing_named_again_;
    if (!all_new) {
      if (stamp_unchanged_) run(printing_restamp_, printings);
      run(printing_rename_, printings);
    }
  }
  // Sets, prices and history have no comparison step and are written as gathered.
  run(set_upsert_, sets_);
  run(price_upsert_, prices_);
  run(history_insert_, history_);
  // Every batch and key map is emptied, so the next gathering starts fresh.
  for (db::RowBatch* rows : {&cards_, &printings_, &sets_, &prices_, &history_}) rows->clear();
  card_rows_.clear();
  set_rows_.clear();
  printing_rows_.clear();
  printing_named_again_ = false;
  return all_new;
}

}  // namespace cv::sync
