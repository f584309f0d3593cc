#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace cv::db {

// Schema probes over `PRAGMA table_info`. The table name goes into the
// statement text as given, unquoted: callers pass only this program's own
// table names. A table that does not exist has no columns.
// Both throw `SqliteError` (kind Database).

// Case-sensitive, byte-for-byte match on the column name.
bool column_exists(Connection& conn, std::string_view table, std::string_view column);

// The column names in table order.
std::vector<std::string> table_columns(Connection& conn, std::string_view table);

}  // namespace cv::db
