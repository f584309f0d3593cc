/*
 * Builds the full-text name index of a first import in a private in-memory database on a worker
 * thread, then copies the index's own tables into the import's connection. The constructor reads
 * the index's CREATE statement, `add` collects (row id, name) pairs, and `build` or `skip` marks
 * the work done under `mu_`, waking `put_into` on the writing thread. `run_build` keeps a byte
 * image of each table before its fill; `put_into` copies only when the target's tables match those
 * images and the printings are numbered 1…n, and then rewrites only the tables the fill changed.
 */
#include "services/sync/name_index_build.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "db/connection.h"
#include "services/sync/import_phases.h"

namespace cv::sync {

namespace {

constexpr const char* kIndex = "printing_name_fts";

// Every row of `table`, typed, as bytes that are equal exactly when the rows
// are; nullopt past `max_rows` rows.
std::optional<std::string> image(db::Connection& conn, const std::string& table, size_t max_rows) {
  db::Statement st = conn.prepare("SELECT * FROM " + db::quote_identifier(table));
  std::string out;
  size_t rows = 0;
  while (st.step()) {
    // Counting before reading stops early: a table with more rows than the fresh copy held cannot
    // match, so it is not read whole.
    if (++rows > max_rows) return std::nullopt;
    for (int i = 0; i < st.column_count(); ++i) {
      const int type = st.column_type(i);
      // Each value starts with its type code as a digit, so integer 1 and text "1" differ; text
      // and blobs carry their length before their bytes, so a comma or newline inside them is
      // never taken for a separator.
      out += static_cast<char>('0' + type);
      char number[40];
      if (type == SQLITE_INTEGER) {
        std::snprintf(number, sizeof number, "%" PRId64, st.get_int(i));
        out += number;
      } else if (type == SQLITE_FLOAT) {
        // %a writes the double in hexadecimal with every bit of its mantissa, with none of the
        // rounding a decimal form would add.
        std::snprintf(number, sizeof number, "%a", st.get_double(i));
        out += number;
      } else if (type != SQLITE_NULL) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st.handle(), i));
        const auto length = static_cast<size_t>(sqlite3_column_bytes(st.handle(), i));
        out += std::to_string(length) + ':';
        out.append(bytes, length);
      }
      out += ',';
    }
    out += '\n';
  }
  return out;
}

}  // namespace

// An empty `fts_sql_` (no such table, or NULL sql) makes `build()` do nothing, and `put_into` then
// declines.
NameIndexBuild::NameIndexBuild(db::Connection& conn) {
  db::Statement st = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
  st.bind(1, kIndex);
  if (st.step() && !st.is_null(0)) fts_sql_ = st.get_text(0);
}

void NameIndexBuild::run_build() {
  db::Connection mem(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  db::register_sql_functions(mem);
  // Creating the full-text table also creates its own tables, which are read next.
  mem.exec(fts_sql_);
  {
    // In LIKE, `_` matches any one character, so the underscores are escaped; the sort fixes the
    // order in which the tables are compared and copied.
    db::Statement st = mem.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'printing\\_name\\_fts\\_%' ESCAPE '\\' "
        "ORDER BY name");
    while (st.step()) {
      tables_.emplace_back();
      tables_.back().name = st.get_text(0);
    }
  }
  for (Table& t : tables_) {
    db::Statement count = mem.prepare("SELECT count(*) FROM " + db::quote_identifier(t.name));
    // With the count as the limit, `image` cannot return nullopt here, so the dereference holds.
    t.fresh_rows = count.step() ? static_cast<size_t>(count.get_int(0)) : 0;
    t.fresh = *image(mem, t.name, t.fresh_rows);
  }
  {
    // What ImportTransaction's fill does, over the same pairs in the same order.
    db::Statement st = mem.prepare("INSERT INTO printing_name_fts (rowid, folded) SELECT c0, fold(c1) FROM cv_rows(?1)");
    st.bind(1, names_);
    st.run();
  }
  names_count_ = static_cast<int64_t>(names_.size());
  // The names are no longer needed, so the batch is replaced to free them; only their count is
  // kept for `put_into`.
  names_ = db::RowBatch(2);
  for (Table& t : tables_) {
    const std::optional<std::string> after = image(mem, t.name, t.fresh_rows);
    // A table the fill left as it was is not copied, since the target's copy already equals it
    // once the fresh check passes.
    t.changed = !after || *after != t.fresh;
    if (!t.changed) continue;
    db::Statement st = mem.prepare("SELECT * FROM " + db::quote_identifier(t.name));
    t.columns = st.column_count();
    t.rows = db::RowBatch(t.columns);
    while (st.step()) {
      t.rows.row();
      for (int i = 0; i < t.columns; ++i) t.rows.add_column(st.handle(), i);
    }
  }
}

// Times itself into a local ImportPhases, and publishes the times and `built_` together with
// `done_` under the lock.
void NameIndexBuild::build() noexcept {
  ImportPhases timed;
  StepTimer timer(&timed, ImportPhases::kNameIndex);
  bool built = false;
  if (!fts_sql_.empty()) {
    try {
      run_build();
      built = true;
    } catch (...) {
      tables_.clear();  // the caller fills the index itself
    }
  }
  timer.stop();
  std::lock_guard lock(mu_);
  built_ = built;
  build_wall_ = timed.wall[ImportPhases::kNameIndex];
  build_cpu_ = timed.cpu[ImportPhases::kNameIndex];
  done_ = true;
  done_cv_.notify_all();
}

// Marks the work done without building, so `put_into` stops waiting and declines because `built_`
// stays false.
void NameIndexBuild::skip() noexcept {
  std::lock_guard lock(mu_);
  done_ = true;
  done_cv_.notify_all();
}

std::pair<double, double> NameIndexBuild::build_seconds() {
  std::lock_guard lock(mu_);
  return {build_wall_, build_cpu_};
}

bool NameIndexBuild::put_into(db::Connection& conn, int64_t printings_before) {
  {
    // Blocks until `build()` or `skip()` has run; without one of them it never returns.
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [this] { return done_; });
  }
  if (!built_ || printings_before != 0) return false;
  // Numbered 1…n in the order given: n rows, none past n.
  const int64_t n = names_count_;
  {
    db::Statement st = conn.prepare("SELECT count(*), IFNULL(MAX(rowid), 0) FROM card_printings");
    if (!st.step() || st.get_int(0) != n || st.get_int(1) != n) return false;
  }
  // Every check comes before any write, so a decline leaves the connection's tables as they were.
  for (const Table& t : tables_) {
    if (!conn.table_exists(t.name)) return false;
    const std::optional<std::string> here = image(conn, t.name, t.fresh_rows);
    if (!here || *here != t.fresh) return false;
  }
  for (Table& t : tables_) {
    if (!t.changed) continue;
    const std::string table = db::quote_identifier(t.name);
    // A changed table is replaced whole by the built rows; its fresh rows were checked equal
    // above.
    conn.exec("DELETE FROM " + table);
    std::string sql = "INSERT INTO " + table + " SELECT ";
    // Columns by position as `cv_rows` yields them: for three columns, "SELECT c0, c1, c2".
    for (int i = 0; i < t.columns; ++i) sql += (i ? ", c" : "c") + std::to_string(i);
    db::Statement st = conn.prepare(sql + " FROM cv_rows(?1)");
    st.bind(1, t.rows);
    st.run();
    // Frees the copied rows once they are written.
    t.rows = db::RowBatch(1);
  }
  // This connection's full-text table may keep the index's layout from
  // before in memory, and would then write over the rows just copied: the
  // schema read again drops that copy.
  conn.exec("PRAGMA writable_schema = RESET");
  taken_ = true;
  return true;
}

}  // namespace cv::sync
