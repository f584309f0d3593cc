#include "db/sqlite.h"

#include <atomic>
#include <cstdio>

#include "db/row_batch.h"
#include "db/table_writes.h"

namespace cv::db {

namespace {

// SQLite counts every allocation under a global mutex unless told not to;
// nothing here reads those counts, and bulk writes allocate a great deal.
// It must be said before SQLite starts, so it is said as the program loads.
const bool kMemoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

std::atomic<uint64_t> next_serial{1};

bool in_write_transaction(sqlite3* db) { return db && sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE; }

// Whether every statement of `sql` only reads; false when one cannot be
// prepared.
bool only_reads(sqlite3* db, const std::string& sql) {
  const char* tail = sql.c_str();
  while (tail && *tail) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, &st, &tail) != SQLITE_OK) {
      sqlite3_finalize(st);
      return false;
    }
    const bool reads = !st || sqlite3_stmt_readonly(st);
    sqlite3_finalize(st);
    if (!reads) return false;
  }
  return true;
}

}  // namespace

void throw_sqlite(sqlite3* db, int rc, std::string_view statement, bool reading) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The connection's own code is the extended one; `rc` may be the primary.
  const int code = db && (sqlite3_extended_errcode(db) & 0xFF) == (rc & 0xFF) ? sqlite3_extended_errcode(db) : rc;
  throw SqliteError(code, msg ? msg : sqlite3_errstr(rc), std::string(statement), reading);
}

Connection::Connection(const std::string& uri_or_path, int flags) {
  int rc = sqlite3_open_v2(uri_or_path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError(rc, msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  serial_ = next_serial.fetch_add(1);
  // Before anything reads the file: another process may hold it for a
  // moment (closing its last connection checkpoints and deletes the WAL under
  // an exclusive lock), and without a busy handler even the first read of a
  // new connection fails at once with "database is locked".
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    writes_ = attach_table_writes(db_);
  } catch (...) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    serial_ = std::exchange(other.serial_, 0);
    writes_ = std::exchange(other.writes_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  if (db_) {
    detach_table_writes(std::exchange(writes_, nullptr), db_);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    serial_ = 0;
  }
}

void Connection::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    const int code = sqlite3_extended_errcode(db_);
    // Asked only of a busy failure, where it decides what the user is told.
    const bool busy = (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED;
    throw SqliteError(code, msg, sql, busy && !in_write_transaction(db_) && only_reads(db_, sql));
  }
}

Statement Connection::prepare(std::string_view sql) { return Statement(db_, sql); }

std::optional<int64_t> Connection::query_int(std::string_view sql) {
  Statement st = prepare(sql);
  if (!st.step()) return std::nullopt;
  return st.get_opt_int(0);
}

std::optional<std::string> Connection::query_text(std::string_view sql) {
  Statement st = prepare(sql);
  if (!st.step()) return std::nullopt;
  return st.get_opt_text(0);
}

bool Connection::table_exists(std::string_view name) {
  Statement st = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  st.bind(1, name);
  return st.step();
}

bool Connection::column_exists(std::string_view table, std::string_view column) {
  Statement st = prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  st.bind(1, table).bind(2, column);
  return st.step();
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) throw_sqlite(db, rc, sql);
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) throw_sqlite(db_, rc, sql());
}

std::string_view Statement::sql() const noexcept {
  const char* text = stmt_ ? sqlite3_sql(stmt_) : nullptr;
  return text ? std::string_view(text) : std::string_view();
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, const RowBatch& rows) {
  check_bind(sqlite3_bind_pointer(stmt_, index, const_cast<RowBatch*>(&rows), kRowBatchPointerType, nullptr));
  return *this;
}

Statement& Statement::bind_blob(int index, const void* data, size_t size) {
  check_bind(sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sqlite(db_, rc, sql(), sqlite3_stmt_readonly(stmt_) && !in_write_transaction(db_));
}

int Statement::run() {
  while (step()) {
  }
  return sqlite3_changes(db_);
}

void Statement::reset() noexcept {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::get_text(int col) const { return std::string(get_text_view(col)); }

std::string_view Statement::get_text_view(int col) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::optional<std::string> Statement::get_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_text(col);
}

std::optional<int64_t> Statement::get_opt_int(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_int(col);
}

std::optional<double> Statement::get_opt_double(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_double(col);
}

Transaction::Transaction(Connection& conn, Mode mode) : conn_(conn) {
  conn_.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (!done_) {
    // Best effort: a failed rollback leaves nothing more we could do here.
    sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  done_ = true;
}

Savepoint::Savepoint(Connection& conn, std::string name) : conn_(conn), name_(std::move(name)) {
  conn_.exec("SAVEPOINT " + quote_identifier(name_));
}

Savepoint::~Savepoint() {
  if (done_) return;
  const std::string q = quote_identifier(name_);
  if (sqlite3_exec(conn_.handle(), ("ROLLBACK TO " + q).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(conn_.handle(), ("RELEASE " + q).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    // The savepoint could not be undone and closed: abandon the whole
    // transaction rather than leave it open with half a change in it.
    if (!sqlite3_get_autocommit(conn_.handle())) sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Savepoint::release() {
  // On failure the savepoint stays open, and the destructor undoes it.
  conn_.exec("RELEASE " + quote_identifier(name_));
  done_ = true;
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace cv::db
