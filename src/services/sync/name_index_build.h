#pragma once

// The name index (`printing_name_fts`) of a first import, built on another
// thread. Filling it is one statement on the writing thread that costs about
// as much as all the other indexes together; the same statement over the
// same (row id, name) pairs gives the same rows in the index's tables
// wherever it runs. So the names are collected as the rows are gathered,
// indexed in a private in-memory database while the writing thread builds
// the other indexes, and the index's tables are then copied over as they
// are, row for row.
//
// The copy is taken only where it equals filling the index in place: the
// index there as fresh as the private one was before its fill (same rows in
// every table of it), and the import's printings numbered 1, 2, … in the
// order their names were given (a first import of a catalogue that held no
// printing, every printing new). Otherwise `put_into` declines and the
// caller fills the index itself.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/row_batch.h"
#include "db/sqlite.h"

namespace cv::sync {

class NameIndexBuild {
 public:
  // Reads the index's definition from `conn`, the import's connection.
  // Throws db::SqliteError.
  explicit NameIndexBuild(db::Connection& conn);
  NameIndexBuild(const NameIndexBuild&) = delete;
  NameIndexBuild& operator=(const NameIndexBuild&) = delete;

  // The next printing's name, in row-id order. Then `build()` or `skip()`,
  // once, on the same thread.
  void add(std::string_view name) {
    const auto id = static_cast<int64_t>(names_.size()) + 1;
    names_.row().add(id).add(name);
  }
  // Builds the index over the names given. A failure is kept, not thrown:
  // `put_into` then declines.
  void build() noexcept;
  void skip() noexcept;

  // In `conn`'s open transaction, once `build()` or `skip()` is done (it
  // waits for them): replaces the index's rows by the ones built, if that
  // equals filling it in place (see above). `printings` is how many rows
  // `card_printings` had when the transaction began. Answers whether it did.
  // Throws db::SqliteError from the copy; the transaction must then be rolled
  // back.
  bool put_into(db::Connection& conn, int64_t printings_before);
  // Whether `put_into` did.
  bool taken() const noexcept { return taken_; }
  // How long `build()` took, wall and CPU seconds of its thread; 0 until it ended.
  std::pair<double, double> build_seconds();

 private:
  struct Table {
    std::string name;
    std::string fresh;  // its rows before the fill (see `image`)
    size_t fresh_rows = 0;
    int columns = 0;
    db::RowBatch rows{1};  // its rows after
    bool changed = false;
  };

  void run_build();

  std::string fts_sql_;
  db::RowBatch names_{2};  // c0 row id, c1 name
  int64_t names_count_ = 0;
  std::vector<Table> tables_;
  std::mutex mu_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool built_ = false;
  bool taken_ = false;
  double build_wall_ = 0, build_cpu_ = 0;
};

}  // namespace cv::sync
