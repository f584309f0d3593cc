/*
 * Tests DataStamp, a value read from a connection that changes when the database's content
 * changes, and StampedAnswer, which caches an answer keyed by a stamp and arguments. Each case
 * builds a fresh two-row file, takes a stamp, acts and compares stamps. The StampedAnswer tests
 * check which stamps and arguments find a kept answer, and when get reruns its reader.
 */
#include "db/data_stamp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/connection.h"
#include "db/copy_into.h"
#include "support/temp_dir.h"

namespace cv::db {
namespace {

using test::copy_into;

// A temp directory and a connection on a.db holding table t with two rows. dir is declared first,
// so it exists before conn opens.
struct Files {
  test::TempDir dir;
  Connection conn = open_connection(dir / "a.db");
  Files() { conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t (v) VALUES ('x'), ('y');"); }
};

TEST(DataStamp, MovesWithEveryKindOfWriteAndOnlyThen) {
  struct Case {
    const char* what;
    bool moves;
    std::function<void(Files&)> act;
  };
  // Reads, and statements that change no row, must leave the stamp alone. Any change must move it,
  // including a commit on another connection or pages written in by a backup restore.
  const Case cases[] = {
      {"a read", false, [](Files& f) { f.conn.query_int("SELECT COUNT(*) FROM t"); }},
      {"a statement that changes no row", false, [](Files& f) { f.conn.exec("DELETE FROM t WHERE id = 99"); }},
      {"an update on this connection", true, [](Files& f) { f.conn.exec("UPDATE t SET v = 'z' WHERE id = 1"); }},
      {"every row deleted at once", true, [](Files& f) { f.conn.exec("DELETE FROM t"); }},
      {"a commit on another connection", true,
       [](Files& f) { open_connection(f.dir / "a.db").exec("INSERT INTO t (v) VALUES ('w')"); }},
      {"a backup copied in", true,
       [](Files& f) {
         Connection other = open_connection(f.dir / "b.db");
         other.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t (v) VALUES ('q');");
         copy_into(other, f.conn);
       }},
  };
  for (const Case& c : cases) {
    Files f;
    f.conn.query_int("PRAGMA data_version");  // the first read of a connection
    const auto before = data_stamp(f.conn);
    ASSERT_TRUE(before) << c.what;
    c.act(f);
    const auto after = data_stamp(f.conn);
    // Only inequality is checked; how the stamp changes is not fixed here.
    EXPECT_EQ(before != after, c.moves) << c.what;
  }
}

// No stamp is given inside an open transaction, and two connections on one file get different,
// nonzero connection values.
TEST(DataStamp, NoneInsideATransactionAndNeverSharedByTwoConnections) {
  Files f;
  {
    Transaction tx(f.conn);
    EXPECT_FALSE(data_stamp(f.conn));
  }
  Connection second = open_connection(f.dir / "a.db");
  EXPECT_NE(data_stamp(f.conn)->connection, data_stamp(second)->connection);
  EXPECT_NE(data_stamp(f.conn)->connection, 0u);
}

TEST(StampedAnswer, FoundOnlyUnderTheStampAndArgumentsItWasKeptWith) {
  StampedAnswer<std::string, int> answer;
  const DataStamp kept{1, 2, 3, 4};
  // keep stores one answer under a stamp and an argument. A different argument, a different stamp
  // or no stamp all miss, and keeping under nullopt leaves the earlier answer in place.
  EXPECT_FALSE(answer.find(kept, 5));
  answer.keep(kept, "figures", 5);
  EXPECT_EQ(answer.find(kept, 5), "figures");
  EXPECT_FALSE(answer.find(kept, 6));
  EXPECT_FALSE(answer.find(DataStamp{1, 2, 4, 4}, 5));
  EXPECT_FALSE(answer.find(std::nullopt, 5));
  answer.keep(std::nullopt, "inside a transaction", 5);
  EXPECT_EQ(answer.find(kept, 5), "figures");
}

// A read that writes a temporary table of its own is found again; one that
// another connection wrote beside is read again.
TEST(StampedAnswer, KeepsAReadOnlyWhenNoOtherConnectionWroteDuringIt) {
  Files f;
  StampedAnswer<int64_t> answer;
  int reads = 0;
  const auto count = [&](bool write_beside) {
    // get keeps the reader's result only if no other connection wrote during the read. The first
    // call counts 2 while another write lands and is not kept. The second counts 3 and is kept,
    // and the third is served from the cache. The reader's own temp-table writes do not count.
    return answer.get(f.conn, {}, [&] {
      ++reads;
      f.conn.exec("DROP TABLE IF EXISTS temp.x; CREATE TEMP TABLE x AS SELECT * FROM t; INSERT INTO x DEFAULT VALUES;");
      const int64_t rows = *f.conn.query_int("SELECT COUNT(*) FROM t");
      if (write_beside) open_connection(f.dir / "a.db").exec("INSERT INTO t (v) VALUES ('w')");
      return rows;
    });
  };
  EXPECT_EQ(count(true), 2);
  EXPECT_EQ(count(false), 3);
  EXPECT_EQ(count(false), 3);
  EXPECT_EQ(reads, 2);
  // A write on f.conn moves the stamp, so the next get reruns the reader and sees 4 rows.
  f.conn.exec("INSERT INTO t (v) VALUES ('z')");
  EXPECT_EQ(count(false), 4);
  EXPECT_EQ(reads, 3);
}

}  // namespace
}  // namespace cv::db
