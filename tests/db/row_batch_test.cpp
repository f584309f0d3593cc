/*
 * Tests RowBatch, a batch of rows with a fixed column count that SQL reads through the
 * table-valued function cv_rows, with the batch bound to that function's one parameter. Each test
 * gets a fresh database file in its own temporary folder. The fixture's read() runs a SELECT over
 * the bound batch and renders every row as a type letter and a value per column, so whole result
 * sets compare as vectors of strings.
 */
#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/row_batch.h"
#include "support/temp_dir.h"

namespace {

using cv::db::RowBatch;

class RowBatchTest : public ::testing::Test {
 protected:
  cv::test::TempDir dir;
  cv::db::Connection conn = cv::db::open_connection(dir / "t.db");

  // Each row as text: type letter and value per column.
  std::vector<std::string> read(const RowBatch& rows, const std::string& columns) {
    // The column list is spliced in as given, so callers may pass expressions such as length(c3)
    // as well as plain columns.
    cv::db::Statement st = conn.prepare("SELECT " + columns + " FROM cv_rows(?1)");
    st.bind(1, rows);
    std::vector<std::string> out;
    while (st.step()) {
      std::string r;
      for (int c = 0; c < st.column_count(); ++c) {
        switch (st.column_type(c)) {
          case SQLITE_NULL: r += "n|"; break;
          case SQLITE_INTEGER: r += "i" + std::to_string(st.get_int(c)) + "|"; break;
          case SQLITE_FLOAT: r += "r" + st.get_text(c) + "|"; break;
          default: r += "t" + st.get_text(c) + "|";
        }
      }
      out.push_back(r);
    }
    return out;
  }
};

TEST_F(RowBatchTest, RowsComeBackInOrderWithTheirTypes) {
  RowBatch rows(4);
  rows.row().add(nullptr).add(int64_t{-7}).add(2.5).add("Æther Vial");
  // An empty optional reads as NULL, true as the integer 1, and an empty string as empty text
  // whose length is 0.
  rows.row().add(std::optional<std::string>()).add(true).add(std::optional<double>(0.25)).add(std::string());
  rows.row().add("only the first");  // the rest read as NULL
  EXPECT_EQ(rows.size(), 3u);
  // Columns past the batch width, like c23 here, read as NULL. SQLite's length() counts
  // characters, so the ten-character name with one non-ASCII letter gives 10.
  EXPECT_EQ(read(rows, "c0, c1, c2, c3, length(c3), c23"),
            (std::vector<std::string>{"n|i-7|r2.5|tÆther Vial|i10|n|", "n|i1|r0.25|t|i0|n|",
                                      "tonly the first|n|n|n|n|n|"}));
}

TEST_F(RowBatchTest, ARewrittenRowKeepsItsPlace) {
  RowBatch rows(2);
  rows.row().add("a").add(1);
  rows.row().add("b").add(2);
  // rewrite(0) replaces row 0's values while the row stays ahead of row 1.
  rows.rewrite(0).add("a").add(3);
  EXPECT_EQ(read(rows, "c0, c1"), (std::vector<std::string>{"ta|i3|", "tb|i2|"}));
  rows.clear();
  EXPECT_TRUE(read(rows, "c0").empty());
  // After clear() the width of 2 still holds: a third value in one row throws.
  EXPECT_THROW(rows.row().add(1).add(2).add(3), std::logic_error);
}

TEST_F(RowBatchTest, WithoutABatchThereAreNoRows) {
  cv::db::Statement st = conn.prepare("SELECT count(*) FROM cv_rows(?1)");
  // With ?1 left unbound, the function yields an empty table rather than an error.
  EXPECT_TRUE(st.step());
  EXPECT_EQ(st.get_int(0), 0);
  // Reading it without its argument is no plan at all.
  EXPECT_THROW(conn.prepare("SELECT c0 FROM cv_rows"), cv::db::SqliteError);
}

// What the importers rely on: one INSERT … SELECT behaves as the rows'
// statements one after another, a repeated key updating the row in place.
TEST_F(RowBatchTest, AnUpsertOverABatchActsRowByRow) {
  conn.exec("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)");
  RowBatch rows(2);
  rows.row().add("a").add(1);
  rows.row().add("b").add(2);
  rows.row().add("a").add(3);
  cv::db::Statement st = conn.prepare(
      "INSERT INTO t (k, v) SELECT c0, c1 FROM cv_rows(?1) WHERE true ON CONFLICT(k) DO UPDATE SET v = excluded.v");
  st.bind(1, rows);
  st.run();
  // Running the statement leaves the bound batch itself unchanged.
  EXPECT_EQ(read(rows, "c0"), (std::vector<std::string>{"ta|", "tb|", "ta|"}));
  // Ordering by rowid shows that "a" kept its first place, so the third row updated it rather than
  // replacing it.
  cv::db::Statement check = conn.prepare("SELECT group_concat(k || v, ',') FROM (SELECT k, v FROM t ORDER BY rowid)");
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.get_text(0), "a3,b2");
}

}  // namespace
