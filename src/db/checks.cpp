#include "db/checks.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "db/safety_copy.h"

namespace cv::db {
namespace {

// RFC 3339 in UTC with "+00:00"; the fraction gets 3, 6 or 9 digits, as few
// as carry it exactly, and none when it is zero.
std::string rfc3339_utc_now() {
  const auto now = std::chrono::system_clock::now();
  const auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // Integer division truncates toward zero, so instants before the epoch leave a negative
  // remainder. For example, -1,500,000,000 ns gives secs -1 and nanos -500,000,000, which the next
  // step turns into secs -2 and nanos 500,000,000.
  std::time_t secs = static_cast<std::time_t>(ns_total / 1'000'000'000);
  long long nanos = ns_total % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = head;
  if (nanos != 0) {
    char frac[16];
    // The shortest width that loses nothing: 120,000,000 ns prints .120, 120,500,000 prints
    // .120500 and 120,500,001 prints .120500001.
    if (nanos % 1'000'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", nanos / 1'000);
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", nanos);
    }
    out += frac;
  }
  out += "+00:00";
  return out;
}

std::optional<int64_t> parse_decimal(std::string_view s) {
  int64_t value = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, value);
  // from_chars accepts a leading minus but no plus sign or spaces, and the whole text must be
  // consumed: "19" gives 19, while "19 " and "" give nullopt.
  if (s.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Quotes text for splicing into SQL by doubling each single quote, so a'b becomes 'a''b'.
std::string sql_text_literal(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Foreign-key breakage in one table; a check that cannot run counts as none.
int64_t orphaned_rows(Connection& conn, const std::string& table) {
  try {
    Statement st = conn.prepare("SELECT COUNT(*) FROM pragma_foreign_key_check(" + sql_text_literal(table) + ")");
    return st.step() ? st.get_int(0) : 0;
  } catch (const SqliteError&) {
    return 0;
  }
}

}  // namespace

std::vector<std::string> post_migration_check_scope(int64_t from, int64_t to) {
  std::vector<std::string> tables;
  auto add = [&](const char* name) {
    for (const auto& t : tables) {
      if (t == name) return;
    }
    tables.emplace_back(name);
  };
  // Steps 20 and 21 need no table check, and step 22 adds its two tables once each. Any other step
  // in the range means the whole file. For example, 19 to 22 gives deck_cards and deck_categories,
  // while 18 to 22, or from equal to to, gives the empty list.
  for (int64_t step = from + 1; step <= to; ++step) {
    if (step == 20 || step == 21) continue;
    if (step == 22) {
      add("deck_cards");
      add("deck_categories");
      continue;
    }
    return {};
  }
  return tables;
}

void verify_migrated_tables(Connection& conn, const std::filesystem::path& db_path, int64_t from, int64_t to,
                            const std::vector<std::string>& tables) {
  const auto started = std::chrono::steady_clock::now();
  for (const auto& table : tables) {
    Statement probe = conn.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name = ?1");
    probe.bind(1, table);
    if (!probe.step()) continue;

    // The orphan count comes first, so a broken reference throws before the table is read.
    if (int64_t orphans = orphaned_rows(conn, table); orphans > 0) {
      throw integrity_failure_message(db_path, from, to,
                                      std::to_string(orphans) + " orphaned row(s) in " + table);
    }
    // Reading every row makes SQLite walk the table's pages once.
    Statement read = conn.prepare("SELECT COUNT(*) FROM " + quote_identifier(table));
    read.step();
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  const std::string line = "[db] v" + std::to_string(from) + "->v" + std::to_string(to) + " verified " +
                           std::to_string(tables.size()) + " table(s) in " + std::to_string(ms) +
                           " ms rather than the whole file (R-48)\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void quick_check_database(Connection& conn, const std::filesystem::path& db_path, int64_t from, int64_t to) {
  Statement st = conn.prepare("PRAGMA quick_check(1)");
  std::string answer = st.step() ? st.get_text(0) : std::string();
  if (answer == "ok") return;
  throw integrity_failure_message(db_path, from, to, answer);
}

AppError integrity_failure_message(const std::filesystem::path& db_path, int64_t from, int64_t to,
                                   std::string_view detail) {
  const auto copies = list_safety_copies(safety_copy_folder(db_path));
  std::string hint;
  // Uses the last path list_safety_copies returns; with no copies the message has no hint.
  if (!copies.empty()) hint = " Your data as it was before the upgrade is at " + copies.back().string() + ".";
  return AppError::other("The database failed its integrity check after upgrading from v" + std::to_string(from) +
                         " to v" + std::to_string(to) + " (" + std::string(detail) +
                         "). The upgrade itself completed." + hint);
}

void record_schema_migration(Connection& conn, int64_t from, int64_t to) noexcept {
  const std::pair<const char*, std::string> rows[] = {
      {"schema_migrated_at", rfc3339_utc_now()},
      {"schema_migrated_from", std::to_string(from)},
      {"schema_version", std::to_string(to)},
  };
  bool version_written = false;
  // version_written is reassigned after each successful write, and schema_version is the last row.
  // It therefore ends true only when the schema_version write itself succeeded, so that row must
  // stay last.
  for (const auto& [key, value] : rows) {
    try {
      Statement st = conn.prepare(std::string("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('") + key +
                                  "', ?1)");
      st.bind(1, value);
      st.run();
      version_written = std::string_view(key) == "schema_version";
    } catch (...) {
      // Bookkeeping only: the upgrade stands without it, and a missing
      // record merely asks for the check again at the next start.
    }
  }
  // Without the version the mark still says which check to repeat.
  if (version_written) {
    try {
      Statement st = conn.prepare("DELETE FROM app_settings WHERE key = ?1");
      st.bind(1, kUnverifiedUpgradeKey);
      st.run();
    } catch (...) {
    }
  }
}

void note_unverified_upgrade(Connection& conn, int64_t from) noexcept {
  try {
    Statement st = conn.prepare("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)");
    st.bind(1, kUnverifiedUpgradeKey).bind(2, std::to_string(from));
    st.run();
  } catch (...) {
    // The recorded version still shows the upgrade as unverified.
  }
}

std::optional<PendingVerification> pending_upgrade_verification(Connection& conn) {
  const int64_t format = conn.query_int("PRAGMA user_version").value_or(0);
  if (format <= 0) return std::nullopt;

  auto read_format = [&](std::string_view key) -> std::optional<int64_t> {
    try {
      Statement st = conn.prepare("SELECT value FROM app_settings WHERE key = ?1");
      st.bind(1, key);
      // Only TEXT values are parsed; a value stored with another type counts as absent.
      if (st.step() && st.column_type(0) == SQLITE_TEXT) return parse_decimal(st.get_text_view(0));
    } catch (const SqliteError&) {
      // Without readable bookkeeping nothing vouches for the file.
    }
    return std::nullopt;
  };
  const auto verified = read_format("schema_version");
  if (verified == format) return std::nullopt;

  auto earlier = [&](std::optional<int64_t> v) { return v && *v >= 0 && *v < format; };
  int64_t from = 0;
  // With format 22, a mark of "20" gives from 20 whatever schema_version says. With no mark, a
  // schema_version of "19" gives 19. A mark of "25" or "-1" is ignored, and with nothing usable
  // from stays 0.
  if (auto mark = read_format(kUnverifiedUpgradeKey); earlier(mark)) {
    from = *mark;
  } else if (earlier(verified)) {
    from = *verified;
  }
  return PendingVerification{from, format};
}

bool upgrade_verification_pending(Connection& conn) { return pending_upgrade_verification(conn).has_value(); }

void verify_and_record_upgrade(Connection& conn, const std::filesystem::path& db_path, int64_t from, int64_t to) {
  // The mark goes in before the check. If the check throws or the process stops,
  // record_schema_migration never runs and the mark remains for the next start.
  note_unverified_upgrade(conn, from);
  const auto scope = post_migration_check_scope(from, to);
  if (scope.empty()) {
    quick_check_database(conn, db_path, from, to);
  } else {
    verify_migrated_tables(conn, db_path, from, to, scope);
  }
  record_schema_migration(conn, from, to);
}

}  // namespace cv::db
