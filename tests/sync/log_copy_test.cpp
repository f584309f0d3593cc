// A first import's commit leaves its log in place, and the job's later
// commits too, until the copy on another thread brings it into the file.

#include <gtest/gtest.h>

#include <filesystem>

#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/table_writes.h"
#include "services/sync/import_transaction.h"
#include "services/sync/log_copy.h"
#include "support/temp_dir.h"

namespace {

using namespace cv::test;

TEST(LogCopy, AFirstImportsLogReachesTheFileOnlyThroughTheCopy) {
  TempDir dir;
  const auto path = dir.path() / "corvalunde.db";
  cv::db::Connection conn = cv::db::open_connection(path);
  cv::db::run_migrations(conn);
  conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto empty = std::filesystem::file_size(path);

  {
    cv::sync::ImportTransaction load(conn, cv::sync::ImportTransaction::Indexes::SetAside);
    // About 10 MB: ten times the log that makes a connection copy it back on its own.
    conn.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO cards (oracle_id, name, oracle_text) SELECT 'o' || i, 'Card ' || i, printf('%.500c', 'x') FROM n");
    load.commit();
  }
  // And a small commit after it, as the job's last-sync time is, once the
  // connection's record of written tables was read (which hooks it again
  // if anything took its place).
  const std::string_view settings[] = {"app_settings"};
  EXPECT_TRUE(cv::db::tables_stamp(conn, settings));
  conn.exec("INSERT INTO app_settings (key, value) VALUES ('after', '1')");
  EXPECT_EQ(std::filesystem::file_size(path), empty);

  cv::sync::LogCopy copy(path);
  copy.wait();
  EXPECT_GT(std::filesystem::file_size(path), empty + 8'000'000);
  EXPECT_GT(copy.seconds(), 0);
  cv::db::Connection other = cv::db::open_connection(path);
  EXPECT_EQ(other.query_int("SELECT COUNT(*) FROM cards"), 20000);
  EXPECT_EQ(other.query_text("PRAGMA integrity_check"), "ok");
}

TEST(LogCopy, ADatabaseThatCannotBeOpenedEndsTheCopyQuietly) {
  TempDir dir;
  cv::sync::LogCopy copy(dir.path() / "missing" / "corvalunde.db");
  copy.wait();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

}  // namespace
