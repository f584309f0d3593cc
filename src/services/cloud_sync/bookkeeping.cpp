// Sync bookkeeping: `sync_state` keys, stamps, the data object of a row, the
// pending-change count, and who the calls work for.

#include <cmath>
#include <limits>

#include "base/text/utf8.h"
#include "db/migrations/probes.h"
#include "services/cloud_sync/cloud_sync.h"
#include "services/cloud_sync/sync_sql.h"

namespace cv::cloudsync {

namespace {

// ASCII hex digit in either case.
bool is_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Time from SQLite's clock in UTC; `%f` gives seconds with three decimals, followed by "Z".
std::string db_now(db::Connection& conn) {
  db::Statement st = conn.prepare("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')");
  st.step();
  return st.get_text(0);
}

}  // namespace

// Linear scan of `kSyncedTables`.
bool is_synced_table(std::string_view name) noexcept {
  for (std::string_view t : kSyncedTables)
    if (t == name) return true;
  return false;
}

bool is_child_table(std::string_view name) noexcept {
  return name == "deck_cards" || name == "deck_categories" || name == "matches";
}

// Columns of a child table that hold ids of local rows: three for `matches`, `deck_id` for the
// other child tables, none for any other table.
std::vector<std::string> local_link_columns(std::string_view table) {
  if (table == "matches") return {"deck_id", "deck_version_id", "imported_from_game_id"};
  if (is_child_table(table)) return {"deck_id"};
  return {};
}

// Upper- and lower-case hex are both accepted, and the dashes must sit at offsets 8, 13, 18 and
// 23.
bool is_valid_user_id(std::string_view id) noexcept {
  // 8-4-4-4-12 hexadecimal digits.
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !is_hex(id[i])) return false;
  }
  return true;
}

// 1 to 64 characters, each `isalnum`, '-' or '_'.
bool is_valid_device_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

Account make_account(const net::CloudConfig& config, std::string access_token, std::string user_id) {
  if (!is_valid_user_id(user_id)) throw AppError::invalid_input("This sign-in has no valid user id. Sign in again.");
  std::string base = config.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return Account{std::move(base), config.anon_key, std::move(access_token), std::move(user_id)};
}

// One process-wide mutex, built on first use.
std::mutex& sync_lock() {
  static std::mutex m;
  return m;
}

// A missing key, a value that is not text (NULL or a number), or a failing statement all give
// `fallback`.
std::string get_sync_state(db::Connection& conn, std::string_view key, std::string_view fallback) {
  try {
    db::Statement st = conn.prepare("SELECT value FROM sync_state WHERE key = ?1");
    st.bind(1, key);
    if (st.step() && st.column_type(0) == SQLITE_TEXT) return st.get_text(0);
  } catch (const AppError&) {
  }
  return std::string(fallback);
}

// Upsert: a new key is inserted, an existing one gets the new value.
void put_sync_state(db::Connection& conn, std::string_view key, std::string_view value) {
  db::Statement st = conn.prepare(
      "INSERT INTO sync_state (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st.bind(1, key).bind(2, value).run();
}

void delete_sync_state_key(db::Connection& conn, std::string_view key) {
  conn.prepare("DELETE FROM sync_state WHERE key = ?1").bind(1, key).run();
}

// Rewrites the stamp through the SQL expression `norm`; on failure or a non-text result the stamp
// comes back unchanged.
std::string normalize_timestamp(db::Connection& conn, std::string_view stamp) {
  try {
    db::Statement st = conn.prepare("SELECT " + norm("?1"));
    st.bind(1, stamp);
    if (st.step() && st.column_type(0) == SQLITE_TEXT) return st.get_text(0);
  } catch (const AppError&) {
  }
  return std::string(stamp);
}

namespace {

std::pair<std::string, std::string> read_push_cursor(db::Connection& conn, const Ledger& ledger) {
  std::string cursor = get_sync_state(conn, ledger.key("push_cursor"), kNever);
  const std::string now = db_now(conn);
  // A cursor later than the database clock is clamped to now with no uid. String comparison of the
  // normalized cursor against the "Z"-suffixed clock decides this.
  if (normalize_timestamp(conn, cursor) > now) return {now, ""};
  return {cursor, get_sync_state(conn, ledger.key("push_cursor_uid"), "")};
}

}  // namespace

// The current account's cursor, read with a default Ledger.
std::pair<std::string, std::string> read_push_cursor(db::Connection& conn) { return read_push_cursor(conn, Ledger{}); }

json::Value row_to_json_data(const db::Statement& row, const std::vector<std::string>& names,
                             const std::vector<std::string>& excluded) {
  json::Value out = json::Value::object();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // Row identity and stamp columns never enter the data object, nor does any name in `excluded`.
    if (name == "id" || name == "uid" || name == "updated_at" || name == "__norm_updated") continue;
    bool skip = false;
    for (const auto& e : excluded) skip = skip || e == name;
    if (skip) continue;
    // More names than result columns raises a database error instead of reading past the row.
    if (static_cast<int>(i) >= row.column_count()) throw AppError::database("column index out of range");
    const int col = static_cast<int>(i);
    switch (row.column_type(col)) {
      case SQLITE_NULL: out[name] = nullptr; break;
      case SQLITE_INTEGER: out[name] = row.get_int(col); break;
      case SQLITE_FLOAT: {
        const double d = row.get_double(col);
        // NaN and infinities become JSON null, which JSON can hold.
        out[name] = std::isfinite(d) ? json::Value(d) : json::Value();
        break;
      }
      // Text is passed through `to_valid_utf8` before it goes into JSON.
      case SQLITE_TEXT: out[name] = text::to_valid_utf8(row.get_text_view(col)); break;
      default: break;  // BLOBs do not travel
    }
  }
  return out;
}

void bind_json(db::Statement& st, int index, const json::Value& v) {
  if (v.is_null()) {
    st.bind(index, nullptr);
  } else if (v.is_boolean()) {
    // Booleans are stored as 1 or 0.
    st.bind(index, static_cast<int64_t>(v.get<bool>() ? 1 : 0));
  } else if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // Values above INT64_MAX are bound as double: 2^63 fits no int64 and loses precision beyond
    // 2^53.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      st.bind(index, static_cast<int64_t>(u));
    else
      st.bind(index, static_cast<double>(u));
  } else if (v.is_number_integer()) {
    st.bind(index, v.get<int64_t>());
  } else if (v.is_number_float()) {
    st.bind(index, v.get<double>());
  } else if (v.is_string()) {
    st.bind(index, v.get_ref<const std::string&>());
  } else {
    // Arrays and objects are bound as their JSON text.
    st.bind(index, v.dump());
  }
}

std::optional<SyncEvent> read_sync_event(db::Connection& conn, std::string_view key) {
  const std::string text = get_sync_state(conn, key, "");
  json::Value v = json::Value::parse(text, nullptr, false);
  // A missing key gives "", which fails to parse, so it reads as no event, like malformed or
  // non-object text.
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  auto at = v.find("at");
  auto summary = v.find("summary");
  if (at == v.end() || summary == v.end() || !at->is_string() || !summary->is_string()) return std::nullopt;
  return SyncEvent{at->get<std::string>(), summary->get<std::string>()};
}

void record_sync_event(db::Connection& conn, std::string_view key, const std::string& summary) noexcept {
  try {
    std::string at;
    try {
      // If the clock query fails, `at` stays empty and the event is still written.
      at = db_now(conn);
    } catch (const AppError&) {
    }
    put_sync_state(conn, key, json::to_json(SyncEvent{at, summary}));
  } catch (...) {
    // The run it records has already succeeded.
  }
}

SyncStatus pending_changes(db::Connection& conn, std::string_view user_id) {
  const Ledger ledger = ledger_of(conn, user_id);
  auto [cursor, cursor_uid] = read_push_cursor(conn, ledger);
  SyncStatus status;
  for (std::string_view t : kSyncedTables) {
    // `changed_rows_from` builds the FROM clause; ?1 and ?2 are the cursor stamp and uid, for each
    // synced table in turn.
    db::Statement st = conn.prepare("SELECT COUNT(*) " + changed_rows_from(t, ledger));
    st.bind(1, cursor).bind(2, cursor_uid);
    st.step();
    status.rows += static_cast<uint64_t>(st.get_int(0));
  }
  // Row-value comparison orders by normalized stamp first and uid on ties: a tombstone with the
  // cursor's own stamp counts only when its uid sorts after the cursor uid.
  db::Statement st = conn.prepare("SELECT COUNT(*) FROM sync_tombstones WHERE (" + norm("deleted_at") + ", uid) > (" +
                                  norm("?1") + ", ?2)");
  st.bind(1, cursor).bind(2, cursor_uid);
  st.step();
  status.tombstones = static_cast<uint64_t>(st.get_int(0));
  status.cursor = cursor;
  status.last_push = read_sync_event(conn, ledger.key("last_push"));
  status.last_pull = read_sync_event(conn, ledger.key("last_pull"));
  return status;
}

void reset_sync_bookkeeping(db::Connection& conn) {
  conn.exec("DELETE FROM sync_tombstones");
  // The rows of the current account; another account's stay set aside.
  conn.exec("DELETE FROM sync_applied WHERE instr(table_name, '/') = 0");
  // `first_sync_resolved`, `last_push` and `last_pull` survive, and these unprefixed keys are the
  // current account's.
  for (std::string_view key : {std::string_view("push_cursor"), std::string_view("push_cursor_uid"), std::string_view("pull_cursor"), kPendingChildrenKey})
    delete_sync_state_key(conn, key);
}

void mark_first_sync_resolved(db::Connection& conn) { put_sync_state(conn, "first_sync_resolved", "1"); }

bool at_unresolved_first_sync(db::Connection& conn) {
  // True only while neither cursor was ever written and the first sync was never marked resolved.
  return get_sync_state(conn, "push_cursor", kNever) == kNever && get_sync_state(conn, "pull_cursor", kNever) == kNever &&
         get_sync_state(conn, "first_sync_resolved", "") != "1";
}

}  // namespace cv::cloudsync
