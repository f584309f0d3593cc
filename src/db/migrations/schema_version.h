#pragma once

#include <cstdint>

#include "db/sqlite.h"

namespace cv::db {

// The database format this release writes and understands; files of a higher
// format were written by a newer release and are refused untouched.
constexpr int64_t kSchemaVersion = 22;

// What start-up needs to know before it touches the file: whether an upgrade
// (and so a safety copy and a check afterwards) is due, and from which format.
struct SchemaVersionCheck {
  bool needs_migration = false;
  int64_t from = 0;
  int64_t to = kSchemaVersion;
};

// Reads `PRAGMA user_version`. Throws `SqliteError` (kind Database).
int64_t read_user_version(Connection& conn);

// The refusal for a file of a newer format (kind Other).
AppError newer_format_error(int64_t stored);

// Reads the stored format and refuses a newer one; writes nothing.
// Throws `AppError` (Other for a newer format, Database for an engine failure).
SchemaVersionCheck check_schema_version(Connection& conn);

}  // namespace cv::db
