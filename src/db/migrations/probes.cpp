#include "db/migrations/probes.h"

namespace cv::db {

namespace {

Statement table_info(Connection& conn, std::string_view table) {
  std::string sql = "PRAGMA table_info(";
  sql += table;
  sql += ')';
  return conn.prepare(sql);
}

}  // namespace

bool column_exists(Connection& conn, std::string_view table, std::string_view column) {
  Statement st = table_info(conn, table);
  while (st.step()) {
    // Returns at the first match without stepping through the remaining rows.
    if (st.get_text_view(1) == column) return true;
  }
  return false;
}

std::vector<std::string> table_columns(Connection& conn, std::string_view table) {
  Statement st = table_info(conn, table);
  std::vector<std::string> names;
  while (st.step()) names.push_back(st.get_text(1));
  return names;
}

}  // namespace cv::db
