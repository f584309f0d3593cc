// Writing a catalogue with its indexes and the name index's insert trigger
// set aside: whatever the transaction did, it commits the schema exactly as
// it found it (but the indexes of our own, built after the commit) and a
// name index that matches the printings row for row; and whatever ends it
// without a commit leaves everything as it was.

#include <gtest/gtest.h>

#include <stdexcept>

#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/own_indexes.h"
#include "db/sqlite.h"
#include "services/sync/import_transaction.h"
#include "support/schema_dump.h"
#include "support/temp_dir.h"

namespace {

using namespace cv::test;
using cv::db::Connection;

class ImportTransaction : public ::testing::Test {
 protected:
  TempDir dir;
  Connection conn;

  void SetUp() override {
    conn = cv::db::open_connection(dir.path() / "corvalunde.db");
    cv::db::run_migrations(conn);
    cv::db::ensure_own_indexes(conn);
    conn.exec(
        "INSERT INTO cards (oracle_id, name) VALUES ('o-old', 'Old Card'), ('o-gone', 'Gone Card');"
        "INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES "
        "  ('p-old', 'o-old', 'Old Card'), ('p-gone', 'o-gone', 'Gone Card'), ('p-renamed', 'o-old', 'Old Name');"
        "ANALYZE card_printings;");
    schema_before = schema();
    schema_before_but_ours = schema_but_ours();
    statistics_before = statistics();
    statistics_before_but_ours = statistics(false);
  }

  std::string schema() { return schema_dump(conn); }
  std::string schema_but_ours() { return schema_dump(conn, cv::db::own_index_names()); }

  std::string statistics(bool ours = true) {
    std::string out;
    cv::db::Statement st = conn.prepare("SELECT tbl, idx, stat FROM sqlite_stat1 ORDER BY tbl, idx");
    while (st.step())
      if (ours || !cv::db::is_own_index(st.get_text(1)))
        out += st.get_text(0) + " " + st.get_text(1) + " " + st.get_text(2) + "\n";
    return out;
  }

  // The name index holds each printing's folded name under its row id, and nothing else.
  void expect_names_match() {
    EXPECT_NO_THROW(conn.exec("INSERT INTO printing_name_fts(printing_name_fts) VALUES('integrity-check')"));
    EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM printing_name_fts"), conn.query_int("SELECT COUNT(*) FROM card_printings"));
    EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM card_printings p LEFT JOIN printing_name_fts f ON f.rowid = p.rowid "
                             "WHERE f.folded IS NOT fold(p.name)"),
              0);
  }

  std::string schema_before, schema_before_but_ours, statistics_before, statistics_before_but_ours;
};

TEST_F(ImportTransaction, CommitsTheSchemaAsItFoundItAndANameForEveryPrinting) {
  {
    cv::sync::ImportTransaction load(conn, cv::sync::ImportTransaction::Indexes::SetAside);
    // Set aside meanwhile: only the primary keys remain.
    EXPECT_FALSE(cv::db::has_index(conn, "idx_printings_name"));
    EXPECT_FALSE(cv::db::has_index(conn, cv::db::kCardFiltersIndex));
    EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'trg_printing_name_fts_ai'"), 0);
    conn.exec(
        "INSERT INTO cards (oracle_id, name) VALUES ('o-new', 'Ærie Wing');"
        "INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES "
        "  ('p-new', 'o-new', 'Ærie Wing'), ('p-twice', 'o-new', 'First Name'), ('p-brief', 'o-new', 'Brief');"
        // Renamed after it was written, as a file naming a printing twice does.
        "UPDATE card_printings SET name = 'Second Name' WHERE scryfall_id = 'p-twice';"
        "DELETE FROM card_printings WHERE scryfall_id IN ('p-brief', 'p-gone');"
        "UPDATE card_printings SET name = 'New Name' WHERE scryfall_id = 'p-renamed';");
    load.commit();
  }
  EXPECT_EQ(schema_but_ours(), schema_before_but_ours);
  for (std::string_view own : cv::db::own_index_names()) {
    if (own != cv::db::kMatchStatsIndex && own != cv::db::kStorefrontIndex) {
      EXPECT_FALSE(cv::db::has_index(conn, own)) << own;
    }
  }
  EXPECT_EQ(statistics(), statistics_before_but_ours);
  EXPECT_EQ(conn.query_text("PRAGMA integrity_check"), "ok");
  expect_names_match();

  // Built after the commit, as the job does: the same SQL.
  cv::db::build_missing_own_indexes(conn);
  EXPECT_EQ(schema(), schema_before);
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM printing_name_fts WHERE folded MATCH '\"second name\"'"), 1);
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM printing_name_fts WHERE folded MATCH '\"first name\"'"), 0);
  // The trigger is back: later printings are named again as they come.
  conn.exec("INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('p-later', 'o-new', 'Later')");
  expect_names_match();
}

TEST_F(ImportTransaction, WorkThatNeedsTheIndexesMayFollowTheRestore) {
  cv::sync::ImportTransaction load(conn, cv::sync::ImportTransaction::Indexes::SetAside);
  conn.exec("INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('p-new', 'o-old', 'Late')");
  load.restore();
  EXPECT_TRUE(cv::db::has_index(conn, "idx_printings_oracle_released"));
  load.restore();  // once only
  load.commit();
  EXPECT_EQ(schema_but_ours(), schema_before_but_ours);
  expect_names_match();
}

TEST_F(ImportTransaction, EndingWithoutACommitLeavesEverythingAsItWas) {
  const struct {
    const char* what;
    bool restored;
  } cases[] = {{"failed while writing", false}, {"failed after the restore", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      cv::sync::ImportTransaction load(conn, cv::sync::ImportTransaction::Indexes::SetAside);
      conn.exec("INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('p-lost', 'o-old', 'Lost')");
      if (c.restored) load.restore();
      throw std::runtime_error("the file broke off");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(schema(), schema_before);
    EXPECT_EQ(statistics(), statistics_before);
    EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM card_printings WHERE scryfall_id = 'p-lost'"), 0);
    expect_names_match();
    EXPECT_EQ(conn.query_int("PRAGMA foreign_keys"), 1);
  }
}

// Foreign keys go unenforced while the catalogue is set aside; the rows
// written are checked once before COMMIT, and only those.
TEST_F(ImportTransaction, ARowWrittenWithoutItsParentFailsTheCommitAndNamesItsTable) {
  const struct {
    const char* orphan;
    const char* table;
  } cases[] = {
      {"INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('p-stray', 'o-none', 'Stray')",
       "card_printings"},
      {"INSERT INTO prices (scryfall_id, usd) VALUES ('p-none', 1.5)", "prices"},
      {"INSERT INTO price_history (scryfall_id, usd, captured_at) VALUES ('p-none', 1.5, 'now')", "price_history"},
      // Keys before and among the parents' in order, and a NULL one beside a
      // parent whose key is NULL too, which is no parent of it.
      {"INSERT INTO prices (scryfall_id, usd) VALUES ('a-before-all', 1.5)", "prices"},
      {"INSERT INTO price_history (scryfall_id, usd, captured_at) VALUES ('p-fine', 1, 'now'), ('p-lost', 1, 'now'), "
       "('p-fine', 2, 'now')",
       "price_history"},
      {"INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES (NULL, 'o-fine', 'Keyless');"
       "INSERT INTO prices (scryfall_id, usd) VALUES (NULL, 1.5)",
       "prices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    try {
      cv::sync::ImportTransaction load(conn, cv::sync::ImportTransaction::Indexes::SetAside);
      conn.exec("INSERT INTO cards (oracle_id, name) VALUES ('o-fine', 'Fine');"
                "INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('p-fine', 'o-fine', 'Fine');"
                "INSERT INTO prices (scryfall_id, usd) VALUES ('p-fine', 2);");
      conn.exec(c.orphan);  // not refused as it is written
      load.commit();
      ADD_FAILURE() << "committed a row without its parent";
    } catch (const cv::db::SqliteError& e) {
      EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_FOREIGNKEY);
      EXPECT_NE(std::string(e.what()).find(std::string("into ") + c.table + " "), std::string::npos) << e.what();
    }
    EXPECT_EQ(schema(), schema_before);
    EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM card_printings WHERE scryfall_id IN ('p-fine', 'p-stray')"), 0);
    EXPECT_EQ(conn.query_int("PRAGMA foreign_keys"), 1);
  }
}

TEST_F(ImportTransaction, AnOldOrphanDoesNotFailTheCommitAndAKeptTransactionEnforcesEveryRow) {
  conn.exec("PRAGMA foreign_keys = OFF;"
            "INSERT INTO prices (scryfall_id, usd) VALUES ('p-of-another-game', 3);"
            "PRAGMA foreign_keys = ON;");
  {
    cv::sync::ImportTransaction load(conn, cv::sync::ImportTransaction::Indexes::SetAside);
    conn.exec("INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('p-new', 'o-old', 'New');"
              "INSERT INTO prices (scryfall_id, usd) VALUES ('p-new', 1);");
    EXPECT_NO_THROW(load.commit());
  }
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM prices WHERE scryfall_id = 'p-new'"), 1);
  EXPECT_EQ(conn.query_int("PRAGMA foreign_keys"), 1);

  cv::sync::ImportTransaction reimport(conn, cv::sync::ImportTransaction::Indexes::Kept);
  EXPECT_THROW(conn.exec("INSERT INTO prices (scryfall_id, usd) VALUES ('p-none', 1)"), cv::db::SqliteError);
}

}  // namespace
