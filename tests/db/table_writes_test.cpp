/*
 * Tests tables_stamp, which for a list of table names returns a per-file snapshot: one generation
 * counter per table, plus an epoch, a schema version and a file identity. A commit that writes
 * rows to a table moves that table's generation. Changes the hooks cannot attribute to a table,
 * such as writes by other processes, backups copied in or a replaced WAL hook, move the epoch
 * instead. No stamp is given inside a transaction, for databases not in WAL mode, or while a
 * commit is not yet published. The tests also check delete_all_rows and the checkpointing that
 * takes the place of SQLite's automatic one. TablesAnswer builds on the stamp to cache a computed
 * value until one of its tables is written.
 */
#include "db/table_writes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "db/connection.h"
#include "db/copy_into.h"
#include "support/temp_dir.h"

namespace cv::db {
namespace {

// The Files fixture creates these two tables; in every stamp, generations[0] is "a" and
// generations[1] is "b".
constexpr std::string_view kTables[] = {"a", "b"};

std::optional<TablesStamp> stamp(Connection& conn) { return tables_stamp(conn, kTables); }

// A file with two tables, a writer and a reader that has looked once.
struct Files {
  test::TempDir dir;
  std::filesystem::path path = dir / "x.db";
  Connection writer = open_connection(path);
  Connection reader = open_connection(path);
  Files() {
    writer.exec(
        "CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT);"
        "CREATE TABLE b (id INTEGER PRIMARY KEY, v TEXT);"
        "INSERT INTO a (v) VALUES ('x'), ('y'); INSERT INTO b (v) VALUES ('x');");
    // Both connections take a stamp once at setup, so each case starts from stamps the connections
    // have already taken.
    stamp(writer);
    stamp(reader);
  }
};

// What moved between two stamps: "a", "b", "epoch", "schema", joined.
std::string moved(const std::optional<TablesStamp>& before, const std::optional<TablesStamp>& after) {
  // A missing stamp on either side reports "no stamp" instead of a comparison.
  if (!before || !after) return "no stamp";
  std::string out;
  const auto note = [&](bool differs, const char* what) {
    // Names are joined with single spaces in a fixed order, so expectations such as "a epoch" are
    // exact strings.
    if (differs) out += out.empty() ? what : std::string(" ") + what;
  };
  note(before->generations[0] != after->generations[0], "a");
  note(before->generations[1] != after->generations[1], "b");
  note(before->epoch != after->epoch, "epoch");
  note(before->schema_version != after->schema_version, "schema");
  // A change of file identity is reported as "file", in addition to the four kinds named above.
  note(before->file != after->file, "file");
  return out;
}

using test::copy_into;

// Writes `sql` from a child process with a plain SQLite connection.
void write_from_another_process(const std::filesystem::path& path, const char* sql) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child uses a plain sqlite3 handle, so none of this process's connection hooks see its
    // write.
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    // The busy timeout of 5000 ms lets the child wait out a lock held by the parent's connections
    // instead of failing at once.
    if (rc == SQLITE_OK) sqlite3_busy_timeout(db, 5000);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::_exit(rc == SQLITE_OK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The parent asserts a normal exit with status 0, so a failed write in the child fails the test.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TablesStamp, EachWriteMovesTheTablesItWroteOnEveryConnection) {
  struct Case {
    const char* what;
    const char* sql;
    const char* moves;
  };
  // A read, a delete that matches nothing and a temporary table move nothing. In the savepoint
  // case, "b" moves even though its delete was rolled back to the savepoint, while a transaction
  // rolled back as a whole moves nothing.
  const Case cases[] = {
      {"a read", "SELECT * FROM a", ""},
      {"a delete that matches nothing", "DELETE FROM a WHERE id = 99", ""},
      {"a temporary table", "CREATE TEMP TABLE t (v); INSERT INTO t VALUES (1)", ""},
      {"an insert", "INSERT INTO a (v) VALUES ('z')", "a"},
      {"an update", "UPDATE b SET v = 'q'", "b"},
      {"one row deleted", "DELETE FROM a WHERE id = 1", "a"},
      {"every row deleted at once", "DELETE FROM a", "a"},
      {"a replace", "INSERT OR REPLACE INTO b (id, v) VALUES (1, 'r')", "b"},
      {"both in one transaction", "BEGIN; UPDATE a SET v = 'p'; DELETE FROM b; COMMIT", "a b"},
      {"a savepoint rolled back, then committed",
       "BEGIN; SAVEPOINT s; DELETE FROM b; ROLLBACK TO s; RELEASE s; UPDATE a SET v = 'p'; COMMIT", "a b"},
      {"a transaction rolled back", "BEGIN; DELETE FROM a; INSERT INTO b (v) VALUES ('n'); ROLLBACK", ""},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh file, so no movement carries over from one case to the next.
    Files f;
    const auto reader_before = stamp(f.reader), writer_before = stamp(f.writer);
    f.writer.exec(c.sql);
    // The reader and the writer must see the same movement, because stamps are shared by every
    // connection to the file.
    EXPECT_EQ(moved(reader_before, stamp(f.reader)), c.moves) << c.what << " (another connection)";
    EXPECT_EQ(moved(writer_before, stamp(f.writer)), c.moves) << c.what << " (the writer)";
  }
}

// A full-text table's rows live in its shadow tables, which the row hook sees.
TEST(TablesStamp, AFullTextTableMovesWithItsShadowTables) {
  Files f;
  f.writer.exec("CREATE VIRTUAL TABLE words USING fts5(w)");
  constexpr std::string_view words[] = {"words", "a"};
  const auto before = tables_stamp(f.reader, words);
  f.writer.exec("INSERT INTO words (w) VALUES ('lotus')");
  const auto after = tables_stamp(f.reader, words);
  ASSERT_TRUE(before && after);
  // The insert writes only the full-text table's shadow tables, yet the movement lands on "words"
  // and nowhere else; the epoch stays put, so the write was attributed rather than counted as
  // unknown.
  EXPECT_NE(before->generations[0], after->generations[0]);
  EXPECT_EQ(before->generations[1], after->generations[1]);
  EXPECT_EQ(before->epoch, after->epoch);
}

TEST(TablesStamp, NoneInsideATransactionOrForDatabasesNotInWalMode) {
  Files f;
  {
    // An open transaction on the reader itself is enough to withhold the stamp.
    Transaction tx(f.reader);
    EXPECT_FALSE(stamp(f.reader));
  }
  // A memory database, and a file opened directly with kOpenFlags rather than through
  // open_connection, give no stamp either.
  Connection memory(":memory:", kOpenFlags);
  EXPECT_FALSE(stamp(memory));
  Connection journal((f.dir / "journal.db").string(), kOpenFlags);
  journal.exec("CREATE TABLE a (v)");
  EXPECT_FALSE(stamp(journal));
}

TEST(TablesStamp, SharedByConnectionsToOneFileOnly) {
  Files f, other;
  EXPECT_EQ(stamp(f.writer), stamp(f.reader));
  // Two separate files never share a stamp, even when their schemas and contents match.
  EXPECT_NE(stamp(f.writer), stamp(other.writer));
}

// A reader that sees a table's new generation must also see its new rows:
// under one generation every reader counts the same rows.
TEST(TablesStamp, PublishedOnlyOnceTheCommitIsVisible) {
  Files f;
  constexpr int kWrites = 2000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i) f.writer.exec("INSERT INTO a (v) VALUES ('w')");
    done = true;
  });
  std::map<uint64_t, int64_t> rows_under;
  int stamped = 0, mismatches = 0;
  // Each pass stamps, counts, then stamps again, and keeps the count only when the two stamps are
  // equal, so no commit was published while it was counted.
  while (!done) {
    const auto before = stamp(f.reader);
    const int64_t rows = *f.reader.query_int("SELECT COUNT(*) FROM a");
    if (!before || stamp(f.reader) != before) continue;
    ++stamped;
    // The first count seen under a generation of "a" is recorded; any later count under the same
    // generation that differs is a mismatch, which would mean a generation was published before
    // its rows were visible.
    const auto [it, first] = rows_under.emplace(before->generations[0], rows);
    if (!first && it->second != rows) ++mismatches;
  }
  writer.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(stamped, 0);
  const auto last = stamp(f.reader);
  ASSERT_TRUE(last);
  const auto kept = rows_under.find(last->generations[0]);
  if (kept != rows_under.end()) {
    // If the final generation was ever sampled, its count must be all 2000 inserts plus the
    // fixture's two rows.
    EXPECT_EQ(kept->second, kWrites + 2);
  }
}

// A statement reset before its end commits in the reset, and SQLite calls
// the WAL hook only at the connection's next finished statement: until then
// no stamp of the file may be given, and after it the table has moved.
TEST(TablesStamp, ACommitFinishedByAResetIsPublishedLate) {
  Files f;
  const auto before = stamp(f.reader);
  {
    Statement insert = f.writer.prepare("INSERT INTO a (v) VALUES ('r') RETURNING id");
    // One step runs the insert and yields the RETURNING row; the reset then finishes the statement
    // and commits it.
    ASSERT_TRUE(insert.step());
    insert.reset();
  }
  // The reader already sees the third row, yet the stamp is withheld because the writer has not
  // yet finished another statement.
  EXPECT_EQ(*f.reader.query_int("SELECT COUNT(*) FROM a"), 3);
  EXPECT_FALSE(stamp(f.reader));
  // Any finished statement on the writer, even SELECT 1, lets the pending commit be published as a
  // move of "a" alone.
  f.writer.exec("SELECT 1");
  EXPECT_EQ(moved(before, stamp(f.reader)), "a");
}

TEST(TablesStamp, WritesNoRowHookSeesMoveTheWholeStamp) {
  struct Case {
    const char* what;
    std::function<void(Files&)> act;
    const char* reader_sees;
  };
  const Case cases[] = {
      {"a backup copied in",
       [](Files& f) {
         // The other file has the same two tables, so "a" and "b" still exist after its contents
         // are copied over the fixture's file.
         Connection other = open_connection(f.dir / "other.db");
         other.exec("CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT); CREATE TABLE b (id INTEGER PRIMARY KEY, v TEXT);");
         copy_into(other, f.writer);
       },
       "epoch schema"},
      {"another process", [](Files& f) { write_from_another_process(f.path, "INSERT INTO b (v) VALUES ('o')"); },
       "epoch"},
      {"another process while no connection of ours was open",
       [](Files& f) {
         const std::filesystem::path path = f.path;
         // Both connections are closed before the child writes, and only the reader is reopened,
         // so the change must be noticed without a connection that was open during the write.
         f.writer.close();
         f.reader.close();
         write_from_another_process(path, "INSERT INTO b (v) VALUES ('o')");
         f.reader = open_connection(path);
       },
       "epoch"},
  };
  for (const Case& c : cases) {
    Files f;
    const auto before = stamp(f.reader);
    c.act(f);
    EXPECT_EQ(moved(before, stamp(f.reader)), c.reader_sees) << c.what;
  }
}

TEST(TablesStamp, AReplacedWalHookIsCaughtAndPutBack) {
  Files f;
  auto before = stamp(f.reader);
  f.writer.exec("PRAGMA wal_autocheckpoint = 5");
  EXPECT_EQ(moved(before, stamp(f.writer)), "epoch");

  f.writer.exec("PRAGMA wal_autocheckpoint = 5");
  before = stamp(f.reader);
  // After a second replacement, this insert is still recorded for "a" but also moves the epoch.
  // The following insert moves "a" alone, which shows the hook was put back.
  f.writer.exec("INSERT INTO a (v) VALUES ('z')");
  EXPECT_EQ(moved(before, stamp(f.reader)), "a epoch");
  before = stamp(f.reader);
  f.writer.exec("INSERT INTO a (v) VALUES ('z')");
  EXPECT_EQ(moved(before, stamp(f.reader)), "a");
}

// The hook replaces SQLite's automatic checkpoint: the log must still be
// copied back and reused rather than grow with every commit.
TEST(TablesStamp, TheLogIsStillCheckpointed) {
  struct Case {
    int pages;
    bool bounded;
  };
  for (const Case c : {Case{20, true}, Case{0, false}}) {
    Files f;
    // The reader is closed, so the writer is the file's only connection while the log grows.
    f.reader.close();
    set_wal_autocheckpoint(f.writer, c.pages);
    for (int i = 0; i < 400; ++i) f.writer.exec("INSERT INTO a (v) VALUES (hex(randomblob(200)))");
    const auto log_bytes = std::filesystem::file_size(f.dir / "x.db-wal");
    // The limit is 40 pages of 4096 bytes. Each of the 400 autocommit inserts appends at least one
    // page to the log, so with 0 pages, which turns checkpoints off, the log must pass it; with 20
    // it stays below.
    EXPECT_EQ(log_bytes < 40 * 4096, c.bounded) << c.pages << " pages: " << log_bytes << " bytes";
  }
}

// Emptied at once, or row by row where a trigger or a foreign key writes
// another table too: either way every table written moves, and only those.
TEST(TablesStamp, AWholeTableEmptiedMovesWhatItWrote) {
  struct Case {
    const char* what;
    const char* setup;  // on a fresh pair of tables a and b
    const char* table;
    const char* moves;
  };
  const Case cases[] = {
      {"plain table", "", "a", "a"},
      {"inside a transaction", "", "b", "b"},
      {"with a trigger writing b", "CREATE TRIGGER t AFTER DELETE ON a BEGIN INSERT INTO b (v) VALUES (old.v); END;",
       "a", "a b"},
      {"that b's foreign key points at",
       "CREATE TABLE c (id INTEGER PRIMARY KEY); INSERT INTO c VALUES (1);"
       "DROP TABLE b; CREATE TABLE b (id INTEGER PRIMARY KEY, v TEXT, c INTEGER REFERENCES c(id) ON DELETE CASCADE);"
       "INSERT INTO b (v, c) VALUES ('x', 1);",
       "c", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files f;
    f.writer.exec(c.setup);
    // Foreign keys are switched on after setup so that deleting from c cascades into b.
    f.writer.exec("PRAGMA foreign_keys = ON");
    const auto before = stamp(f.reader);
    // The case is picked by its description; only that one wraps the delete in BEGIN and COMMIT.
    const bool in_transaction = std::string_view(c.what) == "inside a transaction";
    if (in_transaction) f.writer.exec("BEGIN");
    delete_all_rows(f.writer, c.table);
    if (in_transaction) f.writer.exec("COMMIT");
    // In the last case, c is not in kTables, so the cascade shows only as a move of "b".
    EXPECT_EQ(moved(before, stamp(f.reader)), c.moves);
    EXPECT_EQ(f.reader.query_int(std::string("SELECT COUNT(*) FROM ") + c.table), 0);
    // The hook is back: a later row write is recorded as before.
    const auto again = stamp(f.reader);
    f.writer.exec("INSERT INTO a (v) VALUES ('z')");
    EXPECT_EQ(moved(again, stamp(f.reader)), "a");
  }
  Files f;
  // A table name that carries a second statement makes delete_all_rows throw.
  EXPECT_THROW(delete_all_rows(f.writer, "a; DROP TABLE b"), std::invalid_argument);
}

TEST(TablesAnswer, ReadAgainOnlyAfterAWriteToOneOfItsTables) {
  Files f;
  // The answer depends only on table "a"; the lambda below counts how often the value is computed
  // afresh.
  TablesAnswer<int64_t> answer{"a"};
  int reads = 0;
  const auto count = [&] {
    return answer.get(f.reader, {}, [&] {
      ++reads;
      return *f.reader.query_int("SELECT COUNT(*) FROM a");
    });
  };
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(count(), 2);
  f.writer.exec("INSERT INTO b (v) VALUES ('z')");
  // A write to "b" leaves the cached count in place, so reads stays at 1.
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(reads, 1);
  f.writer.exec("INSERT INTO a (v) VALUES ('z')");
  // A write to "a" moves its generation, so the count is read again and gives 3.
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace cv::db
