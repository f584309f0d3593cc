#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/text_list.h"
#include "support/temp_dir.h"

namespace {

// One statement gathers every row's text and id, in the order SQLite reads
// them (a table's scan: row id order); a NULL or empty text keeps its place, and a text with bytes outside
// ASCII keeps them.
TEST(TextList, GathersEveryRowInOrder) {
  cv::test::TempDir dir;
  cv::db::Connection conn = cv::db::open_connection(dir / "t.db");
  conn.exec(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
      "INSERT INTO t VALUES (9, 'Æther'), (2, 'ab'), (5, NULL), (7, ''), (40, 'c');");
  cv::db::TextList list;
  cv::db::Statement st = conn.prepare("SELECT count(cv_gather(?1, id, name)) FROM t");
  cv::db::bind_text_list(st, 1, list);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_int(0), 0);  // the function gives NULL, which count() skips
  EXPECT_EQ(list.text, std::string("ab\0\0\0Æther\0c\0", 14));
  EXPECT_EQ(list.ends, (std::vector<uint32_t>{2, 3, 4, 11, 13}));
  EXPECT_EQ(list.ids, (std::vector<int64_t>{2, 5, 7, 9, 40}));
  EXPECT_FALSE(list.too_long);
}

// Without a list bound the statement fails instead of writing anywhere.
TEST(TextList, NeedsABoundList) {
  cv::test::TempDir dir;
  cv::db::Connection conn = cv::db::open_connection(dir / "t.db");
  EXPECT_THROW(conn.exec("SELECT cv_gather(NULL, 1, 'a')"), cv::db::SqliteError);
  EXPECT_THROW(conn.exec("SELECT cv_gather('cv_text_list', 1, 'a')"), cv::db::SqliteError);
}

}  // namespace
