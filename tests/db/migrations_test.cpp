/*
 * Tests the chain of database migrations. The areas covered are the version gate, refusal of newer
 * formats, building a new file, upgrading from older formats without losing user rows, rollback
 * and recovery after a failed step, upgrades running at the same time, and the triggers,
 * references and views of the finished schema. Each fixture owns a temporary directory, and open()
 * starts a fresh connection on the one file in it. Upgrade tests build an older format with
 * run_migrations_until, close, write rows, reopen and run the full chain. Results are checked
 * against the golden schema fixture, and against content dumps taken before and after a rerun,
 * which shows whether the steps can be repeated safely.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "db/migrations/probes.h"
#include "db/migrations/runner.h"
#include "db/migrations/schema_version.h"
#include "services/pricing/price_fallback.h"
#include "support/schema_dump.h"
#include "support/temp_dir.h"

namespace {

using cv::AppError;
using cv::db::Connection;
using cv::db::Statement;
using cv::test::golden_schema;
using cv::test::kGoldenSchema;
using cv::test::schema_dump;

// ---------------------------------------------------------------- helpers

std::optional<int64_t> int_of(Connection& c, const std::string& sql) { return c.query_int(sql); }

std::optional<std::string> text_of(Connection& c, const std::string& sql) { return c.query_text(sql); }

// Yields -1 when the query gives no integer, so a missing result fails any expectation of a real
// count, zero included.
int64_t count(Connection& c, const std::string& sql) { return c.query_int(sql).value_or(-1); }

int64_t user_version(Connection& c) { return cv::db::read_user_version(c); }

// Gives SQLite's clock as fixed-width UTC text with milliseconds. Text of this shape sorts in time
// order, so EXPECT_GE against this value checks "stamped at or after now". The value is
// dereferenced without a check.
std::string now_stamp(Connection& c) { return *text_of(c, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')"); }

// Matches `pattern`, where 9 stands for any digit and x for a lower-case hex digit.
bool has_shape(const std::optional<std::string>& s, std::string_view pattern) {
  // A missing value or a length that differs from the pattern fails at once.
  if (!s || s->size() != pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = (*s)[i];
    const bool digit = c >= '0' && c <= '9';
    // In the pattern, '9' needs a digit, 'x' needs 0-9 or a-f, and any other character must match
    // literally. For example, "1a" fits "xx", but "1A" does not, because upper-case hex is
    // rejected.
    if (pattern[i] == '9' ? !digit : pattern[i] == 'x' ? !(digit || (c >= 'a' && c <= 'f')) : c != pattern[i]) {
      return false;
    }
  }
  return true;
}

// Same layout as now_stamp produces: 24 characters with milliseconds and a trailing Z.
bool is_stamp(const std::optional<std::string>& s) { return has_shape(s, "9999-99-99T99:99:99.999Z"); }

// A row identity is exactly 32 lower-case hex characters.
bool is_identity(const std::optional<std::string>& s) { return has_shape(s, std::string(32, 'x')); }

// Each value is prefixed with its storage type so that different types never dump alike. Integer 1
// gives "i1", text '1' gives "t1", SQL NULL gives "NULL" and the text 'NULL' gives "tNULL".
std::string render(const Statement& st, int col) {
  switch (st.column_type(col)) {
    case SQLITE_NULL: return "NULL";
    case SQLITE_INTEGER: return "i" + st.get_text(col);
    case SQLITE_FLOAT: return "r" + st.get_text(col);
    // Each blob byte becomes two hex digits, high nibble first. For example, bytes 0x0A 0xFF
    // render as "x0aff".
    case SQLITE_BLOB: {
      auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st.handle(), col));
      int n = sqlite3_column_bytes(st.handle(), col);
      static const char* hex = "0123456789abcdef";
      std::string s = "x";
      for (int i = 0; i < n; ++i) {
        s += hex[p[i] >> 4];
        s += hex[p[i] & 15];
      }
      return s;
    }
    default: return "t" + st.get_text(col);
  }
}

// Every row of every stored table (shadow tables of the name index included),
// so that two dumps are equal only when no step changed any data. Planner
// statistics are left out: they describe the rows at the time of ANALYZE.
std::string content_dump(Connection& c) {
  // Table names are gathered first, and the inner braces end the listing statement before any
  // table is read.
  std::vector<std::string> tables;
  {
    // Virtual tables are skipped, but their shadow tables are ordinary tables and stay in. Planner
    // statistics tables are left out. Ordering by name keeps the section order stable between
    // dumps.
    Statement st = c.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
        "AND name NOT LIKE 'sqlite_stat%' ORDER BY name");
    while (st.step()) tables.push_back(st.get_text(0));
  }
  std::string out;
  for (const std::string& t : tables) {
    out += "== " + t + "\n";
    // Names come from the schema, so they are quoted before being spliced into SQL.
    Statement st = c.prepare("SELECT * FROM " + cv::db::quote_identifier(t));
    std::vector<std::string> rows;
    while (st.step()) {
      std::string r;
      // Every column is followed by '|', so a row (1, 'A') renders as "i1|tA|". The row text
      // therefore also shows the column count.
      for (int i = 0; i < st.column_count(); ++i) r += render(st, i) + "|";
      rows.push_back(std::move(r));
    }
    // Sorting makes the dump independent of the order the table returns its rows in. Only the set
    // of rows and their values count.
    std::sort(rows.begin(), rows.end());
    for (const std::string& r : rows) out += r + "\n";
  }
  return out;
}

// Long dumps: report the first line that differs rather than both texts.
void expect_same_dump(const std::string& got, const std::string& want) {
  if (got == want) return;
  std::istringstream a(got), b(want);
  std::string la, lb;
  int line = 1;
  for (;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a) la = "(end)";
    if (!more_b) lb = "(end)";
    if (la != lb || !more_a || !more_b) break;
  }
  ADD_FAILURE() << "dumps differ at line " << line << ":\n  got:  " << la << "\n  want: " << lb;
}

// Reads the whole file as raw bytes so the refusal test can compare the file image before and
// after.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares with the fixture; on a difference leaves the actual dump beside the
// test's temporary files so that the two can be diffed.
void expect_golden_schema(Connection& c) {
  // The ASSERT returns only from this helper; the calling test goes on.
  const std::string want = golden_schema();
  ASSERT_FALSE(want.empty()) << "missing fixture " << kGoldenSchema;
  const std::string got = schema_dump(c);
  if (got != want) {
    // The actual dump always goes to the same file name under gtest's temporary directory, so a
    // later failing test overwrites it.
    const auto actual = std::filesystem::path(::testing::TempDir()) / "schema_v22.actual.txt";
    std::ofstream(actual, std::ios::binary) << got;
    ADD_FAILURE() << "schema differs from " << kGoldenSchema << "; actual written to " << actual;
  }
}

// Runs fn and returns the AppError it throws. If fn returns normally, a failure is recorded and an
// empty Other error is returned, so the caller's checks can still run.
AppError expect_app_error(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return e;
  }
  ADD_FAILURE() << "no AppError thrown";
  return AppError::other("");
}

struct DenySavepointOp {
  // Compared with the operation text that SQLite's authorizer passes for savepoint actions.
  std::string op;  // "ROLLBACK" (for ROLLBACK TO) or "RELEASE"
};

// SQLite authorizer callback. For SQLITE_SAVEPOINT, SQLite passes the operation as a1 and the
// savepoint name as a2. Only the chosen operation on the savepoint named cv_migration is denied;
// every other action is allowed. This makes the migration frame's own ROLLBACK TO or RELEASE fail
// while leaving all other SQL alone.
int deny_savepoint_op(void* arg, int action, const char* a1, const char* a2, const char*, const char*) {
  auto* deny = static_cast<DenySavepointOp*>(arg);
  if (action == SQLITE_SAVEPOINT && a1 && a2 && deny->op == a1 && std::string_view(a2) == "cv_migration") {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

// Every test gets its own directory and database file. Each call to open() makes a new connection
// to that same file, which lets a test close and reopen to act like a later start of the program.
class MigrationsTest : public ::testing::Test {
 protected:
  Connection open() { return cv::db::open_connection(db_path()); }
  std::filesystem::path db_path() const { return dir_ / "corvalunde.db"; }
  cv::test::TempDir dir_;
};

// ------------------------------------------------- version gate and refusal

struct GateCase {
  // The value written into user_version before the gate runs.
  int64_t stored;
  bool needs_migration;
};

class SchemaVersionGate : public MigrationsTest, public ::testing::WithParamInterface<GateCase> {};

// Writes user_version directly and checks that the gate reports that value as the source format
// and 22 as the target.
TEST_P(SchemaVersionGate, ReportsStoredFormat) {
  Connection c = open();
  c.exec("PRAGMA user_version = " + std::to_string(GetParam().stored));
  const cv::db::SchemaVersionCheck check = cv::db::check_schema_version(c);
  EXPECT_EQ(check.needs_migration, GetParam().needs_migration);
  EXPECT_EQ(check.from, GetParam().stored);
  EXPECT_EQ(check.to, 22);
}

// Zero, a negative value, an old format and 21 all need migration; only 22 counts as current.
INSTANTIATE_TEST_SUITE_P(Formats, SchemaVersionGate,
                         ::testing::Values(GateCase{0, true}, GateCase{-3, true}, GateCase{5, true},
                                           GateCase{21, true}, GateCase{22, false}));

class NewerFormatRefusal : public MigrationsTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(NewerFormatRefusal, GateAndRunnerRefuseAndLeaveTheFileAsItWas) {
  const int64_t format = GetParam();
  {
    Connection c = open();
    cv::db::run_migrations(c);
    c.exec("INSERT INTO app_settings (key, value) VALUES ('currency', 'eur')");
    c.exec("PRAGMA user_version = " + std::to_string(format));
  }
  // Byte image taken to prove that neither refusal writes anything.
  const std::string before = read_file(db_path());
  ASSERT_FALSE(before.empty());
  // The message names the stored format and 22. For example, format 23 gives "...(database format
  // v23; this version understands v22)...".
  const std::string want = "This collection was last opened by a newer version of Corvalunde (database format v" +
                           std::to_string(format) +
                           "; this version understands v22). Your data has not been changed. Update Corvalunde to "
                           "open it.";
  {
    Connection c = open();
    AppError gate = expect_app_error([&] { cv::db::check_schema_version(c); });
    EXPECT_EQ(gate.kind(), AppError::Kind::Other);
    EXPECT_EQ(gate.display(), want);
    // run_migrations refuses with the very same text, so the runner applies the same gate as
    // check_schema_version.
    AppError runner = expect_app_error([&] { cv::db::run_migrations(c); });
    EXPECT_EQ(runner.kind(), AppError::Kind::Other);
    EXPECT_EQ(runner.display(), want);
    EXPECT_EQ(user_version(c), format);
  }
  // Compared with == inside EXPECT_TRUE, so a failure prints the message rather than two whole
  // file images.
  EXPECT_TRUE(read_file(db_path()) == before) << "the refused file was modified";
}

// One format just past the current one and one far beyond it.
INSTANTIATE_TEST_SUITE_P(Formats, NewerFormatRefusal, ::testing::Values(23, 40));

// ------------------------------------------------------------ new database

class NewDatabase : public MigrationsTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(NewDatabase, EndsAtFormat22WithTheWholeSchemaAndSeeds) {
  Connection c = open();
  // Checked before migrating, as well as after, so the run is shown not to turn recursion on.
  EXPECT_EQ(int_of(c, "PRAGMA recursive_triggers"), 0) << "the touch triggers rely on recursion being off";
  c.exec("PRAGMA user_version = " + std::to_string(GetParam()));
  cv::db::run_migrations(c);

  EXPECT_EQ(user_version(c), 22);
  expect_golden_schema(c);
  // A finished run leaves no transaction open on the connection.
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(int_of(c, "PRAGMA recursive_triggers"), 0);
  EXPECT_EQ(int_of(c, "PRAGMA foreign_keys"), 1);

  // The full seeded key set, sorted by key, must appear exactly.
  EXPECT_EQ(text_of(c, "SELECT group_concat(key || '=' || value, ',') FROM "
                       "(SELECT key, value FROM app_settings ORDER BY key)"),
            "active_game=mtg,auto_sync=false,dark_mode=true,schema_initialized=true");
  // The device identity is a 32-character hex value, and sync_state holds only that one row.
  EXPECT_TRUE(is_identity(text_of(c, "SELECT value FROM sync_state WHERE key = 'device_id'")));
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sync_state"), 1);
}

// A negative format counts as a file never set up.
INSTANTIATE_TEST_SUITE_P(Formats, NewDatabase, ::testing::Values(0, -1));

// Running again over a current file must change neither schema nor data. The dark_mode edit makes
// the content differ from the seeds, so any reseeding would show in the dump.
TEST_F(MigrationsTest, CurrentFileRunsNoStepAndKeepsFormat22) {
  Connection c = open();
  cv::db::run_migrations(c);
  c.exec("UPDATE app_settings SET value = 'false' WHERE key = 'dark_mode'");
  const std::string schema = schema_dump(c);
  const std::string content = content_dump(c);
  cv::db::run_migrations(c);
  EXPECT_EQ(user_version(c), 22);
  expect_same_dump(schema_dump(c), schema);
  expect_same_dump(content_dump(c), content);
}

// ------------------------------------------------- upgrades from older formats

// Rows a user of an edition at `format` could have, written only through the
// columns that format has.
void add_user_rows(Connection& c, int format) {
  // Rows every edition can hold. The deck cards use the category spellings 'maybe', 'Maybeboard'
  // and 'Maybe', and p-bolt-old sits under two of them, so the upgrade's merge of maybe boards has
  // duplicates to combine. The name Jötun gives the name index a non-ASCII name to fold.
  c.exec(R"sql(
INSERT INTO cards (oracle_id, name) VALUES ('o-bolt', 'Lightning Bolt'), ('o-jotun', 'Jötun Grunt');
INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, released_at) VALUES
    ('p-bolt-old', 'o-bolt', 'Lightning Bolt', 'lea', '1993-08-05'),
    ('p-bolt-new', 'o-bolt', 'Lightning Bolt', 'm11', '2010-07-16'),
    ('p-jotun', 'o-jotun', 'Jötun Grunt', 'csp', '2006-07-21');
INSERT INTO prices (scryfall_id, usd, eur) VALUES ('p-bolt-old', 400.0, NULL), ('p-bolt-new', 1.5, 1.25);
INSERT INTO collection_items (scryfall_id, quantity, added_at) VALUES
    ('p-bolt-new', 4, '2020-01-01T00:00:00Z'), ('p-jotun', 1, '2020-01-02T00:00:00Z');
INSERT INTO wishlist_items (scryfall_id, quantity, added_at) VALUES ('p-bolt-old', 1, '2020-01-03T00:00:00Z');
INSERT INTO decks (id, name, format, game, created_at, updated_at)
    VALUES (1, 'Burn', 'modern', 'mtg', '2020-02-01T00:00:00Z', '2020-02-01T00:00:00Z');
INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity) VALUES
    (1, 'p-bolt-new', 'mainboard', 4),
    (1, 'p-bolt-old', 'maybe', 2),
    (1, 'p-bolt-old', 'Maybeboard', 1),
    (1, 'p-jotun', 'Maybe', 3);
INSERT INTO deck_categories (deck_id, name, sort_order) VALUES (1, 'maybe', 1), (1, 'maybeboard', 2);
UPDATE app_settings SET value = 'false' WHERE key = 'dark_mode';
)sql");
  // Each later block writes only tables or columns that exist from that format on.
  if (format >= 2) {
    c.exec("INSERT INTO deck_versions (deck_id, name, snapshot, card_count, created_at) "
           "VALUES (1, 'first', '[]', 0, '2020-02-02T00:00:00Z')");
  }
  if (format >= 3) c.exec("UPDATE wishlist_items SET target_price = 0.5");
  if (format >= 4) c.exec("UPDATE collection_items SET for_trade = 1 WHERE scryfall_id = 'p-jotun'");
  // Nothing writes the old play log once matches exist.
  if (format >= 5 && format < 19) {
    c.exec("INSERT INTO games (id, deck_id, result, opponents, pod_size, notes, played_at) "
           "VALUES (7, 1, 'win', 'Alice', 4, 'close one', '2020-03-01T20:00:00Z')");
  }
  if (format >= 12) {
    c.exec("INSERT INTO sealed_items (game, name, quantity, created_at) "
           "VALUES ('mtg', 'Booster Box', 1, '2020-04-01T00:00:00Z')");
  }
  // Two matches: one tied to deck 1 and one with no deck. Format 18 checks later show how filling
  // the deck link treats each.
  if (format >= 18) {
    c.exec(R"sql(
INSERT INTO matches (id, game, format, deck_id, deck_name, result, played_at, created_at) VALUES
    (1, 'mtg', 'modern', 1, 'Burn', 'loss', '2021-01-01T10:00:00Z', '2021-01-01T10:05:00.000Z'),
    (2, 'mtg', 'modern', NULL, 'Borrowed deck', 'win', '2021-01-02T10:00:00Z', '2021-01-02T10:05:00.000Z');
)sql");
  }
}

// Tables whose every row must carry a uid and updated_at after the upgrade.
const char* const kSyncedTables[] = {"collection_items", "decks",        "deck_cards", "deck_categories",
                                     "wishlist_items",   "sealed_items", "matches"};

class OlderFormat : public MigrationsTest, public ::testing::WithParamInterface<int> {};

// Builds the file at the given format, closes it, writes that format's rows, then reopens and runs
// the full chain. The test checks that rows survive, that identities and stamps are filled, that
// old data is merged or moved, and that replaying the steps changes nothing.
TEST_P(OlderFormat, UpgradesToTheNewSchemaKeepingRows) {
  const int format = GetParam();
  {
    Connection c = open();
    // run_migrations_until stops at exactly the given format and leaves no transaction open.
    cv::db::run_migrations_until(c, format);
    EXPECT_EQ(user_version(c), format);
    EXPECT_FALSE(c.in_transaction());
    add_user_rows(c, format);
  }
  Connection c = open();
  const cv::db::SchemaVersionCheck check = cv::db::check_schema_version(c);
  EXPECT_TRUE(check.needs_migration);
  EXPECT_EQ(check.from, format);
  // Lower bound for stamps that the upgrade renews.
  const std::string before_upgrade = now_stamp(c);
  cv::db::run_migrations(c);

  EXPECT_EQ(user_version(c), 22);
  expect_golden_schema(c);
  EXPECT_EQ(text_of(c, "PRAGMA foreign_key_check"), std::nullopt) << "no broken references";

  // Rows kept.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM cards"), 2);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM card_printings"), 3);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM prices"), 2);
  // Quantities 4 and 1 from add_user_rows sum to 5.
  EXPECT_EQ(count(c, "SELECT SUM(quantity) FROM collection_items"), 5);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM wishlist_items"), 1);
  EXPECT_EQ(text_of(c, "SELECT name FROM decks WHERE id = 1"), "Burn");
  EXPECT_EQ(text_of(c, "SELECT value FROM app_settings WHERE key = 'dark_mode'"), "false");
  EXPECT_EQ(text_of(c, "SELECT value FROM app_settings WHERE key = 'active_game'"), "mtg");
  EXPECT_TRUE(is_identity(text_of(c, "SELECT value FROM sync_state WHERE key = 'device_id'")));
  // These values hold only when add_user_rows could write them for this format; otherwise the
  // column keeps its default or NULL.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM deck_versions WHERE notes IS NULL"), format >= 2 ? 1 : 0);
  EXPECT_EQ(text_of(c, "SELECT quote(target_price) FROM wishlist_items"), format >= 3 ? "0.5" : "NULL");
  EXPECT_EQ(count(c, "SELECT SUM(for_trade) FROM collection_items"), format >= 4 ? 1 : 0);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sealed_items"), format >= 12 ? 1 : 0);

  // Every synced row has its own identity and a stamp.
  for (const char* t : kSyncedTables) {
    SCOPED_TRACE(t);
    const std::string from = std::string(" FROM ") + t;
    // The GLOB matches any uid holding a character outside 0-9a-f. Together with the length test,
    // every row must have a 32-character lower-hex uid.
    EXPECT_EQ(count(c, "SELECT COUNT(*)" + from + " WHERE length(uid) = 32 AND uid NOT GLOB '*[^0-9a-f]*'"),
              count(c, "SELECT COUNT(*)" + from));
    EXPECT_EQ(count(c, "SELECT COUNT(DISTINCT uid)" + from), count(c, "SELECT COUNT(*)" + from));
    EXPECT_EQ(count(c, "SELECT COUNT(*)" + from + " WHERE updated_at IS NULL"), 0);
  }
  const std::string deck_uid = *text_of(c, "SELECT uid FROM decks WHERE id = 1");
  // IS NOT also counts NULL links, so a child without deck_uid fails this check just as a wrong
  // link does.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM deck_cards WHERE deck_uid IS NOT '" + deck_uid + "'"), 0);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM deck_categories WHERE deck_uid IS NOT '" + deck_uid + "'"), 0);

  // The old "maybe" board and category merged into the maybeboard.
  EXPECT_EQ(text_of(c, "SELECT group_concat(scryfall_id || ':' || category || ':' || quantity, ',') FROM "
                       "(SELECT * FROM deck_cards ORDER BY scryfall_id)"),
            "p-bolt-new:mainboard:4,p-bolt-old:Maybeboard:3,p-jotun:maybeboard:3");
  EXPECT_EQ(text_of(c, "SELECT group_concat(name, ',') FROM deck_categories"), "maybeboard");
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sync_tombstones WHERE table_name = 'deck_cards'"), 1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sync_tombstones WHERE table_name = 'deck_categories'"), 1);

  // Derived tables that the steps fill.
  if (format < 7) {
    EXPECT_EQ(text_of(c, "SELECT scryfall_id FROM default_printing WHERE oracle_id = 'o-bolt'"), "p-bolt-new");
  }
  // The fallback for Bolt carries p-bolt-new's usd and eur rather than p-bolt-old's 400 usd.
  if (format < 13) {
    EXPECT_EQ(text_of(c, "SELECT usd || '/' || eur FROM oracle_price_fallback WHERE oracle_id = 'o-bolt'"),
              "1.5/1.25");
  }
  // Each printing's index row, joined by rowid, must hold the folded name. The total count of 3
  // then rules out extra index rows.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM printing_name_fts f JOIN card_printings p ON p.rowid = f.rowid "
                     "WHERE f.folded = fold(p.name)"),
            3);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM printing_name_fts"), 3);

  // The old play log became matches.
  if (format >= 5 && format < 19) {
    Statement st = c.prepare(
        "SELECT game, format, deck_id, deck_name, result, opponent, pod_size, notes, played_at, created_at, "
        "deck_uid FROM matches WHERE imported_from_game_id = 7");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get_text(0), "mtg");
    EXPECT_EQ(st.get_text(1), "modern");
    EXPECT_EQ(st.get_int(2), 1);
    EXPECT_EQ(st.get_text(3), "Burn");
    EXPECT_EQ(st.get_text(4), "win");
    EXPECT_EQ(st.get_text(5), "Alice");
    EXPECT_EQ(st.get_int(6), 4);
    EXPECT_EQ(st.get_text(7), "close one");
    EXPECT_EQ(st.get_text(8), "2020-03-01T20:00:00Z");
    EXPECT_EQ(st.get_text(9), "2020-03-01T20:00:00Z");
    EXPECT_EQ(st.get_text(10), deck_uid);
  }
  // At format 18, matches already exist before the upgrade. Only the one with a deck has its link
  // filled, and that edit renews its stamp. The deckless match keeps its original stamp and no
  // link.
  if (format == 18) {
    // Filling the deck link is an edit, so only the match with a deck is stamped anew.
    EXPECT_GE(*text_of(c, "SELECT updated_at FROM matches WHERE id = 1"), before_upgrade);
    EXPECT_EQ(text_of(c, "SELECT deck_uid FROM matches WHERE id = 1"), deck_uid);
    EXPECT_EQ(text_of(c, "SELECT updated_at FROM matches WHERE id = 2"), "2021-01-02T10:05:00.000Z");
    EXPECT_EQ(text_of(c, "SELECT deck_uid FROM matches WHERE id = 2"), std::nullopt);
  }

  // Upgrading again changes nothing.
  const std::string schema = schema_dump(c);
  const std::string content = content_dump(c);
  cv::db::run_migrations(c);
  expect_same_dump(schema_dump(c), schema);
  expect_same_dump(content_dump(c), content);

  // Nor does running the same steps again over their own result, as the next
  // start does when a later step failed before the format was written.
  c.exec("PRAGMA user_version = " + std::to_string(format));
  cv::db::run_migrations(c);
  EXPECT_EQ(user_version(c), 22);
  expect_same_dump(schema_dump(c), schema);
  expect_same_dump(content_dump(c), content);
}

// Formats on both sides of the steps that the conditions above depend on: 2, 3, 4, 5, 7, 12, 13,
// 18 and 19.
INSTANTIATE_TEST_SUITE_P(Formats, OlderFormat, ::testing::Values(1, 2, 5, 6, 12, 13, 14, 17, 18, 19, 20, 21));

// A chain stopped at 13 must look like that format: no uid columns yet, the fallback table
// present, no tombstone table, and the price view in its LEFT JOIN form. Continuing to 20 adds
// matches but not deck_versions.notes.
TEST_F(MigrationsTest, StoppedChainLooksLikeThatFormat) {
  Connection c = open();
  cv::db::run_migrations_until(c, 13);
  EXPECT_EQ(user_version(c), 13);
  EXPECT_FALSE(cv::db::column_exists(c, "collection_items", "uid"));
  EXPECT_TRUE(c.table_exists("oracle_price_fallback"));
  EXPECT_FALSE(c.table_exists("sync_tombstones"));
  EXPECT_TRUE(text_of(c, "SELECT sql FROM sqlite_master WHERE name = 'effective_prices'")->find("LEFT JOIN") !=
              std::string::npos);

  cv::db::run_migrations_until(c, 20);
  EXPECT_EQ(user_version(c), 20);
  EXPECT_TRUE(c.table_exists("matches"));
  EXPECT_FALSE(cv::db::column_exists(c, "deck_versions", "notes"));

  // A file beyond the stop is left alone.
  cv::db::run_migrations_until(c, 5);
  // A stop below the stored format neither rewinds nor changes the version.
  EXPECT_EQ(user_version(c), 20);
}

// ------------------------------------------------------ failures and mends

TEST_F(MigrationsTest, FailedStepIsRolledBackAndTheNextRunCompletes) {
  Connection c = open();
  cv::db::run_migrations_until(c, 2);
  // A view in the way of the match table makes v18 fail at its first index.
  c.exec("CREATE VIEW matches AS SELECT 1 AS deck_id, 'mtg' AS game, '' AS played_at");

  // The runner wraps the step's database error in a message naming the failed step.
  AppError e = expect_app_error([&] { cv::db::run_migrations(c); });
  EXPECT_EQ(e.kind(), AppError::Kind::Other);
  // rfind with position 0 tests only for the prefix, so the SQLite detail after it can vary.
  EXPECT_EQ(e.display().rfind("migration v18 failed and was rolled back: database error: ", 0), 0u) << e.display();
  // The format stays at 2 even though v3 to v17 were committed, as the next lines show. The format
  // is only written at the end, so the next start replays those steps.
  EXPECT_EQ(user_version(c), 2);
  EXPECT_FALSE(c.in_transaction());
  // v3 to v17 stay committed, v18 left nothing behind.
  EXPECT_TRUE(c.table_exists("printing_name_fts"));
  EXPECT_TRUE(cv::db::column_exists(c, "collection_items", "uid"));
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_matches_deck'"), 0);

  // With the view gone, the rerun replays v3 to v17 over their own committed result and then
  // completes.
  c.exec("DROP VIEW matches");
  cv::db::run_migrations(c);
  EXPECT_EQ(user_version(c), 22);
  expect_golden_schema(c);
}

TEST_F(MigrationsTest, GamesOfADeletedDeckBecomeMatchesWithoutADeck) {
  {
    Connection c = open();
    cv::db::run_migrations_until(c, 18);
  }
  {
    // Earlier editions deleted decks without enforcing references.
    Connection c = open();
    // With enforcement off, the deck delete succeeds and leaves game 10 pointing at a missing
    // deck.
    c.exec("PRAGMA foreign_keys = OFF");
    c.exec(R"sql(
INSERT INTO decks (id, name, format, game, created_at, updated_at)
    VALUES (1, 'Gone', 'standard', 'lorcana', '2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z'),
           (2, 'Kept', 'pauper', 'mtg', '2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z');
INSERT INTO games (id, deck_id, result, opponents, played_at) VALUES
    (10, 1, 'loss', 'Bob', '2020-05-01T00:00:00Z'),
    (11, 2, 'win', 'Eve', '2020-05-02T00:00:00Z');
DELETE FROM decks WHERE id = 1;
)sql");
    // Exactly one dangling reference exists before the upgrade.
    ASSERT_EQ(count(c, "SELECT COUNT(*) FROM pragma_foreign_key_check('games')"), 1);
  }
  Connection c = open();
  cv::db::run_migrations(c);
  EXPECT_EQ(user_version(c), 22);

  Statement st = c.prepare(
      "SELECT imported_from_game_id, deck_id, deck_name, game, format, deck_uid, opponent FROM matches ORDER BY 1");
  // Game 10's deck is gone, so the match gets no deck id, format or link. Its deck_name is
  // "(deleted deck)" and its game is "mtg", not the deleted deck's 'lorcana'.
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_int(0), 10);
  EXPECT_TRUE(st.is_null(1));
  EXPECT_EQ(st.get_text(2), "(deleted deck)");
  EXPECT_EQ(st.get_text(3), "mtg");
  EXPECT_TRUE(st.is_null(4));
  EXPECT_TRUE(st.is_null(5));
  EXPECT_EQ(st.get_text(6), "Bob");
  // Game 11 takes its name, format and uid from its surviving deck.
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_int(0), 11);
  EXPECT_EQ(st.get_int(1), 2);
  EXPECT_EQ(st.get_text(2), "Kept");
  EXPECT_EQ(st.get_text(4), "pauper");
  EXPECT_EQ(st.get_opt_text(5), text_of(c, "SELECT uid FROM decks WHERE id = 2"));
  EXPECT_FALSE(st.step());
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM pragma_foreign_key_check('matches')"), 0);

  // Copied once only, and a match without a deck is not touched again, however
  // often the steps from v14 on run.
  c.exec("UPDATE matches SET updated_at = '2001-01-01T00:00:00.000Z'");
  const std::string content = content_dump(c);
  c.exec("PRAGMA user_version = 13");
  cv::db::run_migrations(c);
  expect_same_dump(content_dump(c), content);
  // A second match that claims game 11 as its source is rejected, which keeps each game copied
  // only once.
  EXPECT_THROW(c.exec("INSERT INTO matches (game, deck_name, result, played_at, created_at, imported_from_game_id) "
                      "VALUES ('mtg', 'x', 'win', 'now', 'now', 11)"),
               cv::db::SqliteError);
}

// When the frame cannot close its savepoint, no transaction may stay open on
// the connection with half a step in it.
TEST_F(MigrationsTest, StepWhoseRollbackFailsLeavesNoTransactionOpen) {
  Connection c = open();
  cv::db::run_migrations_until(c, 19);
  // A table holding the name of an index that v20 creates second.
  c.exec("CREATE TABLE idx_printings_setnum (x)");
  // With ROLLBACK TO denied, the frame cannot undo the step through its savepoint. The test still
  // requires the transaction to be closed and the first index to be gone.
  DenySavepointOp deny{"ROLLBACK"};
  sqlite3_set_authorizer(c.handle(), &deny_savepoint_op, &deny);

  AppError e = expect_app_error([&] { cv::db::run_migrations(c); });
  // The authorizer is removed before any check, so the checking queries and the later rerun run
  // unhindered.
  sqlite3_set_authorizer(c.handle(), nullptr, nullptr);
  EXPECT_EQ(e.display().rfind("migration v20 failed and was rolled back: database error: ", 0), 0u) << e.display();
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_printings_name_lookup'"), 0);
  EXPECT_EQ(user_version(c), 19);

  c.exec("DROP TABLE idx_printings_setnum");
  cv::db::run_migrations(c);
  expect_golden_schema(c);
}

// The first step's RELEASE is denied. The error must come back as a Database error rather than a
// step-failure message, with nothing created and the format still 0.
TEST_F(MigrationsTest, StepWhoseReleaseFailsLeavesNoTransactionOpen) {
  Connection c = open();
  DenySavepointOp deny{"RELEASE"};
  sqlite3_set_authorizer(c.handle(), &deny_savepoint_op, &deny);

  AppError e = expect_app_error([&] { cv::db::run_migrations(c); });
  sqlite3_set_authorizer(c.handle(), nullptr, nullptr);
  EXPECT_EQ(e.kind(), AppError::Kind::Database) << "returned unchanged, not as a step failure";
  EXPECT_FALSE(c.in_transaction());
  EXPECT_FALSE(c.table_exists("cards"));
  EXPECT_EQ(user_version(c), 0);
}

// Processes that start side by side on one file: one upgrades it, the others
// wait for the write lock and then find nothing left to do.
TEST_F(MigrationsTest, ConnectionsUpgradingOneFileAtOnceAllSucceed) {
  // Eight threads each open their own connection on one new file. Each thread writes only its own
  // slot, and an empty slot means that thread succeeded.
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < failures.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        Connection c = open();
        cv::db::run_migrations(c);
      } catch (const AppError& e) {
        failures[i] = e.display();
      }
    });
  }
  // All threads are joined before the slots are read.
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  Connection c = open();
  EXPECT_EQ(user_version(c), 22);
  expect_golden_schema(c);
}

// A current file is not written at all, so a start does not wait for (or
// fail on) another process that holds the write lock.
TEST_F(MigrationsTest, ACurrentFileStartsBesideAWriter) {
  {
    Connection c = open();
    cv::db::run_migrations(c);
  }
  Connection writer = open();
  // BEGIN IMMEDIATE takes the write lock, and the open transaction holds a pending update until
  // COMMIT.
  writer.exec("BEGIN IMMEDIATE; UPDATE app_settings SET value = 'x' WHERE key = 'dark_mode'");
  Connection c = open();
  const auto start = std::chrono::steady_clock::now();
  // run_migrations on a current file must return without error within two seconds while the writer
  // holds the lock.
  EXPECT_NO_THROW(cv::db::run_migrations(c));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  writer.exec("COMMIT");
}

// ---------------------------------------------------------------- probes

TEST_F(MigrationsTest, ColumnProbesReadTheTableAsDeclared) {
  // Column names are matched case-sensitively. table_columns lists columns in declared order, and
  // an unknown table gives false or an empty list rather than an error.
  Connection c = open();
  cv::db::run_migrations(c);
  EXPECT_TRUE(cv::db::column_exists(c, "collection_items", "uid"));
  EXPECT_FALSE(cv::db::column_exists(c, "collection_items", "UID"));
  EXPECT_FALSE(cv::db::column_exists(c, "no_such_table", "uid"));
  EXPECT_EQ(cv::db::table_columns(c, "deck_versions"),
            (std::vector<std::string>{"id", "deck_id", "name", "snapshot", "card_count", "created_at", "notes"}));
  EXPECT_EQ(cv::db::table_columns(c, "matches").back(), "deck_uid");
  EXPECT_TRUE(cv::db::table_columns(c, "no_such_table").empty());
}

// ---------------------------------------------------- behaviour of the schema

class SchemaBehaviour : public MigrationsTest {
 protected:
  // Each test starts from a fully migrated file with one card, two printings and one deck. before_
  // is taken after the seeding, as the lower bound for renewed stamps.
  void SetUp() override {
    c_ = open();
    cv::db::run_migrations(c_);
    c_.exec(R"sql(
INSERT INTO cards (oracle_id, name) VALUES ('o1', 'Counterspell');
INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('p1', 'o1', 'Counterspell'), ('p2', 'o1', 'Counterspell');
INSERT INTO decks (id, name, created_at, updated_at) VALUES (1, 'Control', '2020-01-01', '2020-01-01');
)sql");
    before_ = now_stamp(c_);
  }
  std::optional<std::string> text(const std::string& sql) { return text_of(c_, sql); }
  Connection c_;
  std::string before_;
};

TEST_F(SchemaBehaviour, ChangeCaptureFillsIdentityStampsAndTombstones) {
  // A fixed early stamp, so any renewal shows as a different value.
  const std::string old = "2001-01-01T00:00:00.000Z";
  // Left out: the triggers fill both.
  c_.exec("INSERT INTO wishlist_items (id, scryfall_id, added_at) VALUES (1, 'p1', 'x')");
  EXPECT_TRUE(is_identity(text("SELECT uid FROM wishlist_items WHERE id = 1")));
  EXPECT_TRUE(is_stamp(text("SELECT updated_at FROM wishlist_items WHERE id = 1")));
  // Both given: kept.
  c_.exec("INSERT INTO collection_items (id, scryfall_id, added_at, uid, updated_at) VALUES (1, 'p1', 'x', 'u1', '" +
          old + "')");
  // A row given both uid and stamp keeps them unchanged.
  EXPECT_EQ(text("SELECT uid || ' ' || updated_at FROM collection_items WHERE id = 1"), "u1 " + old);
  // Stamp without identity: the filling UPDATE is an edit, so the stamp is now.
  c_.exec("INSERT INTO collection_items (id, scryfall_id, added_at, updated_at) VALUES (2, 'p1', 'x', '" + old + "')");
  EXPECT_TRUE(is_identity(text("SELECT uid FROM collection_items WHERE id = 2")));
  EXPECT_GE(*text("SELECT updated_at FROM collection_items WHERE id = 2"), before_);
  // Deck child with identity and stamp but no link: the link is filled, the stamp renewed.
  c_.exec("INSERT INTO deck_cards (id, deck_id, scryfall_id, uid, updated_at) VALUES (1, 1, 'p1', 'dc1', '" + old +
          "')");
  EXPECT_EQ(text("SELECT deck_uid FROM deck_cards WHERE id = 1"), text("SELECT uid FROM decks WHERE id = 1"));
  EXPECT_GE(*text("SELECT updated_at FROM deck_cards WHERE id = 1"), before_);
  // A match without a deck keeps no link.
  c_.exec("INSERT INTO matches (id, game, deck_name, result, played_at, created_at) "
          "VALUES (1, 'mtg', 'x', 'win', 'p', 'c')");
  EXPECT_EQ(text("SELECT deck_uid FROM matches WHERE id = 1"), std::nullopt);

  // Edits: stamped unless the writer set a different stamp.
  c_.exec("UPDATE collection_items SET quantity = 2 WHERE id = 1");
  EXPECT_GE(*text("SELECT updated_at FROM collection_items WHERE id = 1"), before_);
  // A new stamp set by the writer is kept. Setting the same stamp again at 666 does not count as
  // setting one, so that edit is restamped.
  c_.exec("UPDATE collection_items SET quantity = 3, updated_at = '" + old + "' WHERE id = 1");
  EXPECT_EQ(text("SELECT updated_at FROM collection_items WHERE id = 1"), old);
  c_.exec("UPDATE collection_items SET quantity = 4, updated_at = '" + old + "' WHERE id = 1");
  EXPECT_GE(*text("SELECT updated_at FROM collection_items WHERE id = 1"), before_);

  // Deletions: a tombstone per identity, replaced when the identity comes back.
  c_.exec("UPDATE collection_items SET uid = NULL WHERE id = 2");
  c_.exec("DELETE FROM collection_items WHERE id = 2");
  EXPECT_EQ(count(c_, "SELECT COUNT(*) FROM sync_tombstones"), 0);
  c_.exec("DELETE FROM collection_items WHERE id = 1");
  // The tombstone is aged. The same uid is then inserted and deleted again, and the single
  // tombstone must carry a newer deleted_at instead of a second row being added.
  c_.exec("UPDATE sync_tombstones SET deleted_at = '" + old + "'");
  c_.exec("INSERT INTO collection_items (scryfall_id, added_at, uid) VALUES ('p1', 'x', 'u1')");
  c_.exec("DELETE FROM collection_items WHERE uid = 'u1'");
  EXPECT_EQ(count(c_, "SELECT COUNT(*) FROM sync_tombstones WHERE table_name = 'collection_items' AND uid = 'u1' "
                      "AND deleted_at > '" + old + "'"),
            1);
  EXPECT_EQ(count(c_, "SELECT COUNT(*) FROM sync_tombstones"), 1);

  // uid is unique within collection_items, so a second row with 'dup' is refused.
  c_.exec("INSERT INTO collection_items (scryfall_id, added_at, uid) VALUES ('p1', 'x', 'dup')");
  EXPECT_THROW(c_.exec("INSERT INTO collection_items (scryfall_id, added_at, uid) VALUES ('p2', 'x', 'dup')"),
               cv::db::SqliteError);
}

TEST_F(SchemaBehaviour, DeletingADeckTakesItsPartsAndLeavesItsMatches) {
  // Deck 1 gets one child of each kind, plus a game and a match that also points at the version.
  c_.exec(R"sql(
INSERT INTO deck_categories (deck_id, name) VALUES (1, 'ramp');
INSERT INTO deck_cards (deck_id, scryfall_id) VALUES (1, 'p1');
INSERT INTO deck_versions (id, deck_id, name, snapshot, created_at) VALUES (1, 1, 'v', '[]', 'c');
INSERT INTO games (deck_id, result, played_at) VALUES (1, 'win', 'p');
INSERT INTO matches (id, game, deck_id, deck_name, deck_version_id, result, played_at, created_at)
    VALUES (1, 'mtg', 1, 'Control', 1, 'win', 'p', 'c');
)sql");
  const auto deck_uid = text("SELECT uid FROM decks WHERE id = 1");
  EXPECT_EQ(text("SELECT deck_uid FROM matches WHERE id = 1"), deck_uid);
  // p1 is referenced by the deck card just inserted, and the delete is refused.
  EXPECT_THROW(c_.exec("DELETE FROM card_printings WHERE scryfall_id = 'p1'"), cv::db::SqliteError);

  // Deleting the version sets the match's version reference to NULL rather than deleting the
  // match.
  c_.exec("DELETE FROM deck_versions WHERE id = 1");
  EXPECT_EQ(text("SELECT deck_version_id FROM matches WHERE id = 1"), std::nullopt);
  // Deleting the deck removes its categories, cards and games. The match stays with no deck id,
  // but keeps its name and the deck's uid.
  c_.exec("DELETE FROM decks WHERE id = 1");
  for (const char* t : {"deck_categories", "deck_cards", "games"}) {
    EXPECT_EQ(count(c_, std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  }
  EXPECT_EQ(text("SELECT IFNULL(deck_id, 'null') || ' ' || deck_name || ' ' || deck_uid FROM matches"),
            "null Control " + *deck_uid);
  // Tombstones are written for the deleted deck and its two synced children, and none for the deck
  // version or the game.
  EXPECT_EQ(text("SELECT group_concat(table_name, ',') FROM (SELECT table_name FROM sync_tombstones ORDER BY 1)"),
            "deck_cards,deck_categories,decks");
}

TEST_F(SchemaBehaviour, NameIndexFollowsPrintings) {
  // Reads the index entry joined to a printing by rowid; nullopt when the printing or its entry is
  // missing.
  const auto fts_of = [&](const char* id) {
    return text(std::string("SELECT f.folded FROM printing_name_fts f JOIN card_printings p ON p.rowid = f.rowid "
                            "WHERE p.scryfall_id = '") +
                id + "'");
  };
  c_.exec("INSERT INTO cards (oracle_id, name) VALUES ('o2', 'Æther Vial')");
  c_.exec("INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('p3', 'o2', 'Æther Vial')");
  // The stored entry equals fold() of the name, so the index follows the same folding as queries.
  EXPECT_EQ(fts_of("p3"), text("SELECT fold('Æther Vial')"));
  c_.exec("UPDATE card_printings SET name = 'Aether Vial' WHERE scryfall_id = 'p3'");
  EXPECT_EQ(fts_of("p3"), text("SELECT fold('Aether Vial')"));
  // Changing a column other than the name leaves one entry per printing: the two seeded printings
  // plus p3.
  c_.exec("UPDATE card_printings SET set_code = 'dst' WHERE scryfall_id = 'p3'");
  EXPECT_EQ(count(c_, "SELECT COUNT(*) FROM printing_name_fts"), 3);
  EXPECT_EQ(count(c_, "SELECT COUNT(*) FROM printing_name_fts WHERE printing_name_fts MATCH 'ther'"), 1);
  // Deleting the printing removes its entry too.
  c_.exec("DELETE FROM card_printings WHERE scryfall_id = 'p3'");
  EXPECT_EQ(count(c_, "SELECT COUNT(*) FROM printing_name_fts"), 2);
  EXPECT_EQ(fts_of("p3"), std::nullopt);
}

TEST_F(SchemaBehaviour, ReferencesAreEnforced) {
  // Each insert names a parent that does not exist, and each must be refused.
  for (const char* sql : {
           "INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('px', 'no-card', 'x')",
           "INSERT INTO prices (scryfall_id, usd) VALUES ('no-printing', 1)",
           "INSERT INTO price_history (scryfall_id, captured_at) VALUES ('no-printing', 'c')",
           "INSERT INTO order_items (order_id, unit_price) VALUES (99, 1)",
       }) {
    EXPECT_THROW(c_.exec(sql), cv::db::SqliteError) << sql;
  }
  c_.exec("INSERT INTO orders (id, created_at) VALUES (1, 'c')");
  c_.exec("INSERT INTO order_items (order_id, unit_price) VALUES (1, 2.5)");
  // An order that still has items cannot be deleted.
  EXPECT_THROW(c_.exec("DELETE FROM orders WHERE id = 1"), cv::db::SqliteError);
}

// The representative printing: newest first, then the greater id; undated last.
TEST_F(MigrationsTest, DefaultPrintingRebuiltByItsRule) {
  {
    Connection c = open();
    // Rows are written at format 6, so the upgrade's later steps build default_printing from them.
    // For a, a2 and a3 share the newest date and the greater id a3 wins. For b, both printings are
    // undated and b2 wins by id.
    cv::db::run_migrations_until(c, 6);
    c.exec(R"sql(
INSERT INTO cards (oracle_id, name) VALUES ('a', 'A'), ('b', 'B');
INSERT INTO card_printings (scryfall_id, oracle_id, name, released_at) VALUES
    ('a1', 'a', 'A', '2020-01-01'), ('a2', 'a', 'A', '2021-05-05'), ('a3', 'a', 'A', '2021-05-05'),
    ('a4', 'a', 'A', NULL), ('b2', 'b', 'B', NULL), ('b1', 'b', 'B', NULL);
)sql");
  }
  Connection c = open();
  cv::db::run_migrations(c);
  EXPECT_EQ(text_of(c, "SELECT group_concat(oracle_id || '=' || scryfall_id, ',') FROM "
                       "(SELECT * FROM default_printing ORDER BY oracle_id)"),
            "a=a3,b=b2");
}

// Both forms of the price view, before and after v17, read the same prices.
class EffectivePrices : public MigrationsTest, public ::testing::WithParamInterface<int> {};

TEST_P(EffectivePrices, FallBackPerCard) {
  Connection c = open();
  // Run with the view form from before v17 (13) and after it (22); the expected rows are the same
  // for both.
  cv::db::run_migrations_until(c, GetParam());
  c.exec(R"sql(
INSERT INTO cards (oracle_id, name) VALUES ('a', 'A'), ('b', 'B'), ('d', 'D');
INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES
    ('a1', 'a', 'A'), ('a2', 'a', 'A'), ('a3', 'a', 'A'), ('b1', 'b', 'B'), ('b2', 'b', 'B'), ('d1', 'd', 'D');
INSERT INTO prices (scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix, captured_at) VALUES
    ('a1', NULL, NULL, 9.0, NULL, NULL, 0.1, 'c1'),
    ('a2', 0.5, 2.0, NULL, NULL, NULL, NULL, 'c2'),
    ('b1', NULL, NULL, NULL, 3.0, 4.0, NULL, 'c3'),
    ('b2', 1.0, NULL, NULL, NULL, NULL, NULL, 'c4');
)sql");
  // The fallback table is rebuilt from the rows just written before the view is read.
  cv::pricing::rebuild_oracle_price_fallback(c);
  Statement st = c.prepare(
      "SELECT scryfall_id, quote(usd), quote(usd_foil), quote(usd_etched), quote(eur), quote(eur_foil), quote(tix), "
      "quote(captured_at), is_estimate FROM effective_prices ORDER BY scryfall_id");
  std::vector<std::string> rows;
  while (st.step()) {
    std::string r;
    // Columns are joined with single spaces. quote() makes NULL, numbers and text distinguishable:
    // NULL, 0.5 and 'c1'.
    for (int i = 0; i < st.column_count(); ++i) r += (i ? " " : "") + st.get_text(i);
    rows.push_back(r);
  }
  // a3 has no price row of its own, so it takes a's fallback prices with no captured_at and is an
  // estimate. d1's card has no prices anywhere, so every value is NULL and it is not an estimate.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "a1 0.5 2.0 9.0 NULL NULL 0.1 'c1' 1",   // own row without usd or eur: estimate
                      "a2 0.5 2.0 NULL NULL NULL NULL 'c2' 0",
                      "a3 0.5 2.0 NULL NULL NULL NULL NULL 1",  // no own row
                      "b1 1.0 NULL NULL 3.0 4.0 NULL 'c3' 0",   // own eur: not an estimate
                      "b2 1.0 NULL NULL 3.0 NULL NULL 'c4' 0",
                      "d1 NULL NULL NULL NULL NULL NULL NULL 0",
                  }));
}

INSTANTIATE_TEST_SUITE_P(Forms, EffectivePrices, ::testing::Values(13, 22));

}  // namespace
