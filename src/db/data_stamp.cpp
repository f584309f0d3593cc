/*
 * Captures, outside any transaction, the connection's serial number together with SQLite's
 * data_version, schema_version and total change count.
 */
#include "db/data_stamp.h"

namespace cv::db {

std::optional<DataStamp> data_stamp(Connection& conn) {
  if (conn.in_transaction()) return std::nullopt;
  DataStamp s;
  s.connection = conn.serial();
  s.data_version = conn.query_int("PRAGMA data_version").value_or(0);
  s.schema_version = conn.query_int("PRAGMA schema_version").value_or(0);
  s.changes = sqlite3_total_changes64(conn.handle());
  return s;
}

}  // namespace cv::db
