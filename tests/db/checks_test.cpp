/*
 * Tests the checks that run after a schema upgrade: choosing between a scoped table check and a
 * whole-file quick check, the error text they raise, the settings rows that record a verified
 * upgrade, and the mark that makes a failed check repeat at later starts. ChecksTest builds a
 * small deck schema on a temp file and reads and writes app_settings directly. UpgradeFrom21Test
 * runs the real migrations to format 21 and then replays start-up's order: version check, safety
 * copy, migrations, then verification of either the fresh upgrade or a still-pending one. Failures
 * are AppError values, compared by kind and display text, and stderr is captured wherever the
 * checks log.
 */
#include "db/checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/migrations/schema_version.h"
#include "db/safety_copy.h"
#include "support/temp_dir.h"

namespace cv::db {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The deck tables as far as the checks look at them: children that point at decks.
constexpr const char* kSchema = R"(
  CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT);
  CREATE TABLE decks (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
  CREATE TABLE deck_cards (id INTEGER PRIMARY KEY,
                           deck_id INTEGER NOT NULL REFERENCES decks(id) ON DELETE CASCADE,
                           scryfall_id TEXT, quantity INTEGER DEFAULT 1);
  CREATE TABLE deck_categories (id INTEGER PRIMARY KEY,
                                deck_id INTEGER NOT NULL REFERENCES decks(id) ON DELETE CASCADE,
                                name TEXT NOT NULL);
  INSERT INTO decks (id, name) VALUES (1, 'Mono Red');
  INSERT INTO deck_cards (deck_id, scryfall_id) VALUES (1, 'a'), (1, 'b');
  INSERT INTO deck_categories (deck_id, name) VALUES (1, 'Burn');
)";

// Fixture that opens a fresh connection on a temp-dir file and loads kSchema, so each test starts
// with one deck, two cards, one category and an empty app_settings.
class ChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Assigning to conn_ replaces the default-constructed member. db_path_ is already set here
    // because members initialise in declaration order: dir_, then db_path_, then conn_.
    conn_ = Connection(db_path_.string(), kOpenFlags);
    conn_.exec(kSchema);
  }

  // Reads one app_settings value. It returns nullopt when no row has the key, and otherwise
  // whatever get_opt_text gives for the value column.
  std::optional<std::string> setting(const std::string& key) {
    Statement st = conn_.prepare("SELECT value FROM app_settings WHERE key = ?1");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return st.get_opt_text(0);
  }
  // INSERT OR REPLACE lets a test overwrite a key that is already present, since key is the
  // table's primary key.
  void set_setting(const std::string& key, const std::string& value) {
    conn_.prepare("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)").bind_all(key, value).run();
  }
  // deck_id 99 names no deck, which gives exactly one orphaned row. The tests depend on the
  // connection accepting this insert.
  void add_orphan_deck_card() { conn_.exec("INSERT INTO deck_cards (deck_id, scryfall_id) VALUES (99, 'x')"); }

  // Creates backups/ beside the database and writes a small placeholder file there, so safety-copy
  // lookups have names to choose from without any real copy.
  void touch_backup(const std::string& name) {
    std::filesystem::create_directories(dir_ / "backups");
    std::ofstream(dir_ / "backups" / name) << "copy";
  }

  test::TempDir dir_;
  std::filesystem::path db_path_ = dir_ / "corvalunde.db";
  Connection conn_;
};

// Writes rows into `deck_cards` until it spans several pages, then breaks the
// header of one of its leaf pages on disk.
void corrupt_deck_cards_page(Connection& conn, const std::filesystem::path& path) {
  // foreign_keys is turned off before the bulk insert. The recursive CTE yields 2000 rows of 120
  // hex characters each (60 random bytes), which is enough to split the table's b-tree so that its
  // root becomes an interior page with child pointers.
  conn.exec(
      "PRAGMA foreign_keys = OFF;"
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000) "
      "INSERT INTO deck_cards (deck_id, scryfall_id) SELECT 1, hex(randomblob(60)) FROM n;");
  // Both results are dereferenced unchecked, so each query is expected to return a row.
  const int64_t page_size = *conn.query_int("PRAGMA page_size");
  const int64_t root = *conn.query_int("SELECT rootpage FROM sqlite_master WHERE name = 'deck_cards'");
  // The first leaf lies somewhere after the root; its page number is read from the root's
  // right-most child pointer to stay independent of the layout.
  conn.close();
  // The connection is closed first, so the raw edits below go to a file that no connection is
  // using.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  // Pages are numbered from 1, so page n starts at (n - 1) * page_size. With 4096-byte pages and
  // root 2, the pointer is read from offset 4104.
  f.seekg((root - 1) * page_size + 8);
  unsigned char ptr[4];
  f.read(reinterpret_cast<char*>(ptr), 4);
  // The child pointer is stored big-endian: bytes 00 00 00 05 give leaf 5.
  const int64_t leaf = (int64_t{ptr[0]} << 24) | (ptr[1] << 16) | (ptr[2] << 8) | ptr[3];
  // A value of 0 or 1 means no usable child page was read. The assertion then returns from this
  // helper early.
  ASSERT_GT(leaf, 1);
  // Overwrites only the start of the child page's header and leaves the rest of the page as it
  // was.
  f.seekp((leaf - 1) * page_size);
  const unsigned char broken[] = {0x0d, 0x00, 0x00, 0xff, 0xff};  // a leaf claiming 65535 cells
  f.write(reinterpret_cast<const char*>(broken), sizeof broken);
}

// An empty vector means no narrowing, that is, the whole-file check. A narrow scope comes back
// only when every step from `from` to `to` allows it.
TEST(PostMigrationCheckScope, NarrowOnlyWhenEveryStepAllowsIt) {
  const std::vector<std::string> decks{"deck_cards", "deck_categories"};
  struct Case {
    int64_t from, to;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {21, 22, decks}, {20, 22, decks}, {19, 22, decks},  // v20 and v21 add nothing of their own
      {18, 22, {}},    {0, 22, {}},     {1, 22, {}},       // an earlier step needs the whole file
      {22, 22, {}},                                        // no step ran
  };
  // The streamed from->to pair labels which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(post_migration_check_scope(c.from, c.to), c.want) << c.from << "->" << c.to;
  }
}

// Naming a table that does not exist is not an error, and it still counts towards the logged
// total, so two names give "verified 2 table(s)". The regex accepts any elapsed milliseconds.
TEST_F(ChecksTest, VerifiedTablesAreLoggedCountingMissingOnes) {
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(verify_migrated_tables(conn_, db_path_, 21, 22, {"deck_cards", "no_such_table"}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\[db\] v21->v22 verified 2 table\(s\) in \d+ ms rather than the whole file \(R-48\)\n)")))
      << err;
}

// With the orphan present, the scoped check must throw an Other-kind AppError naming the count and
// the table. dir_ has no backups folder, so the message ends without the sentence about a safety
// copy.
TEST_F(ChecksTest, BrokenReferenceFailsWithoutHintWhenNoCopyExists) {
  add_orphan_deck_card();
  ::testing::internal::CaptureStderr();
  try {
    verify_migrated_tables(conn_, db_path_, 21, 22, {"deck_cards", "deck_categories"});
    FAIL() << "expected the check to fail";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Other);
    EXPECT_EQ(e.display(),
              "The database failed its integrity check after upgrading from v21 to v22 "
              "(1 orphaned row(s) in deck_cards). The upgrade itself completed.");
  }
  // A failed check writes nothing to stderr; the "verified" line appears only on success.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Of the three files in backups/, readme.txt must be ignored and the v21-before-v22 copy must be
// named, even though it was written first.
TEST_F(ChecksTest, FailureNamesTheNewestSafetyCopy) {
  touch_backup("corvalunde-v21-before-v22-20250301T000000Z.db");
  touch_backup("corvalunde-v20-before-v21-20250101T000000Z.db");
  touch_backup("readme.txt");
  const auto newest = (dir_ / "backups" / "corvalunde-v21-before-v22-20250301T000000Z.db").string();
  // integrity_failure_message builds the error without throwing, and "detail" is placed inside the
  // parentheses unchanged.
  const AppError e = integrity_failure_message(db_path_, 21, 22, "detail");
  EXPECT_EQ(e.display(),
            "The database failed its integrity check after upgrading from v21 to v22 (detail). The upgrade itself "
            "completed. Your data as it was before the upgrade is at " +
                newest + ".");
}

// From 0 to 22 no scope applies, so the whole-file quick check runs, and it passes on the
// untouched schema.
TEST_F(ChecksTest, QuickCheckPassesOnAHealthyFile) { EXPECT_NO_THROW(quick_check_database(conn_, db_path_, 0, 22)); }

// The same damaged page is reported two ways. The quick check turns its findings into an
// Other-kind failure message, while the scoped check hits the damage as it reads rows and surfaces
// it as a Database-kind error.
TEST_F(ChecksTest, DamagedPagesFailTheQuickCheckAndTheTableRead) {
  corrupt_deck_cards_page(conn_, db_path_);
  // corrupt_deck_cards_page closed conn_, so a new connection is opened on the damaged file.
  conn_ = Connection(db_path_.string(), kOpenFlags);
  try {
    quick_check_database(conn_, db_path_, 18, 22);
    FAIL() << "expected the quick check to fail";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Other);
    // Only the start and end of the text are fixed, because the middle reproduces the quick
    // check's own report on the damaged page.
    EXPECT_THAT(e.display(),
                StartsWith("The database failed its integrity check after upgrading from v18 to v22 (*** in database"));
    EXPECT_THAT(e.display(), HasSubstr("). The upgrade itself completed."));
  }
  // The scoped check reads the table through, so the same damage is a database error there.
  ::testing::internal::CaptureStderr();
  // GetCapturedStderr is called on both paths, so the capture started above always ends.
  try {
    verify_migrated_tables(conn_, db_path_, 21, 22, {"deck_cards"});
    ::testing::internal::GetCapturedStderr();
    FAIL() << "expected the table read to fail";
  } catch (const AppError& e) {
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.kind(), AppError::Kind::Database) << e.display();
  }
}

// 4096 bytes of 'x' carry no valid database header. Opening still succeeds, but the quick check's
// statement fails, and that becomes a Database-kind error holding SQLite's own message rather than
// an integrity message.
TEST(QuickCheck, StatementFailureIsADatabaseError) {
  test::TempDir dir;
  const auto path = dir / "corvalunde.db";
  std::ofstream(path) << std::string(4096, 'x');
  Connection conn(path.string(), kOpenFlags);
  try {
    quick_check_database(conn, path, 0, 22);
    FAIL() << "expected an error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Database);
    EXPECT_EQ(e.display(), "database error: file is not a database");
  }
}

// Recording twice leaves one row per key. schema_migrated_from and schema_version take the second
// call's values, and the table stays at 3 rows.
TEST_F(ChecksTest, RecordReplacesAllThreeValues) {
  record_schema_migration(conn_, 0, 21);
  record_schema_migration(conn_, 21, 22);
  EXPECT_EQ(setting("schema_migrated_from"), "21");
  EXPECT_EQ(setting("schema_version"), "22");
  const auto at = setting("schema_migrated_at");
  ASSERT_TRUE(at);
  // The timestamp must be UTC with an explicit +00:00 offset, optionally with 3, 6 or 9 fractional
  // digits.
  EXPECT_TRUE(std::regex_match(*at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << *at;
  EXPECT_EQ(*conn_.query_int("SELECT COUNT(*) FROM app_settings"), 3);
}

// The trigger aborts only the insert of schema_migrated_at. record_schema_migration must still
// write the other two keys, and must not throw even when app_settings is gone.
TEST_F(ChecksTest, RecordSkipsAFailedWriteAndMakesTheNextOnes) {
  conn_.exec(
      "CREATE TRIGGER refuse_stamp BEFORE INSERT ON app_settings WHEN NEW.key = 'schema_migrated_at' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  record_schema_migration(conn_, 21, 22);
  EXPECT_EQ(setting("schema_migrated_at"), std::nullopt);
  EXPECT_EQ(setting("schema_migrated_from"), "21");
  EXPECT_EQ(setting("schema_version"), "22");

  conn_.exec("DROP TABLE app_settings");
  EXPECT_NO_THROW(record_schema_migration(conn_, 21, 22));
}

// Each case resets app_settings and sets user_version as the file's format. Nothing is owed at
// format 0 or when schema_version equals the format. Otherwise a mark below the format wins.
// Failing that, a version that parses and is neither negative nor above the format is used, and
// anything else falls back to 0.
TEST_F(ChecksTest, PendingVerificationFollowsTheRecordedVersion) {
  struct Case {
    const char* name;
    int64_t format;
    std::optional<std::string> version;
    std::optional<std::string> mark;
    std::optional<int64_t> want_from;  // nullopt: nothing owed
  };
  const Case cases[] = {
      {"verified", 22, "22", std::nullopt, std::nullopt},
      {"verified with a stale mark", 22, "22", "21", std::nullopt},
      {"never recorded", 22, std::nullopt, std::nullopt, 0},
      {"last verified at 21", 22, "21", std::nullopt, 21},
      {"last verified at 18", 22, "18", std::nullopt, 18},
      {"mark wins over the version", 22, "18", "21", 21},
      {"mark without any version", 22, std::nullopt, "21", 21},
      {"unreadable version", 22, "twenty", std::nullopt, 0},
      {"version from the future", 22, "23", std::nullopt, 0},
      {"negative version", 22, "-1", std::nullopt, 0},
      {"unusable mark falls back", 22, "19", "22", 19},
      {"older file at its verified format", 21, "21", std::nullopt, std::nullopt},
      {"file never set up", 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Deleting rows and setting user_version in one exec keeps the cases independent, while the
    // table itself survives.
    conn_.exec("DELETE FROM app_settings; PRAGMA user_version = " + std::to_string(c.format));
    if (c.version) set_setting("schema_version", *c.version);
    if (c.mark) set_setting(std::string(kUnverifiedUpgradeKey), *c.mark);
    const auto pending = pending_upgrade_verification(conn_);
    EXPECT_EQ(pending.has_value(), c.want_from.has_value()) << c.name;
    // upgrade_verification_pending must agree with whether pending_upgrade_verification returned a
    // value.
    EXPECT_EQ(upgrade_verification_pending(conn_), c.want_from.has_value()) << c.name;
    if (pending && c.want_from) {
      EXPECT_EQ(pending->from, *c.want_from) << c.name;
      // The owed check always ends at the file's current format.
      EXPECT_EQ(pending->to, c.format) << c.name;
    }
  }
  // With no app_settings table at all, a file at format 22 owes a full check from 0.
  conn_.exec("DROP TABLE app_settings; PRAGMA user_version = 22");
  const auto pending = pending_upgrade_verification(conn_);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->from, 0);
}

// The upgrade writes the format before the check, so a failed check used to
// leave a file that later starts took for verified.
TEST_F(ChecksTest, AFailedCheckIsRepeatedAtTheNextStartUntilItPasses) {
  // user_version 22 with no schema_version recorded is the state a finished migration leaves
  // before verification.
  conn_.exec("PRAGMA user_version = 22");  // what the migrations leave behind
  add_orphan_deck_card();
  ::testing::internal::CaptureStderr();
  // A failing verify_and_record_upgrade must write neither schema_version nor schema_migrated_at,
  // so the file still looks unverified.
  EXPECT_THROW(verify_and_record_upgrade(conn_, db_path_, 21, 22), AppError);
  EXPECT_EQ(setting("schema_version"), std::nullopt);
  EXPECT_EQ(setting("schema_migrated_at"), std::nullopt);

  // Next start: no upgrade is due, but the same scoped check is owed and fails again.
  auto pending = pending_upgrade_verification(conn_);
  // schema_version is absent, so the range comes back as 21->22 rather than 0->22 only because the
  // unverified-upgrade mark still holds 21.
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->from, 21);
  EXPECT_EQ(pending->to, 22);
  try {
    verify_and_record_upgrade(conn_, db_path_, pending->from, pending->to);
    FAIL() << "the orphan is still there";
  } catch (const AppError& e) {
    EXPECT_THAT(e.display(), HasSubstr("(1 orphaned row(s) in deck_cards)"));
  }

  // Removing the orphan is the repair. pending is read again so the next call uses what the file
  // now says is owed.
  conn_.exec("DELETE FROM deck_cards WHERE deck_id = 99");
  pending = pending_upgrade_verification(conn_);
  ASSERT_TRUE(pending);
  verify_and_record_upgrade(conn_, db_path_, pending->from, pending->to);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[db] v21->v22 verified 2 table(s)"));
  EXPECT_EQ(setting("schema_migrated_from"), "21");
  EXPECT_EQ(setting("schema_version"), "22");
  // A passing check clears the mark as well as writing the two settings.
  EXPECT_EQ(setting(std::string(kUnverifiedUpgradeKey)), std::nullopt);
  EXPECT_FALSE(upgrade_verification_pending(conn_));
}

// From 0 the whole-file quick check runs, so the orphan goes unreported and the file is recorded
// as migrated from 0.
TEST_F(ChecksTest, ANewFileGetsTheWholeFileCheckAndIsRecordedFromZero) {
  conn_.exec("PRAGMA user_version = 22");
  add_orphan_deck_card();  // beyond what the quick check looks at
  verify_and_record_upgrade(conn_, db_path_, 0, 22);
  EXPECT_EQ(setting("schema_migrated_from"), "0");
  EXPECT_EQ(setting("schema_version"), "22");
  EXPECT_FALSE(upgrade_verification_pending(conn_));
}

// Start-up's sequence over the real schema: a file left at format 21, one of
// whose deck cards points at a deck that is gone.
class UpgradeFrom21Test : public ::testing::Test {
 protected:
  // Builds a real file at format 21 with one card printing and one deck whose single card has
  // category 'maybe'. The v22 step is left for start() to run.
  void SetUp() override {
    Connection conn = open_connection(db_path_);
    run_migrations_until(conn, 21);
    conn.exec(
        "INSERT INTO cards (oracle_id, name) VALUES ('o1', 'Shock');"
        "INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('p1', 'o1', 'Shock');"
        "INSERT INTO decks (id, name, format, created_at, updated_at) VALUES (1, 'Burn', 'modern', 'x', 'x');"
        "INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity) VALUES (1, 'p1', 'maybe', 1);");
  }

  // One start, as far as the database goes; the AppError of a failed check escapes.
  Connection start() {
    // The safety copy is taken before run_migrations so that it holds the pre-upgrade data.
    // Verification runs after the migrations, either for the upgrade just made or for one that an
    // earlier start left unverified.
    Connection conn = open_connection(db_path_);
    const SchemaVersionCheck check = check_schema_version(conn);
    if (check.needs_migration) create_safety_copy(conn, db_path_, check.from, check.to);
    run_migrations(conn);
    if (check.needs_migration) {
      verify_and_record_upgrade(conn, db_path_, check.from, check.to);
    } else if (auto pending = pending_upgrade_verification(conn)) {
      verify_and_record_upgrade(conn, db_path_, pending->from, pending->to);
    }
    return conn;
  }

  test::TempDir dir_;
  std::filesystem::path db_path_ = dir_ / "corvalunde.db";
};

TEST_F(UpgradeFrom21Test, ScopedCheckPassesAndIsRecorded) {
  ::testing::internal::CaptureStderr();
  // One start from 21 runs the scoped check over the two deck tables, turns 'maybe' into
  // 'maybeboard', records the upgrade and leaves exactly one safety copy.
  Connection conn = start();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), StartsWith("[db] v21->v22 verified 2 table(s) in "));
  EXPECT_EQ(conn.query_text("SELECT value FROM app_settings WHERE key = 'schema_migrated_from'"), "21");
  EXPECT_EQ(conn.query_text("SELECT value FROM app_settings WHERE key = 'schema_version'"), "22");
  EXPECT_EQ(conn.query_text("SELECT category FROM deck_cards"), "maybeboard");
  EXPECT_FALSE(upgrade_verification_pending(conn));
  EXPECT_EQ(list_safety_copies(dir_ / "backups").size(), 1u);
}

TEST_F(UpgradeFrom21Test, BrokenFileKeepsFailingStartUpUntilRepaired) {
  {
    // The orphan is added with foreign_keys off on a separate connection, which closes at the end
    // of the block before start() opens the file.
    Connection conn = open_connection(db_path_);
    conn.exec(
        "PRAGMA foreign_keys = OFF;"
        "INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity) VALUES (99, 'p1', 'mainboard', 1);");
  }
  // Both starts must fail with the same message. The first upgrades and checks. The second finds
  // user_version already at 22, so it takes the pending path with no migration and no second
  // safety copy. Both messages name that one copy.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    try {
      ::testing::internal::CaptureStderr();
      start();
      ::testing::internal::GetCapturedStderr();
      FAIL() << "start " << attempt << " passed the check";
    } catch (const AppError& e) {
      ::testing::internal::GetCapturedStderr();
      const auto copies = list_safety_copies(dir_ / "backups");
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(e.display(),
                "The database failed its integrity check after upgrading from v21 to v22 (1 orphaned row(s) in "
                "deck_cards). The upgrade itself completed. Your data as it was before the upgrade is at " +
                    copies.back().string() + ".")
          << "start " << attempt;
    }
  }
  {
    Connection conn = open_connection(db_path_);
    // The failed starts left the format at 22, so the migration itself was kept.
    EXPECT_EQ(read_user_version(conn), 22);
    conn.exec("DELETE FROM deck_cards WHERE deck_id = 99");
  }
  ::testing::internal::CaptureStderr();
  // After the repair the pending check passes and is recorded, so later starts owe nothing.
  Connection conn = start();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(conn.query_text("SELECT value FROM app_settings WHERE key = 'schema_version'"), "22");
  EXPECT_FALSE(upgrade_verification_pending(conn));
}

}  // namespace
}  // namespace cv::db
