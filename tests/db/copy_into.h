#pragma once

#include <gtest/gtest.h>

#include "db/sqlite.h"

namespace cv::test {

// Copies `from` over `to` page by page, as a backup restore does.
inline void copy_into(db::Connection& from, db::Connection& to) {
  sqlite3_backup* b = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(b), SQLITE_OK);
}

}  // namespace cv::test
