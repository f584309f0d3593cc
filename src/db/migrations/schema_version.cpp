#include "db/migrations/schema_version.h"

#include <string>

namespace cv::db {

int64_t read_user_version(Connection& conn) {
  Statement st = conn.prepare("PRAGMA user_version");
  if (!st.step()) throw SqliteError(SQLITE_ERROR, "PRAGMA user_version returned no row");
  return st.get_int(0);
}

AppError newer_format_error(int64_t stored) {
  return AppError::other("This collection was last opened by a newer version of Corvalunde (database format v" +
                         std::to_string(stored) + "; this version understands v" + std::to_string(kSchemaVersion) +
                         "). Your data has not been changed. Update Corvalunde to open it.");
}

SchemaVersionCheck check_schema_version(Connection& conn) {
  const int64_t stored = read_user_version(conn);
  if (stored > kSchemaVersion) throw newer_format_error(stored);
  // Any stored format below kSchemaVersion, including 0, needs migration.
  return SchemaVersionCheck{stored != kSchemaVersion, stored, kSchemaVersion};
}

}  // namespace cv::db
