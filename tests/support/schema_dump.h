#pragma once

// The database's schema as text (every entry of sqlite_master in name
// order), and the golden format-22 schema it must equal.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace cv::test {

inline const std::filesystem::path kGoldenSchema =
    std::filesystem::path(CORVALUNDE_FIXTURES) / "db" / "schema_v22.txt";

inline std::string golden_schema() {
  std::ifstream in(kGoldenSchema, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Entries whose name begins with one of `leave_out` are not listed.
inline std::string schema_dump(db::Connection& c, std::initializer_list<std::string_view> leave_out = {}) {
  std::string out;
  db::Statement st = c.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  while (st.step()) {
    const std::string name = st.get_text(1);
    bool skip = false;
    for (std::string_view prefix : leave_out) skip = skip || name.rfind(prefix, 0) == 0;
    if (skip) continue;
    out += st.get_text(0) + " " + name + "\n";
    out += st.is_null(2) ? std::string("(no sql)") : st.get_text(2);
    out += "\n\n";
  }
  return out;
}

}  // namespace cv::test
