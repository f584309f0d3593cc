// The rebuild of every card's default printing that writes only when the
// table is not already what the rebuild would leave.

#include <gtest/gtest.h>

#include <functional>

#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/own_indexes.h"
#include "services/sync/default_printings.h"
#include "sync/sync_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace cv::test;

TEST(default_printings, ARebuildIfStaleWritesOnlyATableThatDiffersFromTheRebuild) {
  // Rows are read with their rowid and in rowid order, so two tables holding the same pairs in a
  // different row order still compare unequal.
  const char* stored = "SELECT rowid, oracle_id, scryfall_id FROM default_printing ORDER BY rowid";
  struct Case {
    const char* name;
    const char* change;  // to the rebuilt table, or to the printings
    bool writes;
  };
  // Card 'c' has two printings with the same release date; the last case moves 'c-1' to a later
  // date, so the rebuild would pick differently even though the table itself was never touched.
  const Case cases[] = {
      {"unchanged", "", false},
      {"another printing chosen", "UPDATE default_printing SET scryfall_id = 'a-old' WHERE oracle_id = 'a'", true},
      {"a card without a row", "DELETE FROM default_printing WHERE oracle_id = 'b'", true},
      {"a row for a card without printings", "INSERT INTO default_printing VALUES ('zz', 'a-new')", true},
      {"rows out of the rebuild's order",
       "DELETE FROM default_printing WHERE oracle_id = 'a'; INSERT INTO default_printing VALUES ('a', 'a-new')", true},
      {"a newer printing", "UPDATE card_printings SET released_at = '2030-01-01' WHERE scryfall_id = 'c-1'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto conn = cv::db::open_connection(dir.path() / "corvalunde.db");
    cv::db::run_migrations(conn);
    cv::db::ensure_own_indexes(conn);
    conn.exec(
        "INSERT INTO cards (oracle_id, name) VALUES ('a', 'A'), ('b', 'B'), ('c', 'C');"
        "INSERT INTO card_printings (scryfall_id, oracle_id, name, released_at) VALUES "
        "  ('a-old', 'a', 'A', '2001-01-01'), ('a-new', 'a', 'A', '2002-01-01'), ('b-1', 'b', 'B', NULL), "
        "  ('c-1', 'c', 'C', '2001-01-01'), ('c-2', 'c', 'C', '2001-01-01');");
    cv::sync::rebuild_default_printing(conn);
    // An empty change string means the table is left as the rebuild wrote it.
    if (*c.change) conn.exec(c.change);

    // The connection's total change count rises with any row the stale check writes, so an
    // unchanged count means it wrote nothing.
    const int64_t changes_before = sqlite3_total_changes64(conn.handle());
    cv::sync::rebuild_default_printing_if_stale(conn);
    EXPECT_EQ(sqlite3_total_changes64(conn.handle()) != changes_before, c.writes);
    const auto got = rows(conn, stored);
    {
      // The reference rebuild runs inside a transaction that is rolled back. That way it is
      // compared against without replacing the table just read.
      const cv::db::Transaction undone(conn);  // rolled back at the end
      cv::sync::rebuild_default_printing(conn);
      EXPECT_EQ(got, rows(conn, stored));
    }
  }
}

}  // namespace
