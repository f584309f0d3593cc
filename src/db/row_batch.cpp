/*
 * Keeps rows as a flat vector of typed cells, with every text and blob value appended end to end
 * in one string that cells address by offset and length, and shows them to SQL through the
 * eponymous virtual table `cv_rows`. A writer aims a cursor at one row's cells with row() or
 * rewrite(), then each add fills the next cell, and next_cell refuses any value past the row's
 * end. The table's filter takes the batch from the pointer bound to its hidden argument, and its
 * cursor walks rows by index. Values are handed to SQLite without a copy, so the batch must stay
 * alive and unchanged while a statement reads it.
 */
#include "db/row_batch.h"

#include <sqlite3.h>

#include <limits>
#include <stdexcept>

#include "db/sqlite.h"

namespace cv::db {

// The table declares exactly kMaxColumns visible columns, so a wider batch could not be read
// through it.
RowBatch::RowBatch(int columns) : columns_(columns) {
  if (columns < 1 || columns > kMaxColumns) throw std::invalid_argument("a row batch has 1 to 24 columns");
}

// With cursor and row end both at zero, any add throws until row() or rewrite() is called again.
void RowBatch::clear() noexcept {
  cells_.clear();
  texts_.clear();
  cursor_ = row_end_ = 0;
}

// The new cells start as Null, which is how columns left without a value read as NULL. With 3
// columns and 2 rows, cells grow from 6 to 9, and the cursor runs from 6 up to the row end at 9.
RowBatch& RowBatch::row() {
  cursor_ = cells_.size();
  cells_.resize(cells_.size() + static_cast<size_t>(columns_));
  row_end_ = cells_.size();
  return *this;
}

// `index` must be below size(), since cells_ is indexed without a check. Row 2 of a 3-column batch
// is cells 6 to 8. The old text bytes stay in texts_ until clear() and still count toward its
// limit.
RowBatch& RowBatch::rewrite(size_t index) {
  cursor_ = index * static_cast<size_t>(columns_);
  row_end_ = cursor_ + static_cast<size_t>(columns_);
  for (size_t i = cursor_; i < row_end_; ++i) cells_[i] = Cell{};
  return *this;
}

RowBatch::Cell& RowBatch::next_cell() {
  if (cursor_ >= row_end_) throw std::logic_error("more values than columns in a row batch");
  return cells_[cursor_++];
}

RowBatch& RowBatch::add(std::nullptr_t) {
  next_cell() = Cell{};
  return *this;
}

RowBatch& RowBatch::add(int64_t value) {
  Cell& c = next_cell();
  c.type = Type::Integer;
  c.integer = value;
  return *this;
}

RowBatch& RowBatch::add(double value) {
  Cell& c = next_cell();
  c.type = Type::Real;
  c.real = value;
  return *this;
}

RowBatch& RowBatch::add(std::string_view value) { return add_bytes(Type::Text, value); }

RowBatch& RowBatch::add_blob(std::string_view bytes) { return add_bytes(Type::Blob, bytes); }

// The type is read before the value so that the cell keeps SQLite's type instead of a converted
// one. For text, column_text is called before column_bytes, so the length is that of the UTF-8
// form.
RowBatch& RowBatch::add_column(sqlite3_stmt* st, int column) {
  switch (sqlite3_column_type(st, column)) {
    case SQLITE_INTEGER: return add(static_cast<int64_t>(sqlite3_column_int64(st, column)));
    case SQLITE_FLOAT: return add(sqlite3_column_double(st, column));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
      return add(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(st, column))));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, column));
      return add_blob(std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(st, column))));
    }
    default: return add(nullptr);
  }
}

// The limit is checked before next_cell, so a refused value leaves the cursor where it was.
// Offsets and lengths are 32-bit, so all bytes together must fit in a uint32_t.
RowBatch& RowBatch::add_bytes(Type type, std::string_view value) {
  if (texts_.size() + value.size() > std::numeric_limits<uint32_t>::max())
    throw std::length_error("a row batch holds at most 4 GiB of text");
  Cell& c = next_cell();
  c.type = type;
  c.text.offset = static_cast<uint32_t>(texts_.size());
  c.text.length = static_cast<uint32_t>(value.size());
  texts_.append(value);
  return *this;
}

namespace {

// The table-valued function: columns c0…c23, then the hidden argument.
constexpr int kBatchArgument = RowBatch::kMaxColumns;

// `base` comes first, so the sqlite3_vtab_cursor pointer SQLite passes back can be cast to the
// whole RowsCursor.
struct RowsCursor {
  sqlite3_vtab_cursor base{};
  const RowBatch* batch = nullptr;
  size_t row = 0;
};

// Gives "CREATE TABLE x(c0, c1, …, c23, batch HIDDEN)". The hidden column's index, 24, is
// kBatchArgument, and the argument in `cv_rows(?1)` arrives as an equality constraint on it.
std::string declaration() {
  std::string sql = "CREATE TABLE x(";
  for (int i = 0; i < RowBatch::kMaxColumns; ++i) sql += "c" + std::to_string(i) + ", ";
  return sql + "batch HIDDEN)";
}

int rows_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  const int rc = sqlite3_declare_vtab(db, declaration().c_str());
  if (rc != SQLITE_OK) return rc;
  // The table holds no state of its own, so a zeroed sqlite3_vtab is enough.
  auto* table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (!table) return SQLITE_NOMEM;
  *table = sqlite3_vtab{};
  *out = table;
  return SQLITE_OK;
}

int rows_disconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
  return SQLITE_OK;
}

// Only a plan that passes the batch is usable.
int rows_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  // argvIndex 1 delivers the bound value to rows_filter as argv[0], and omit spares SQLite a
  // recheck of the equality. Cost and row count are fixed guesses. Returning SQLITE_CONSTRAINT
  // makes SQLite reject the plans that lack the argument.
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.iColumn == kBatchArgument && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      if (!c.usable) return SQLITE_CONSTRAINT;
      info->aConstraintUsage[i].argvIndex = 1;
      info->aConstraintUsage[i].omit = 1;
      info->estimatedCost = 10;
      info->estimatedRows = 1000;
      return SQLITE_OK;
    }
  }
  return SQLITE_CONSTRAINT;
}

int rows_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  // The nothrow form returns SQLITE_NOMEM, because this is called from SQLite's C code and must
  // not throw through it.
  auto* cursor = new (std::nothrow) RowsCursor;
  if (!cursor) return SQLITE_NOMEM;
  *out = &cursor->base;
  return SQLITE_OK;
}

int rows_close(sqlite3_vtab_cursor* cursor) {
  delete reinterpret_cast<RowsCursor*>(cursor);
  return SQLITE_OK;
}

int rows_filter(sqlite3_vtab_cursor* base, int, const char*, int argc, sqlite3_value** argv) {
  auto* cursor = reinterpret_cast<RowsCursor*>(base);
  // sqlite3_value_pointer yields null unless the value was bound with the same pointer type, so a
  // plain value gives no batch and the cursor is at its end at once.
  cursor->batch = argc > 0 ? static_cast<const RowBatch*>(sqlite3_value_pointer(argv[0], kRowBatchPointerType))
                           : nullptr;
  cursor->row = 0;
  return SQLITE_OK;
}

int rows_next(sqlite3_vtab_cursor* base) {
  ++reinterpret_cast<RowsCursor*>(base)->row;
  return SQLITE_OK;
}

int rows_eof(sqlite3_vtab_cursor* base) {
  const auto* cursor = reinterpret_cast<RowsCursor*>(base);
  // A missing batch reads as an empty one.
  return !cursor->batch || cursor->row >= cursor->batch->size();
}

int rows_column(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int column) {
  const auto* cursor = reinterpret_cast<RowsCursor*>(base);
  const RowBatch& batch = *cursor->batch;
  // Columns beyond the batch's width read as NULL: c5 of a 3-column batch is NULL.
  if (column >= batch.columns()) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  const RowBatch::Cell& c = batch.cell(cursor->row, column);
  switch (c.type) {
    case RowBatch::Type::Null: sqlite3_result_null(ctx); break;
    case RowBatch::Type::Integer: sqlite3_result_int64(ctx, c.integer); break;
    case RowBatch::Type::Real: sqlite3_result_double(ctx, c.real); break;
    case RowBatch::Type::Text: {
      // The batch outlives the statement that reads it: no copy here.
      const std::string_view s = batch.text(c);
      sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    }
    case RowBatch::Type::Blob: {
      const std::string_view s = batch.text(c);
      sqlite3_result_blob64(ctx, s.data(), s.size(), SQLITE_STATIC);
      break;
    }
  }
  return SQLITE_OK;
}

int rows_rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = static_cast<sqlite3_int64>(reinterpret_cast<RowsCursor*>(base)->row);
  return SQLITE_OK;
}

sqlite3_module make_module() {
  sqlite3_module m{};
  m.iVersion = 0;
  m.xCreate = nullptr;  // eponymous only: it exists on every connection, never in the schema
  m.xConnect = rows_connect;
  m.xBestIndex = rows_best_index;
  m.xDisconnect = rows_disconnect;
  // Destroy does the same as disconnect, because no table exists in any file to remove.
  m.xDestroy = rows_disconnect;
  m.xOpen = rows_open;
  m.xClose = rows_close;
  m.xFilter = rows_filter;
  m.xNext = rows_next;
  m.xEof = rows_eof;
  m.xColumn = rows_column;
  m.xRowid = rows_rowid;
  return m;
}

// Built once with static storage, because SQLite keeps the module pointer for as long as
// connections use it.
const sqlite3_module kRowsModule = make_module();

}  // namespace

void register_row_batches(Connection& conn) {
  // No client data and no destructor: the module needs neither.
  const int rc = sqlite3_create_module_v2(conn.handle(), "cv_rows", &kRowsModule, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_sqlite(conn.handle(), rc);
}

}  // namespace cv::db
