#pragma once

// The transaction of a catalogue import. For a game's first import it writes
// the whole catalogue at once, and then each row written into the
// catalogue's tables would update about a dozen indexes keyed at random and
// add itself to the name index through a trigger, one small piece at a time.
// So those indexes and the name index's insert trigger are dropped right
// after BEGIN and created again from their exact stored SQL before COMMIT:
// each index is then built once from sorted keys, and the name index is
// filled by one statement.
//
// No commit ever holds the schema without them: `commit()` puts everything
// back first (but the indexes of our own, see below), and a transaction that
// ends any other way rolls back, dropped objects included. While they are
// set aside, statements that would need those indexes scan their tables
// instead; the primary keys, which every upsert needs, stay.
//
// The indexes of our own (db/own_indexes.h), which no reader needs, are
// the exception: they are left out of the transaction, whose commit then
// comes sooner, and the job builds them after it (`refresh_price_estimates`
// in catalog_job.h; failing that, the next open does).
//
// A first import also runs with foreign keys unenforced: the per-row look-up
// of each printing's card and each price's printing costs more than checking
// the rows it wrote once, before COMMIT (a miss fails the commit as the
// per-row check would have). Enforcement is back on at every end.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "services/sync/import_phases.h"

namespace cv::sync {

class NameIndexBuild;

class ImportTransaction {
 public:
  enum class Indexes { Kept, SetAside };

  // Set aside for a game without any printing yet: its first import.
  static Indexes for_game(db::Connection& conn, std::string_view game);

  // Begins the transaction and sets the indexes and the trigger aside if
  // asked. `build_cache_kib`, when given, is the page cache while they are
  // built again: enough for the largest table (see `restore()`). Throws
  // db::SqliteError (the transaction is then rolled back).
  ImportTransaction(db::Connection& conn, Indexes indexes, ImportPhases* phases = nullptr,
                    int64_t build_cache_kib = 0);
  ImportTransaction(const ImportTransaction&) = delete;
  ImportTransaction& operator=(const ImportTransaction&) = delete;

  bool sets_aside() const noexcept { return indexes_ == Indexes::SetAside; }

  // Creates every index set aside again but ours, adds the printings written
  // meanwhile to the name index, and restores the trigger and the planner's
  // statistics of the indexes; once (nothing when nothing was set aside).
  // With a build cache, the changed pages are written out first and the
  // indexes built table by table, so that a table is read from the log for
  // its first index only.
  // `built`, when given, may give the name index ready made (see
  // name_index_build.h).
  // Work that needs the indexes may follow before `commit()`. Throws
  // db::SqliteError.
  void restore(NameIndexBuild* built = nullptr);
  // `restore()` if not done yet, the rows written checked against their
  // parents if foreign keys were not enforced (a miss throws
  // db::SqliteError naming the table; the transaction then rolls back),
  // then COMMIT. After a set-aside commit the
  // connection no longer copies its log back into the file by itself (see
  // log_copy.h): the job that owns it does so on another thread. Throws
  // db::SqliteError.
  void commit();

 private:
  struct Stored {
    std::string type, name, sql, table;
  };
  struct Statistic {
    std::string table, index, stat;
  };
  // `PRAGMA foreign_keys` off from before BEGIN until after the transaction
  // ends, whichever way it ends (it cannot change inside one).
  class ForeignKeysOff {
   public:
    ForeignKeysOff(db::Connection& conn, bool off);
    ~ForeignKeysOff() { put_back(); }
    ForeignKeysOff(const ForeignKeysOff&) = delete;
    ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;
    bool active() const noexcept { return was_on_; }
    void put_back() noexcept;

   private:
    db::Connection& conn_;
    bool was_on_ = false;
  };

  void check_new_references();

  db::Connection& conn_;
  ForeignKeysOff foreign_keys_;  // before `tx_`: set before BEGIN, put back after its end
  db::Transaction tx_;
  Indexes indexes_;
  ImportPhases* phases_;
  int64_t build_cache_kib_;
  std::vector<Stored> set_aside_;
  std::vector<Statistic> statistics_;
  int64_t last_printing_before_ = 0;
  // The last row id of each table whose new rows the commit checks.
  std::vector<int64_t> last_row_before_;
  bool restored_ = false;
};

}  // namespace cv::sync
