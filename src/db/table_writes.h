#pragma once

// Which tables of a database file have been written, for answers kept in
// memory between calls that depend on a few tables only: a deck edit leaves
// an answer over the catalogue in place, a price refresh does not.
//
// Every connection the process opens on a file records the tables its
// transaction writes (the pre-update hook sees each row, `DELETE FROM t`
// included) and, once the commit is visible to other connections (SQLite
// calls the WAL hook after the write lock is released), moves those tables'
// generations in a registry shared by all connections to that file. A
// rolled-back transaction moves nothing; a savepoint rolled back keeps its
// tables recorded; a full-text table moves with its shadow tables. Between a
// commit and its publication every stamp of the file is refused, so a reader
// never sees new rows under an old generation or old rows under a new one.
// (A commit finished by resetting a statement early is published at the
// connection's next finished statement, write or stamp.)
//
// What no row hook sees moves the whole stamp instead: a backup copied in
// bumps the schema version; a commit by another process shows in a
// connection's data version with no commit of this process published since
// that connection last looked, and moves the registry's epoch, as does a
// connection's first look (nothing watched the file for it before: keep the
// connection that stamps open, or every call starts afresh) and a WAL
// hook found replaced (`PRAGMA wal_autocheckpoint` does that: use
// `set_wal_autocheckpoint`).
//
// The limit: a commit by another process that lands in the same interval as
// a commit of this process is not told apart from it, and only that commit's
// tables move. The window holds the data folder's instance lock alone, so
// its other writers are outside tools; command-line invocations may share
// the folder with each other, but each runs a single command.
//
// In-memory and temporary databases, and files not in WAL mode, are never
// stamped: callers get nullopt and keep nothing.

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/data_stamp.h"
#include "db/sqlite.h"

namespace cv::db {

struct TablesStamp {
  uint64_t file = 0;  // which database file (unique within the process)
  uint64_t epoch = 0;
  int64_t schema_version = 0;
  std::vector<uint64_t> generations;  // one per table asked for, in order
  bool operator==(const TablesStamp&) const = default;
};

// nullopt inside a transaction, for databases never stamped, and while a
// commit of this process to the file is not yet published. Throws SqliteError.
std::optional<TablesStamp> tables_stamp(Connection& conn, std::span<const std::string_view> tables);

// How many WAL pages a commit of this connection leaves before it copies the
// log back into the file (passive checkpoint); 0 never does. Replaces
// `PRAGMA wal_autocheckpoint`, which would unhook the connection.
void set_wal_autocheckpoint(Connection& conn, int pages);

// Empties `table` (a plain name) as `DELETE FROM` without a WHERE does,
// recorded as a write of that table. SQLite drops a whole table at once only
// while no pre-update hook is set, so the hook is lifted for the statement;
// a table with triggers, or that foreign keys point at, is emptied row by row
// as before, since what those write besides would go unrecorded.
// Throws SqliteError, std::invalid_argument for a name that is not plain.
void delete_all_rows(Connection& conn, std::string_view table);

// The last answer of a read over `tables`, found again only while none of
// them was written (nor anything the stamp cannot attribute). Thread-safe.
template <class T, class Key = std::monostate>
class TablesAnswer {
 public:
  TablesAnswer(std::initializer_list<std::string_view> tables) : TablesAnswer(std::span(tables.begin(), tables.end())) {}
  explicit TablesAnswer(std::span<const std::string_view> tables) : names_(tables.begin(), tables.end()) {
    for (const std::string& n : names_) tables_.push_back(n);
  }
  TablesAnswer(const TablesAnswer&) = delete;
  TablesAnswer& operator=(const TablesAnswer&) = delete;

  std::optional<TablesStamp> stamp(Connection& conn) const { return tables_stamp(conn, tables_); }
  std::optional<T> find(const std::optional<TablesStamp>& stamp, const Key& key = {}) const {
    return kept_.find(stamp, key);
  }
  void keep(const std::optional<TablesStamp>& stamp, T value, Key key = {}) {
    kept_.keep(stamp, std::move(value), std::move(key));
  }

  // The kept answer, or `read()` run now. Kept only when the stamp was the
  // same after the read as before it: a write published meanwhile may or may
  // not be in what was read.
  template <class Read>
  T get(Connection& conn, const Key& key, Read&& read) {
    const auto before = stamp(conn);
    if (auto kept = find(before, key)) return std::move(*kept);
    T value = read();
    if (before && stamp(conn) == before) keep(before, value, key);
    return value;
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::string_view> tables_;
  StampedAnswer<T, Key, TablesStamp> kept_;
};

// The per-connection recorder, made and freed by `Connection` itself.
struct TableWrites;
TableWrites* attach_table_writes(sqlite3* db);
void detach_table_writes(TableWrites* writes, sqlite3* db) noexcept;

}  // namespace cv::db
