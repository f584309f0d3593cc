/*
 * Reads and writes app settings as text key–value rows in the app_settings table, one prepared
 * statement per call. Reads accept only text columns; writes overwrite by key.
 */
#include "services/settings/settings_store.h"

namespace cv::settings {

std::optional<std::string> get_setting(db::Connection& conn, std::string_view key) noexcept {
  try {
    db::Statement st = conn.prepare("SELECT value FROM app_settings WHERE key = ?1");
    st.bind(1, key);
    // No row, or a value stored as anything but text (NULL, a number), counts as absent rather
    // than being converted.
    if (!st.step() || st.column_type(0) != SQLITE_TEXT) return std::nullopt;
    return st.get_text(0);
  } catch (...) {
    return std::nullopt;
  }
}

int upsert_setting(db::Connection& conn, std::string_view key, std::string_view value) {
  // ON CONFLICT(key) needs a unique index on key; a second write of the same key replaces its
  // value instead of failing.
  db::Statement st = conn.prepare(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st.bind(1, key).bind(2, value);
  return st.run();
}

std::map<std::string, std::string> get_all_settings(db::Connection& conn) {
  db::Statement st = conn.prepare("SELECT key, value FROM app_settings");
  std::map<std::string, std::string> out;
  while (st.step()) {
    if (st.column_type(0) != SQLITE_TEXT || st.column_type(1) != SQLITE_TEXT) {
      // Names the first non-text column: if both columns are wrong, index 0 is reported.
      throw AppError::database("Invalid column type at index: " +
                               std::to_string(st.column_type(0) != SQLITE_TEXT ? 0 : 1) +
                               ", name: " + st.column_name(st.column_type(0) != SQLITE_TEXT ? 0 : 1));
    }
    out.emplace(st.get_text(0), st.get_text(1));
  }
  return out;
}

}  // namespace cv::settings
