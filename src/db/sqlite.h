#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/app_error.h"

namespace cv::db {

// A failure of the database engine, carrying SQLite's own message (what the
// user sees) and, for logs and tests, the statement that failed. It is an
// `AppError` of kind Database so commands can pass it up unchanged.
class SqliteError : public AppError {
 public:
  SqliteError(int code, std::string message, std::string statement = {}, bool reading = false)
      : AppError(Kind::Database, std::move(message)),
        code_(code),
        statement_(std::move(statement)),
        reading_(reading) {}
  // SQLite's extended result code.
  int code() const noexcept { return code_; }
  // Another connection holds the lock the statement needed (busy or locked):
  // the same call may succeed later, unlike a constraint or a broken file.
  bool busy() const noexcept { return (code_ & 0xFF) == SQLITE_BUSY || (code_ & 0xFF) == SQLITE_LOCKED; }
  // The SQL that failed; empty where the failure belongs to no statement.
  const std::string& statement() const noexcept { return statement_; }
  // Known to have met a statement that only reads, on a connection that was
  // not writing: when busy, a read was refused rather than a write. False
  // where that is not known (a statement that could not be prepared).
  bool reading() const noexcept { return reading_; }

 private:
  int code_;
  std::string statement_;
  bool reading_;
};

[[noreturn]] void throw_sqlite(sqlite3* db, int rc, std::string_view statement = {}, bool reading = false);

class RowBatch;
struct TableWrites;

class Statement;

// One SQLite connection. Not thread-safe: the owner serialises its use.
class Connection {
 public:
  Connection() = default;
  Connection(const std::string& uri_or_path, int flags);
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        serial_(std::exchange(other.serial_, 0)),
        writes_(std::exchange(other.writes_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const noexcept { return db_; }
  // Unique to this opening within the process (a closed handle's address
  // may come back for the next connection); 0 for none.
  uint64_t serial() const noexcept { return serial_; }
  // What this connection's writes record for db/table_writes.h; null for
  // databases that are never stamped.
  TableWrites* table_writes() const noexcept { return writes_; }
  explicit operator bool() const noexcept { return db_ != nullptr; }
  void close() noexcept;

  // Runs one or more statements, ignoring any rows they return.
  void exec(const std::string& sql);
  Statement prepare(std::string_view sql);

  int64_t last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }
  int changes() const noexcept { return sqlite3_changes(db_); }
  bool in_transaction() const noexcept { return db_ && !sqlite3_get_autocommit(db_); }

  // Convenience reads for single values; nullopt when there is no row or the value is NULL.
  std::optional<int64_t> query_int(std::string_view sql);
  std::optional<std::string> query_text(std::string_view sql);
  bool table_exists(std::string_view name);
  bool column_exists(std::string_view table, std::string_view column);

 private:
  sqlite3* db_ = nullptr;
  uint64_t serial_ = 0;
  TableWrites* writes_ = nullptr;
};

// A prepared statement. `reset()` makes it ready for reuse with new bindings.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, std::string_view sql);
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as `?1` in the SQL.
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  Statement& bind_blob(int index, const void* data, size_t size);
  // The rows of `rows` for `cv_rows(?N)`; the batch must outlive the statement's run.
  Statement& bind(int index, const RowBatch& rows);

  template <class... Args>
  Statement& bind_all(Args&&... args) {
    int i = 1;
    (bind(i++, std::forward<Args>(args)), ...);
    return *this;
  }

  // Steps once: true when a row is ready, false when done.
  bool step();
  // Steps to the end and returns the number of rows changed.
  int run();
  void reset() noexcept;

  int column_count() const noexcept { return sqlite3_column_count(stmt_); }
  int column_type(int col) const noexcept { return sqlite3_column_type(stmt_, col); }
  bool is_null(int col) const noexcept { return column_type(col) == SQLITE_NULL; }
  int64_t get_int(int col) const noexcept { return sqlite3_column_int64(stmt_, col); }
  double get_double(int col) const noexcept { return sqlite3_column_double(stmt_, col); }
  std::string get_text(int col) const;
  std::string_view get_text_view(int col) const;
  std::optional<std::string> get_opt_text(int col) const;
  std::optional<int64_t> get_opt_int(int col) const;
  std::optional<double> get_opt_double(int col) const;
  std::string column_name(int col) const { return sqlite3_column_name(stmt_, col); }

  sqlite3_stmt* handle() const noexcept { return stmt_; }
  // The statement's SQL text as prepared.
  std::string_view sql() const noexcept;

 private:
  void check_bind(int rc);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN on construction; rolls back in the destructor unless committed.
// A transaction that writes is Immediate: a deferred one that has read
// first (preparing a statement over the full-text index reads, too) must
// turn its read into a write, which SQLite refuses at once, without waiting,
// while another connection writes or has written since.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  explicit Transaction(Connection& conn, Mode mode = Mode::Deferred);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

// A named savepoint; rolled back to and released unless released by
// `release()`, whatever ends the scope. When that fails too, the whole
// transaction is rolled back: nothing half done stays open.
class Savepoint {
 public:
  Savepoint(Connection& conn, std::string name);
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();
  void release();

 private:
  Connection& conn_;
  std::string name_;
  bool done_ = false;
};

// SQL identifiers quoted for use in generated statements.
std::string quote_identifier(std::string_view name);

// How long every connection waits for another's lock before it gives up;
// the connection settings batch sets the same value.
constexpr int kBusyTimeoutMs = 5000;

// Open flags used for every connection to the user's database.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

}  // namespace cv::db
