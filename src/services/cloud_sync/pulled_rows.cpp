// What a pulled row may carry before it touches local data: stamps that are
// dates of this world, and values the local commands could have written.

#include <cctype>

#include "services/collection/value_limits.h"
#include "services/games/games.h"
#include "services/cloud_sync/sync_sql.h"

namespace cv::cloudsync {

namespace {

bool digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS", a fraction, "Z" or "±HH:MM" (or neither, read as
// UTC); a space for the "T". SQLite alone would also read a bare number as a
// day count, or a date without its time.
bool has_stamp_form(std::string_view s) {
  if (!digits(s, 0, 4) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' ||
      !digits(s, 17, 2))
    return false;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    const size_t from = ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == from) return false;
  }
  if (i == s.size()) return true;
  if (s[i] == 'Z') return i + 1 == s.size();
  return (s[i] == '+' || s[i] == '-') && i + 6 == s.size() && digits(s, i + 1, 2) && s[i + 3] == ':' && digits(s, i + 4, 2);
}

// The stamp in the normalised form, or nothing when it is not a date.
std::optional<std::string> normalised_date(db::Connection& conn, std::string_view stamp) {
  if (!has_stamp_form(stamp)) return std::nullopt;
  db::Statement st = conn.prepare("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?1)");
  st.bind(1, stamp);
  if (!st.step() || st.is_null(0)) return std::nullopt;
  return st.get_text(0);
}

bool is_whole_number(const json::Value& v) {
  return v.is_number_integer() && (!v.is_number_unsigned() || v.get<uint64_t>() <= INT64_MAX);
}

}  // namespace

std::string latest_pulled_stamp(db::Connection& conn) {
  return conn.query_text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 day')").value_or("");
}

std::optional<std::string> stamp_refusal(db::Connection& conn, const RemoteRow& row, std::string_view latest) {
  const std::pair<const char*, const std::string*> stamps[] = {
      {"updated_at", &row.updated_at}, {"deleted_at", row.deleted_at ? &*row.deleted_at : nullptr}};
  for (const auto& [name, stamp] : stamps) {
    if (!stamp) continue;
    const std::optional<std::string> date = normalised_date(conn, *stamp);
    if (!date) return std::string(name) + " is not a date";
    if (*date > latest) return std::string(name) + " lies more than a day ahead of this device's clock";
  }
  return std::nullopt;
}

std::vector<Column> table_column_types(db::Connection& conn, std::string_view table) {
  std::vector<Column> out;
  db::Statement st = conn.prepare("PRAGMA table_info(" + std::string(table) + ")");
  while (st.step()) {
    std::string type = st.is_null(2) ? "" : st.get_text(2);
    for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.push_back({st.get_text(1), std::move(type)});
  }
  return out;
}

std::optional<std::string> value_refusal(std::string_view table, const Column& column, const json::Value& v) {
  const std::string& name = column.name;
  if (v.is_null()) return std::nullopt;  // NOT NULL columns refuse it themselves
  if (v.is_structured()) return "`" + name + "` is not a single value";
  // The declared type's affinity, as SQLite reads it.
  const std::string& type = column.type;
  if (type.find("INT") != std::string::npos) {
    if (!is_whole_number(v) && !v.is_boolean()) return "`" + name + "` is not a whole number";
  } else if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
             type.find("TEXT") != std::string::npos) {
    if (!v.is_string()) return "`" + name + "` is not text";
  } else if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
             type.find("DOUB") != std::string::npos) {
    if (!v.is_number()) return "`" + name + "` is not a number";
  }
  // The limits the local commands keep to.
  if (v.is_string() && v.get_ref<const std::string&>().size() > collection::kMaxTextBytes)
    return "`" + name + "` is longer than " + std::to_string(collection::kMaxTextBytes) + " bytes";
  if (name == "game" && !(v.is_string() && games::is_game_key(v.get_ref<const std::string&>())))
    return "`game` is not one of the supported games";
  if (name == "quantity") {
    // Only an edited collection stack may hold fewer than one copy.
    const int64_t lowest = table == "collection_items" ? collection::kMinEditedStackQuantity : 1;
    if (!(is_whole_number(v) && v.get<int64_t>() >= lowest && v.get<int64_t>() <= collection::kMaxQuantity))
      return "`quantity` is not a whole number from " + std::to_string(lowest) + " to " +
             std::to_string(collection::kMaxQuantity);
  }
  return std::nullopt;
}

}  // namespace cv::cloudsync
