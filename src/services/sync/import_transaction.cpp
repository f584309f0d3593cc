#include "services/sync/import_transaction.h"

#include <algorithm>
#include <optional>

#include "db/connection.h"
#include "db/own_indexes.h"
#include "db/table_writes.h"
#include "services/sync/batch_writer.h"
#include "services/sync/name_index_build.h"

namespace cv::sync {

namespace {

// Every index of the catalogue's tables but their primary keys (which have
// no SQL), ours included, and the trigger that names each new printing.
// Ours are not built again here: see `restore()`.
// Indexes on the game or the import's time stamp stay: one import gives all
// its rows one key, so their entries are appended in row order, which costs
// less than building them again.
constexpr const char* kSetAside =
    "SELECT type, name, sql, tbl_name FROM sqlite_master "
    "WHERE (type = 'index' AND sql IS NOT NULL "
    "       AND tbl_name IN ('cards', 'card_printings', 'prices', 'price_history', 'default_printing') "
    "       AND name NOT IN ('idx_cards_game', 'idx_printings_game', 'idx_price_history_time')) "
    "   OR (type = 'trigger' AND name = 'trg_printing_name_fts_ai') "
    "ORDER BY rowid";

// What the trigger would have done for each printing written meanwhile.
// Printings written in this transaction have the greater row ids. The
// renaming trigger, which stays, may already have named some of them.
constexpr const char* kForgetNew = "DELETE FROM printing_name_fts WHERE rowid > ?1";
constexpr const char* kNameNew =
    "INSERT INTO printing_name_fts (rowid, folded) SELECT rowid, fold(name) FROM card_printings WHERE rowid > ?1";

// The foreign keys of the rows an import writes, child before parent. Their
// new rows are the ones past the table's last row id at BEGIN (prices and
// price history included: an upsert that meets an old row keeps its key).
struct Reference {
  const char* child;
  const char* column;
  const char* parent;
  const char* key;
};
constexpr Reference kWritten[] = {
    {"card_printings", "oracle_id", "cards", "oracle_id"},
    {"prices", "scryfall_id", "card_printings", "scryfall_id"},
    {"price_history", "scryfall_id", "card_printings", "scryfall_id"},
};

}  // namespace

ImportTransaction::ForeignKeysOff::ForeignKeysOff(db::Connection& conn, bool off) : conn_(conn) {
  if (!off) return;
  was_on_ = conn_.query_int("PRAGMA foreign_keys").value_or(0) != 0;
  if (was_on_) conn_.exec("PRAGMA foreign_keys = OFF");
}

void ImportTransaction::ForeignKeysOff::put_back() noexcept {
  if (!was_on_) return;
  // After COMMIT or ROLLBACK, with no transaction open, where the pragma
  // cannot fail short of a closed connection.
  sqlite3_exec(conn_.handle(), "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  was_on_ = false;
}

ImportTransaction::Indexes ImportTransaction::for_game(db::Connection& conn, std::string_view game) {
  return catalogue_is_empty(conn, game) ? Indexes::SetAside : Indexes::Kept;
}

ImportTransaction::ImportTransaction(db::Connection& conn, Indexes indexes, ImportPhases* phases,
                                     int64_t build_cache_kib)
    // Immediate: setting aside reads the schema before it writes, and so
    // does preparing the printings' upsert (the name index's triggers), so a
    // deferred BEGIN would fail at once beside the interface's writes.
    : conn_(conn),
      foreign_keys_(conn, indexes == Indexes::SetAside),
      tx_(conn, db::Transaction::Mode::Immediate),
      indexes_(indexes),
      phases_(phases),
      build_cache_kib_(build_cache_kib) {
  if (indexes_ == Indexes::Kept) return;
  {
    db::Statement st = conn_.prepare(kSetAside);
    while (st.step()) set_aside_.push_back({st.get_text(0), st.get_text(1), st.get_text(2), st.get_text(3)});
  }
  if (conn_.table_exists("sqlite_stat1")) {
    // Dropping an index drops its statistics.
    db::Statement st = conn_.prepare("SELECT tbl, idx, stat FROM sqlite_stat1 WHERE idx = ?1");
    for (const Stored& s : set_aside_) {
      if (s.type != "index") continue;
      st.reset();
      st.bind(1, s.name);
      while (st.step()) statistics_.push_back({st.get_text(0), st.get_text(1), st.get_text(2)});
    }
  }
  last_printing_before_ = conn_.query_int("SELECT MAX(rowid) FROM card_printings").value_or(0);
  if (foreign_keys_.active())
    for (const Reference& r : kWritten)
      last_row_before_.push_back(
          conn_.query_int(std::string("SELECT MAX(rowid) FROM ") + r.child).value_or(0));
  for (const Stored& s : set_aside_)
    conn_.exec((s.type == "index" ? "DROP INDEX " : "DROP TRIGGER ") + db::quote_identifier(s.name));
}

void ImportTransaction::restore(NameIndexBuild* built) {
  if (restored_ || indexes_ == Indexes::Kept) return;
  // Each index is built from a scan of its table, whose pages are by now
  // mostly in the log, read back one call each. With the changed pages
  // written out first and after each index (they go to the log before the
  // commit anyway; written, they may leave the cache), a cache that holds the
  // table and its indexes built one table after the other, every scan but a
  // table's first reads it mostly from memory.
  std::optional<db::ScopedCacheSize> cache;
  if (build_cache_kib_ > 0) cache.emplace(conn_, build_cache_kib_);
  {
    const StepTimer timer(phases_, ImportPhases::kIndexes);
    std::vector<const Stored*> indexes;
    for (const Stored& s : set_aside_)
      if (s.type == "index" && !db::is_own_index(s.name)) indexes.push_back(&s);
    auto write_out = [&] {
      if (const int rc = sqlite3_db_cacheflush(conn_.handle()); rc != SQLITE_OK) db::throw_sqlite(conn_.handle(), rc);
    };
    if (cache) {
      write_out();
      std::stable_sort(indexes.begin(), indexes.end(),
                       [](const Stored* a, const Stored* b) { return a->table < b->table; });
    }
    for (const Stored* s : indexes) {
      conn_.exec(s->sql);
      if (cache) write_out();
    }
  }
  {
    const StepTimer timer(phases_, ImportPhases::kNameIndex);
    if (!built || !built->put_into(conn_, last_printing_before_))
      for (const char* sql : {kForgetNew, kNameNew}) {
        db::Statement st = conn_.prepare(sql);
        st.bind(1, last_printing_before_);
        st.run();
      }
  }
  for (const Stored& s : set_aside_)
    if (s.type != "index") conn_.exec(s.sql);
  if (!statistics_.empty()) {
    db::Statement st = conn_.prepare("INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES (?1, ?2, ?3)");
    for (const Statistic& s : statistics_) {
      if (db::is_own_index(s.index)) continue;
      st.reset();
      st.bind_all(s.table, s.index, s.stat);
      st.run();
    }
  }
  restored_ = true;
}

void ImportTransaction::check_new_references() {
  const StepTimer timer(phases_, ImportPhases::kCheck);
  for (size_t i = 0; i < last_row_before_.size(); ++i) {
    const Reference& r = kWritten[i];
    // The new rows' keys less every parent's key, in key order: SQLite runs
    // that as a merge of the two indexes, each walked once in order (unary
    // `+` keeps the row id range from choosing the child's plan), about twice
    // as fast as searching the parent's index for each child. `=` never
    // matches a NULL key, so the parents' NULLs are left out and a child's
    // NULL counts as a miss.
    const std::string sql = std::string("SELECT ") + r.column + " FROM " + r.child + " WHERE +rowid > ?1 EXCEPT SELECT " +
                            r.key + " FROM " + r.parent + " WHERE " + r.key + " IS NOT NULL ORDER BY 1 LIMIT 1";
    db::Statement st = conn_.prepare(sql);
    st.bind(1, last_row_before_[i]);
    if (st.step())
      throw db::SqliteError(SQLITE_CONSTRAINT_FOREIGNKEY,
                            std::string("FOREIGN KEY constraint failed: a row written into ") + r.child +
                                " names no row of " + r.parent,
                            sql);
  }
}

void ImportTransaction::commit() {
  restore();
  check_new_references();
  const StepTimer timer(phases_, ImportPhases::kCommit);
  // The whole catalogue's pages go into the log in this commit; copying
  // them back into the file is left to the job's `LogCopy`, on a thread of
  // its own, instead of to this commit and every later one of the job.
  if (indexes_ == Indexes::SetAside) db::set_wal_autocheckpoint(conn_, 0);
  tx_.commit();
  foreign_keys_.put_back();
}

}  // namespace cv::sync
