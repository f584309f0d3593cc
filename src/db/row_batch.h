#pragma once

// Rows gathered in memory and read by SQL as the table-valued function
// `cv_rows`, so that one INSERT … SELECT writes a whole batch of records.
//
// A statement per record costs SQLite a statement journal and, on
// `card_printings`, a flush of the full-text name index every time; one
// statement per batch pays both once. The columns are c0, c1, … in the order
// the values were added:
//
//   INSERT INTO t (a, b) SELECT c0, c1 FROM cv_rows(?1) WHERE true
//
// with the batch bound to ?1 by `Statement::bind`. Rows come out in the order
// they were added. (`WHERE true` keeps an ON CONFLICT clause after it from
// reading as a join constraint.)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace cv::db {

class Connection;

class RowBatch {
 public:
  // The most columns a batch may have.
  static constexpr int kMaxColumns = 24;

  explicit RowBatch(int columns);

  int columns() const noexcept { return columns_; }
  size_t size() const noexcept { return columns_ == 0 ? 0 : cells_.size() / static_cast<size_t>(columns_); }
  bool empty() const noexcept { return cells_.empty(); }
  void clear() noexcept;

  // Starts a row at the end; its values follow with `add`, one per column in
  // order. Columns left without a value read as NULL.
  RowBatch& row();
  // Gives row `index` new values, added as for `row()`.
  RowBatch& rewrite(size_t index);

  RowBatch& add(std::nullptr_t);
  RowBatch& add(int64_t value);
  RowBatch& add(int value) { return add(static_cast<int64_t>(value)); }
  RowBatch& add(bool value) { return add(static_cast<int64_t>(value ? 1 : 0)); }
  RowBatch& add(double value);
  RowBatch& add(std::string_view value);
  RowBatch& add(const std::string& value) { return add(std::string_view(value)); }
  RowBatch& add(const char* value) { return add(std::string_view(value)); }
  // Bytes read as a BLOB.
  RowBatch& add_blob(std::string_view bytes);
  // The value of column `column` of `st`'s current row, of the same type.
  RowBatch& add_column(sqlite3_stmt* st, int column);
  template <class T>
  RowBatch& add(const std::optional<T>& value) {
    return value ? add(*value) : add(nullptr);
  }

  // --- read by `cv_rows`
  enum class Type : uint8_t { Null, Integer, Real, Text, Blob };
  struct Cell {
    Type type = Type::Null;
    union {
      int64_t integer;
      double real;
      struct {
        uint32_t offset;
        uint32_t length;
      } text;
    };
    Cell() : integer(0) {}
  };
  const Cell& cell(size_t row, int column) const noexcept {
    return cells_[row * static_cast<size_t>(columns_) + static_cast<size_t>(column)];
  }
  std::string_view text(const Cell& c) const noexcept { return {texts_.data() + c.text.offset, c.text.length}; }

 private:
  Cell& next_cell();
  RowBatch& add_bytes(Type type, std::string_view bytes);

  int columns_;
  std::vector<Cell> cells_;
  std::string texts_;  // every text value, end to end; cells hold offsets
  size_t cursor_ = 0;  // the next cell `add` fills
  size_t row_end_ = 0;
};

// Makes `cv_rows` known on a connection; every connection gets it when it
// opens (`register_sql_functions`). Throws SqliteError.
void register_row_batches(Connection& conn);

// The pointer type under which a batch is bound.
inline constexpr const char* kRowBatchPointerType = "cv_row_batch";

}  // namespace cv::db
