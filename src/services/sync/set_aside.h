#pragma once

// A transaction that writes a whole catalogue at once (a game's first
// import). Each row written into the catalogue's tables would otherwise
// update about a dozen indexes keyed at random and add itself to the name
// index through a trigger, one small piece at a time. Here those indexes and
// the name index's insert trigger are dropped right after BEGIN and created
// again from their exact stored SQL before COMMIT: each index is then built
// once from sorted keys, and the name index is filled by one statement.
//
// No commit ever holds the schema without them: `commit()` puts everything
// back first, and a transaction that ends any other way rolls back, dropped
// objects included. While it is open, statements that would need the set
// aside indexes scan their tables instead; the primary keys, which every
// upsert needs, stay.

#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "services/sync/import_phases.h"

namespace cv::sync {

class SetAsideTransaction {
 public:
  // Begins the transaction and sets the indexes and the trigger aside.
  // Throws db::SqliteError (the transaction is then rolled back).
  explicit SetAsideTransaction(db::Connection& conn, ImportPhases* phases = nullptr);
  SetAsideTransaction(const SetAsideTransaction&) = delete;
  SetAsideTransaction& operator=(const SetAsideTransaction&) = delete;

  // Creates every index again, adds the printings written meanwhile to the
  // name index, and restores the trigger and the planner's statistics of
  // the indexes; once. Work that needs the indexes may follow before
  // `commit()`. Throws db::SqliteError.
  void restore();
  // `restore()` if not done yet, then COMMIT. Throws db::SqliteError.
  void commit();

 private:
  struct Stored {
    std::string type, name, sql;
  };
  struct Statistic {
    std::string table, index, stat;
  };

  db::Connection& conn_;
  db::Transaction tx_;
  ImportPhases* phases_;
  std::vector<Stored> set_aside_;
  std::vector<Statistic> statistics_;
  int64_t last_printing_before_ = 0;
  bool restored_ = false;
};

}  // namespace cv::sync
