// Debian's SQLite is built with the pre-update hook; its declarations are
// shown only to those who ask for them.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "db/table_writes.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

namespace cv::db {

namespace {

// What the process knows of one database file's writes. Shared by every
// connection to the file; guarded by its mutex.
struct FileWrites {
  FileWrites(uint64_t serial, dev_t device, ino_t inode) : serial(serial), device(device), inode(inode) {}
  const uint64_t serial;
  const dev_t device;
  const ino_t inode;
  std::mutex mutex;
  uint64_t epoch = 0;
  // Commits published by any connection; a table's generation is the count
  // at the last commit that wrote it.
  uint64_t published = 0;
  // Commits made whose tables are not yet published.
  int unpublished = 0;
  std::map<std::string, uint64_t, std::less<>> generations;
};

// SQLite's own default for a connection's automatic checkpoints.
constexpr int kDefaultCheckpointPages = 1000;

// The registry of a file, by its canonical name; a file replaced under that
// name (another inode) starts a new one, so stamps of the two never meet.
std::shared_ptr<FileWrites> file_writes(const char* filename) {
  struct stat st {};
  if (::stat(filename, &st) != 0) return nullptr;
  std::error_code ec;
  std::string key = std::filesystem::weakly_canonical(filename, ec).string();
  if (ec || key.empty()) key = filename;

  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<FileWrites>, std::less<>> files;
  static uint64_t next_serial = 1;
  std::lock_guard lock(mutex);
  auto& file = files[key];
  if (!file || file->device != st.st_dev || file->inode != st.st_ino)
    file = std::make_shared<FileWrites>(next_serial++, st.st_dev, st.st_ino);
  return file;
}

// The shadow tables a full-text index writes in place of its virtual table.
constexpr std::string_view kShadowSuffixes[] = {"_content", "_data", "_idx", "_docsize", "_config"};

}  // namespace

struct TableWrites {
  TableWrites(sqlite3* db, std::shared_ptr<FileWrites> file) : db(db), file(std::move(file)) {}
  sqlite3* const db;
  const std::shared_ptr<FileWrites> file;
  int checkpoint_pages = kDefaultCheckpointPages;

  // The tables written by the transaction, with the address of the name
  // SQLite passed last for each: an import writes one table row after row,
  // and comparing addresses keeps that to a pointer compare per row.
  struct Written {
    const char* seen;
    std::string name;
  };
  std::vector<Written> pending;
  // The transaction of `pending` committed; its publication is due.
  bool committed = false;
  // Something was written that `pending` does not name: the epoch moves.
  bool unattributed = false;

  // This connection's own share of `FileWrites::published`, and what it saw
  // at its last stamp.
  uint64_t own_published = 0;
  bool looked = false;
  int64_t data_version = 0;
  uint64_t others_published = 0;
  sqlite3_stmt* look = nullptr;
};

namespace {

void publish(TableWrites& w) noexcept {
  if (w.pending.empty() && !w.committed && !w.unattributed) return;
  FileWrites& f = *w.file;
  std::lock_guard lock(f.mutex);
  if (!w.pending.empty()) {
    const uint64_t generation = ++f.published;
    ++w.own_published;
    try {
      for (const auto& t : w.pending) f.generations.insert_or_assign(t.name, generation);
    } catch (...) {
      w.unattributed = true;
    }
  }
  if (w.unattributed) ++f.epoch;
  if (w.committed) --f.unpublished;
  w.pending.clear();
  w.committed = false;
  w.unattributed = false;
}

void add_written(TableWrites& w, const char* table) {
  for (auto& t : w.pending) {
    if (t.name == table) {
      t.seen = table;
      return;
    }
  }
  w.pending.push_back({table, table});
  const std::string_view name(table);
  for (std::string_view suffix : kShadowSuffixes) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      std::string base(name.substr(0, name.size() - suffix.size()));
      for (const auto& t : w.pending)
        if (t.name == base) return;
      w.pending.push_back({nullptr, std::move(base)});
      return;
    }
  }
}

void on_preupdate(void* arg, sqlite3*, int, const char* db_name, const char* table, sqlite3_int64, sqlite3_int64) {
  auto& w = *static_cast<TableWrites*>(arg);
  // A commit whose statement was reset before its end never reached the WAL
  // hook; a new write means it is over and visible.
  if (w.committed) publish(w);
  for (const auto& t : w.pending)
    if (t.seen == table) return;
  if (std::strcmp(db_name, "main") != 0) return;
  try {
    add_written(w, table);
  } catch (...) {
    w.unattributed = true;
  }
}

int on_wal(void* arg, sqlite3* db, const char* db_name, int pages);

// Before the commit: the tables are not visible yet, so stamps of the file are
// refused until the WAL hook publishes them. The hook is put back first when
// something (`PRAGMA wal_autocheckpoint`) replaced it; every commit passes
// here, so none was missed, but the epoch moves all the same.
int on_commit(void* arg) {
  auto& w = *static_cast<TableWrites*>(arg);
  const bool replaced = sqlite3_wal_hook(w.db, on_wal, &w) != &w;
  if (!replaced && (w.committed || w.pending.empty())) return 0;
  std::lock_guard lock(w.file->mutex);
  if (replaced) ++w.file->epoch;
  if (!w.committed && !w.pending.empty()) {
    ++w.file->unpublished;
    w.committed = true;
  }
  return 0;
}

// A failed commit rolls back after the commit hook: publishing its tables
// then costs a needless re-read, never a stale one.
void on_rollback(void* arg) {
  auto& w = *static_cast<TableWrites*>(arg);
  if (w.committed) {
    publish(w);
  } else {
    w.pending.clear();
  }
}

// After the commit, with the write lock released. It also does what SQLite's
// own automatic checkpoint (which it replaces) did.
int on_wal(void* arg, sqlite3* db, const char* db_name, int pages) {
  auto& w = *static_cast<TableWrites*>(arg);
  if (std::strcmp(db_name, "main") == 0) publish(w);
  if (w.checkpoint_pages > 0 && pages >= w.checkpoint_pages)
    sqlite3_wal_checkpoint_v2(db, db_name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

constexpr std::string_view kLookSql =
    "SELECT data_version, schema_version, journal_mode "
    "FROM pragma_data_version, pragma_schema_version, pragma_journal_mode";

}  // namespace

TableWrites* attach_table_writes(sqlite3* db) {
  const char* filename = sqlite3_db_filename(db, "main");
  if (!filename || !*filename) return nullptr;
  auto file = file_writes(filename);
  if (!file) return nullptr;
  auto w = std::make_unique<TableWrites>(db, std::move(file));
  sqlite3_preupdate_hook(db, on_preupdate, w.get());
  sqlite3_commit_hook(db, on_commit, w.get());
  sqlite3_rollback_hook(db, on_rollback, w.get());
  sqlite3_wal_hook(db, on_wal, w.get());
  return w.release();
}

void detach_table_writes(TableWrites* w, sqlite3* db) noexcept {
  if (!w) return;
  sqlite3_preupdate_hook(db, nullptr, nullptr);
  sqlite3_commit_hook(db, nullptr, nullptr);
  sqlite3_rollback_hook(db, nullptr, nullptr);
  sqlite3_wal_hook(db, nullptr, nullptr);
  // An open transaction is rolled back by the close.
  if (!sqlite3_get_autocommit(db) && !w->committed) w->pending.clear();
  publish(*w);
  sqlite3_finalize(w->look);
  delete w;
}

void set_wal_autocheckpoint(Connection& conn, int pages) {
  if (TableWrites* w = conn.table_writes()) {
    w->checkpoint_pages = pages;
  } else {
    sqlite3_wal_autocheckpoint(conn.handle(), pages);
  }
}

void delete_all_rows(Connection& conn, std::string_view table) {
  const bool plain = !table.empty() && table.find_first_not_of(
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string_view::npos;
  if (!plain) throw std::invalid_argument("not a plain table name: " + std::string(table));
  const std::string sql = "DELETE FROM \"" + std::string(table) + "\"";
  TableWrites* w = conn.table_writes();
  if (!w) return conn.exec(sql);

  const bool writes_elsewhere = [&] {
    Statement st = conn.prepare(
        "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1) "
        "    OR EXISTS (SELECT 1 FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
        "               WHERE m.type = 'table' AND f.\"table\" = ?1)");
    st.bind(1, table);
    return st.step() && st.get_int(0) != 0;
  }();
  if (writes_elsewhere) return conn.exec(sql);

  if (w->committed) publish(*w);
  bool recorded = false;
  for (const auto& t : w->pending) recorded = recorded || t.name == table;
  // No address of SQLite's to stand for: a freed one could later match
  // another table's name.
  if (!recorded) w->pending.push_back({nullptr, std::string(table)});
  struct HookLifted {
    TableWrites* w;
    explicit HookLifted(TableWrites* w) : w(w) { sqlite3_preupdate_hook(w->db, nullptr, nullptr); }
    ~HookLifted() { sqlite3_preupdate_hook(w->db, on_preupdate, w); }
  } lifted(w);
  conn.exec(sql);
}

std::optional<TablesStamp> tables_stamp(Connection& conn, std::span<const std::string_view> tables) {
  TableWrites* w = conn.table_writes();
  if (!w || conn.in_transaction()) return std::nullopt;
  publish(*w);
  const bool replaced = sqlite3_wal_hook(w->db, on_wal, w) != w;

  if (!w->look) {
    const int rc = sqlite3_prepare_v3(w->db, kLookSql.data(), static_cast<int>(kLookSql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &w->look, nullptr);
    if (rc != SQLITE_OK) throw_sqlite(w->db, rc, kLookSql);
  }
  const int rc = sqlite3_step(w->look);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(w->look);
    throw_sqlite(w->db, rc, kLookSql);
  }
  const int64_t data_version = sqlite3_column_int64(w->look, 0);
  const int64_t schema_version = sqlite3_column_int64(w->look, 1);
  const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(w->look, 2));
  const bool wal = mode && sqlite3_stricmp(mode, "wal") == 0;
  sqlite3_reset(w->look);

  FileWrites& f = *w->file;
  std::lock_guard lock(f.mutex);
  if (replaced) ++f.epoch;
  if (!wal || f.unpublished > 0) return std::nullopt;
  // The data version moves with every commit of another connection; one that
  // no connection of this process published came from outside it. Before a
  // connection's first look, nothing watched the file on its behalf.
  const uint64_t others = f.published - w->own_published;
  if (!w->looked || (data_version != w->data_version && others == w->others_published)) ++f.epoch;
  w->looked = true;
  w->data_version = data_version;
  w->others_published = others;

  TablesStamp stamp;
  stamp.file = f.serial;
  stamp.epoch = f.epoch;
  stamp.schema_version = schema_version;
  stamp.generations.reserve(tables.size());
  for (std::string_view t : tables) {
    const auto it = f.generations.find(t);
    stamp.generations.push_back(it == f.generations.end() ? 0 : it->second);
  }
  return stamp;
}

}  // namespace cv::db
