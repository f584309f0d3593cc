#pragma once

#include <filesystem>

#include "db/sqlite.h"

namespace cv::db {

// Opens (creating if missing) a connection to the user's database with the
// connection settings every connection shares and the SQL functions `fold`
// and `ocrfold`. Throws `SqliteError` (kind Database).
Connection open_connection(const std::filesystem::path& path);

// Registers `fold` and `ocrfold` on a connection; every connection that
// writes card names needs them, because the name-index triggers call `fold`.
void register_sql_functions(Connection& conn);

// Refreshes the planner's statistics; never fails.
void optimize_database(Connection& conn) noexcept;

// The settings batch run on every new connection.
extern const char* const kConnectionSettings;

}  // namespace cv::db
