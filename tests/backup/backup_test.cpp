/*
 * Tests the backup service in-process against a live state fixture. export_backup copies the live
 * database to a file, inspect_backup checks a file and summarises its counts, and import_backup
 * takes a pre-restore copy, replaces the live collection and upgrades it. Most tests seed rows
 * through the fixture's locked connection, act, and then check the thrown AppError text along with
 * the live database and the backups folder. Refusals found before the copy leave no pre-restore
 * copy, while faults found after it put the previous collection back from that copy. Helpers catch
 * errors, list folders and leave behind what an export killed mid-copy would.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "base/app_error.h"
#include "backup/file_size_limit.h"
#include "backup/state_fixture.h"
#include "db/connection.h"
#include "db/own_indexes.h"
#include "db/safety_copy.h"
#include "services/backup/backup_service.h"
#include "services/files/atomic_write.h"
#include "services/jobs/job_guard.h"

namespace {

namespace fs = std::filesystem;
using cv::AppError;
using cv::backup::BackupSummary;
using cv::test::LiveState;
using cv::test::read_file;
using cv::test::write_file;
namespace backup = cv::backup;

// Returns the AppError f throws; if f returns normally, an Other error reading "(no error)" is
// returned, so an expected refusal that never came fails its comparison; other exception types
// propagate.
AppError error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e;
  }
  return AppError::other("(no error)");
}

// What a crafted file does to plant a table definition of its own: a limit
// on how many copies of a card the collection may hold.
const std::string kPlantCheck =
    "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, 'quantity INTEGER NOT NULL DEFAULT 1,', "
    "'quantity INTEGER NOT NULL DEFAULT 1 CHECK (quantity < 10),') WHERE name = 'collection_items'; "
    "PRAGMA writable_schema = OFF;";

// The refusal shared by inspect and import for files lacking the expected tables or not databases
// at all.
const std::string kNotABackup =
    "invalid input: That file is not a Corvalunde backup — it does not contain a collection, decks or a card "
    "catalogue.";

// A sorted set, so comparisons ignore directory order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// What an export killed part-way leaves beside `dest`: its copy of `source`
// under a hidden temporary name, and SQLite's journal of that copy.
void leave_a_killed_export(const fs::path& source, const fs::path& dest) {
  // The child copies and exits through _exit, running no destructors; the parent only waits for
  // it.
  const pid_t child = ::fork();
  if (child == 0) {
    // The copy is written to this file's temporary path beside dest, never to dest itself.
    cv::files::AtomicFile file(dest, mode_t{0600});
    cv::db::Connection from(source.string(), SQLITE_OPEN_READONLY);
    cv::db::Connection to(file.temp_path().string(), cv::db::kOpenFlags);
    sqlite3_backup* copy = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    // Copying only 2 pages leaves the copy unfinished.
    sqlite3_backup_step(copy, 2);
    ::_exit(0);  // as a kill would: nothing is cleaned up
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

class BackupTest : public ::testing::Test {
 protected:
  LiveState live;
  fs::path out(const std::string& name) { return live.dir / name; }

  // Arguments reach seed_user_data as printings, items, decks; seed(3, 4, 2) yields 4 items of 8
  // cards, 2 decks and 1 wishlist row.
  void seed(int printings, int items, int decks) {
    cv::test::seed_user_data(*live.state->db.lock(), printings, items, decks);
  }
  // An empty list proves a refusal came before any copy was taken.
  std::vector<fs::path> pre_restore_copies() {
    return cv::db::list_safety_copies(live.data_dir() / "backups");
  }
};

TEST_F(BackupTest, ExportInspectRestoreRoundTrip) {
  seed(3, 4, 2);
  const fs::path file = out("corvalunde-backup.db");
  // Returns the written file's size in bytes.
  const uint64_t size = backup::export_backup(*live.state, file);
  EXPECT_EQ(size, fs::file_size(file));

  BackupSummary s = backup::inspect_backup(file);
  EXPECT_EQ(s.schema_version, 22);
  EXPECT_EQ(s.collection_items, 4);
  EXPECT_EQ(s.collection_cards, 8);
  EXPECT_EQ(s.decks, 2);
  EXPECT_EQ(s.wishlist_items, 1);
  EXPECT_EQ(s.matches, 0);
  EXPECT_EQ(s.size_bytes.value, size);
  // The JSON keeps member order and writes size_bytes as a plain number.
  EXPECT_EQ(cv::json::to_json(s), R"({"schema_version":22,"collection_items":4,"collection_cards":8,"decks":2,)"
                                  R"("wishlist_items":1,"matches":0,"size_bytes":)" + std::to_string(size) + "}");

  // The user loses data after the backup...
  live.state->db.lock()->exec("DELETE FROM deck_cards; DELETE FROM decks; DELETE FROM collection_items;");
  seed(0, 0, 0);  // ...and adds a wishlist row
  ASSERT_EQ(live.count("SELECT COUNT(*) FROM collection_items"), 0);

  s = backup::import_backup(*live.state, file);
  EXPECT_EQ(s.schema_version, 22);
  EXPECT_EQ(s.collection_items, 4);
  EXPECT_EQ(s.collection_cards, 8);
  EXPECT_EQ(s.decks, 2);
  EXPECT_EQ(s.wishlist_items, 1);
  EXPECT_EQ(s.size_bytes.value, size);
  EXPECT_EQ(live.count("SELECT COUNT(*) FROM card_printings"), 3);
  EXPECT_EQ(live.count("SELECT COUNT(*) FROM deck_cards"), 2);
  // After a restore the live database is in WAL mode again, though an exported file uses a
  // rollback journal.
  EXPECT_EQ(live.state->db.lock()->query_text("PRAGMA journal_mode"), "wal");

  const auto copies = pre_restore_copies();
  ASSERT_EQ(copies.size(), 1u);
  // For a current backup both formats in the copy's name are 22.
  EXPECT_EQ(copies[0].filename().string().rfind("corvalunde-v22-before-v22-", 0), 0u);
  // The slot is free again for the next job.
  EXPECT_NO_THROW(cv::jobs::begin_job("A card sync (mtg)"));
}

TEST_F(BackupTest, ExportedFilesAreOwnerOnlyStandAloneAndReplacedWhole) {
  seed(1, 1, 1);
  const fs::path file = out("backup.db");
  write_file(file, "");  // an empty file is an empty database: replaced
  ::chmod(file.c_str(), 0644);
  backup::export_backup(*live.state, file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The replaced file was 0644, yet the export ends owner-only at 0600, consistent with the whole
  // file being replaced.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A rollback-journal file: reading it leaves no -wal or -shm beside it.
  EXPECT_EQ(read_file(file)[18], '\x01');
  // Inspection must open the file without creating WAL or shm companions.
  backup::inspect_backup(file);
  EXPECT_FALSE(fs::exists(file.string() + "-wal"));
  EXPECT_FALSE(fs::exists(file.string() + "-shm"));

  seed(0, 0, 2);
  backup::export_backup(*live.state, file);
  // 1 deck from the first seed plus 2, so the second export replaced the first.
  EXPECT_EQ(backup::inspect_backup(file).decks, 3);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(live.dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // data/ and backup.db: no temporary file left
}

TEST_F(BackupTest, ExportRefusesTheLiveDatabaseFiles) {
  seed(1, 1, 0);
  const fs::path db = live.state->database_path();
  const std::string before = read_file(db);
  // The database path and its -wal and -shm companions are each refused.
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    auto e = error_of([&] { backup::export_backup(*live.state, db.string() + suffix); });
    EXPECT_EQ(e.display(),
              "invalid input: That file belongs to the collection Corvalunde is using right now — choose another "
              "file. Nothing has been written.")
        << suffix;
  }
  // A path through a symlinked folder names the same live file and is refused too.
  fs::create_directory_symlink(live.data_dir(), out("link"));
  EXPECT_EQ(error_of([&] { backup::export_backup(*live.state, out("link") / "corvalunde.db"); }).kind(),
            AppError::Kind::InvalidInput);
  // Byte-identical before and after: nothing was written.
  EXPECT_EQ(read_file(db), before);
  EXPECT_EQ(live.count("SELECT COUNT(*) FROM collection_items"), 1);
}

// A destination the copy cannot open or write is the database's failure.
TEST_F(BackupTest, ExportFailuresAreDatabaseErrorsAndLeaveTheDestinationAsItWas) {
  write_file(out("notes.txt"), "my notes");
  fs::create_directory(out("folder"));
  // A text file, a path in a missing folder, a folder and an empty path each fail inside SQLite,
  // and each is reported as a database error carrying its message.
  const std::pair<fs::path, std::string> cases[] = {
      {out("notes.txt"), "database error: file is not a database"},
      {out("missing") / "b.db", "database error: unable to open database file (No such file or directory)"},
      {out("folder"), "database error: unable to open database file (Is a directory)"},
      {"", "database error: unable to open database file (No such file or directory)"},
  };
  for (const auto& [dest, text] : cases) {
    const auto e = error_of([&] { backup::export_backup(*live.state, dest); });
    EXPECT_EQ(e.kind(), AppError::Kind::Database) << dest;
    EXPECT_EQ(e.display(), text) << dest;
  }
  // None of the destinations was altered or created.
  EXPECT_EQ(read_file(out("notes.txt")), "my notes");
  EXPECT_FALSE(fs::exists(out("missing")));
  EXPECT_TRUE(fs::is_empty(out("folder")));
}

TEST_F(BackupTest, AnExportCutShortKeepsTheEarlierBackup) {
  seed(2, 2, 1);
  const fs::path file = out("backup.db");
  backup::export_backup(*live.state, file);
  const std::string earlier = read_file(file);
  seed(0, 0, 3);
  {
    cv::test::FileSizeLimit limit(8192);  // the database is larger: the copy fails part-way
    // Replacing an existing backup must fail with a classified error, not Other.
    auto e = error_of([&] { backup::export_backup(*live.state, file); });
    EXPECT_NE(e.kind(), AppError::Kind::Other) << e.display();
    // Nor is a part-written file left where a new backup was asked for.
    e = error_of([&] { backup::export_backup(*live.state, out("new.db")); });
    EXPECT_NE(e.kind(), AppError::Kind::Other) << e.display();
  }
  // The cut-short copies left no new file and did not touch the earlier backup.
  EXPECT_FALSE(fs::exists(out("new.db")));
  EXPECT_EQ(read_file(file), earlier);
  // 1 deck, as in the first export, not 4: the earlier backup is intact.
  EXPECT_EQ(backup::inspect_backup(file).decks, 1);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(live.dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST_F(BackupTest, AnExportRemovesWhatKilledExportsLeftBesideItAndNothingElse) {
  seed(40, 60, 3);
  const fs::path source = out("source.db");
  backup::export_backup(*live.state, source);
  const fs::path folder = out("exports");
  fs::create_directory(folder);
  leave_a_killed_export(source, folder / "corvalunde-backup.db");
  leave_a_killed_export(source, folder / "older name.db");
  const std::set<std::string> left = names_in(folder);
  ASSERT_EQ(left.size(), 4u);  // two copies and their journals
  // Every leftover is hidden, its name starting with a dot.
  for (const std::string& name : left) EXPECT_EQ(name.front(), '.') << name;

  // Not leftovers: a file of the user's that merely looks like one, and a
  // copy whose writer is still at work.
  write_file(folder / ".notes.0123456789ab.tmp", "my notes");
  // Holding this AtomicFile keeps its temporary file present, as a writer still at work would.
  const cv::files::AtomicFile running(folder / "other.db", std::nullopt);

  // This export must delete only the four leftovers of killed exports.
  backup::export_backup(*live.state, folder / "corvalunde-backup.db");
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"corvalunde-backup.db", ".notes.0123456789ab.tmp",
                                                     running.temp_path().filename().string()}));
  EXPECT_EQ(backup::inspect_backup(folder / "corvalunde-backup.db").collection_items, 60);
}

// A file that fails SQLite's integrity check is refused when inspected, as
// the restore refuses it, and its counts are not shown.
TEST_F(BackupTest, ADamagedBackupIsRefusedByItsInspection) {
  seed(3, 4, 1);
  const fs::path damaged = out("damaged.db");
  backup::export_backup(*live.state, damaged);
  int64_t page = 0, root = 0;
  {
    cv::db::Connection c(damaged.string(), SQLITE_OPEN_READONLY);
    page = c.query_int("PRAGMA page_size").value_or(0);
    root = c.query_int("SELECT rootpage FROM sqlite_master WHERE name = 'collection_items'").value_or(0);
  }
  // A root past page 1 ensures the bytes below land on the table's page, not on the file header.
  ASSERT_GT(root, 1);
  {
    // The header of the collection's first page: a page type SQLite does not know.
    std::fstream f(damaged, std::ios::binary | std::ios::in | std::ios::out);
    // Pages are numbered from 1, so page root starts (root - 1) * page_size bytes in; e.g. root 5
    // with 4096-byte pages is offset 16384.
    f.seekp((root - 1) * page);
    f.write("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
  }
  // The detail in parentheses varies, so only the start and end of the text are compared.
  const std::string start = "invalid input: That backup cannot be restored: it is damaged (";
  const std::string end = "). Restoring it would leave Corvalunde unable to use your collection. Nothing has been "
                          "changed.";
  // Inspection and restore must refuse with the same text.
  for (const auto& [what, call] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"inspect", [&] { backup::inspect_backup(damaged); }},
           {"import", [&] { backup::import_backup(*live.state, damaged); }}}) {
    const std::string text = error_of(call).display();
    EXPECT_EQ(text.rfind(start, 0), 0u) << what << ": " << text;
    EXPECT_TRUE(text.ends_with(end)) << what << ": " << text;
  }
  // 4 items remain and no copy was taken, so the check runs before the restore changes anything.
  EXPECT_EQ(live.count("SELECT COUNT(*) FROM collection_items"), 4);
  EXPECT_TRUE(pre_restore_copies().empty());
}

// The copy taken before a restore prunes older copies; the one being
// restored, however its path is spelled, is not among those it deletes.
TEST_F(BackupTest, RestoringAnOlderSafetyCopyKeepsItAndRestoresIt) {
  seed(3, 4, 1);
  const fs::path folder = live.data_dir() / "backups";
  fs::create_directory(folder);
  // Named like a safety copy, so the pre-restore copy's pruning considers it.
  const fs::path older = folder / "corvalunde-v22-before-v22-20250101T000000Z.db";
  backup::export_backup(*live.state, older);
  const std::string picked = read_file(older);
  live.state->db.lock()->exec("DELETE FROM collection_items");
  // A newer copy of an emptied collection: restoring it would give 0 items, so the count of 4
  // shows which file was restored.
  backup::export_backup(*live.state, folder / "corvalunde-v22-before-v22-20250201T000000Z.db");
  fs::create_directory_symlink(folder, out("linked"));
  // Restored once by its own path and once through a symlinked folder; both spellings must be
  // recognised as the file being restored.
  for (const fs::path& src : {older, out("linked") / older.filename()}) {
    live.state->db.lock()->exec("DELETE FROM collection_items");
    EXPECT_EQ(backup::import_backup(*live.state, src).collection_items, 4) << src;
    EXPECT_EQ(live.count("SELECT COUNT(*) FROM collection_items"), 4) << src;
    // After each restore the older copy is unchanged, so pruning neither deleted nor rewrote it.
    EXPECT_EQ(read_file(older), picked) << src;
  }
}

TEST_F(BackupTest, InspectRefusals) {
  // Both this text file and a database lacking a card catalogue table are refused as not backups.
  write_file(out("list.txt"), "4 Lightning Bolt\n");
  {
    cv::db::Connection c(out("partial.db").string(), cv::db::kOpenFlags);
    c.exec("CREATE TABLE collection_items (id, quantity); CREATE TABLE decks (id);");
  }
  // A missing file is a not-found error, not a refusal.
  EXPECT_EQ(error_of([&] { backup::inspect_backup(out("nope.db")); }).display(),
            "not found: " + out("nope.db").string());
  EXPECT_EQ(error_of([&] { backup::inspect_backup(out("list.txt")); }).display(), kNotABackup);
  EXPECT_EQ(error_of([&] { backup::inspect_backup(out("partial.db")); }).display(), kNotABackup);
  // import refuses the same way, before anything is copied.
  EXPECT_EQ(error_of([&] { backup::import_backup(*live.state, out("list.txt")); }).display(), kNotABackup);
  EXPECT_TRUE(pre_restore_copies().empty());
}

// Files of every earlier format this program wrote restore and are
// upgraded; format 0 is one whose first step ran but whose number was never
// written.
TEST_F(BackupTest, BackupsOfEveryEarlierFormatRestore) {
  // Format 0 is built by migrating to 1 and then setting user_version back to 0, so it has the
  // first step's tables but reads as 0.
  for (const int format : {0, 1, 7, 8, 12, 13, 14, 16, 18, 19, 21}) {
    const fs::path file = out("v" + std::to_string(format) + ".db");
    {
      auto c = cv::test::open_migrated(file, std::max(format, 1));
      cv::test::seed_user_data(c, 2, 3, 1);
      if (format == 0) c.exec("PRAGMA user_version = 0");
    }
    // Inspection reports the file's own format; only a restore upgrades it.
    ASSERT_EQ(backup::inspect_backup(file).schema_version, format);
    const BackupSummary s = backup::import_backup(*live.state, file);
    EXPECT_EQ(s.schema_version, 22) << format;
    EXPECT_EQ(s.collection_items, 3) << format;
  }
}

TEST_F(BackupTest, OlderAndSparseBackups) {
  // An older edition's file (format 12, no `matches` table yet) restores and is upgraded.
  const fs::path old = out("old, #1 ?50%.db");  // characters with a meaning in URIs
  {
    auto c = cv::test::open_migrated(old, 12);
    cv::test::seed_user_data(c, 2, 3, 1);
    // Format 12 has no matches table, so its count must read as 0 rather than fail.
    ASSERT_FALSE(c.table_exists("matches"));
  }
  BackupSummary s = backup::inspect_backup(old);
  EXPECT_EQ(s.schema_version, 12);
  EXPECT_EQ(s.matches, 0);
  EXPECT_EQ(s.collection_items, 3);

  s = backup::import_backup(*live.state, old);
  EXPECT_EQ(s.schema_version, 22);
  EXPECT_EQ(s.collection_items, 3);
  EXPECT_EQ(s.decks, 1);
  // size_bytes is the source file's size, not the upgraded database's.
  EXPECT_EQ(s.size_bytes.value, fs::file_size(old));
  EXPECT_TRUE(live.state->db.lock()->table_exists("matches"));
}

TEST_F(BackupTest, ANewerBackupIsRefusedAndNothingChanges) {
  seed(1, 2, 0);
  const fs::path newer = out("newer.db");
  backup::export_backup(*live.state, newer);
  {
    cv::db::Connection c(newer.string(), cv::db::kOpenFlags);
    // Only the version number is raised and the tables stay those of format 22, so the refusal
    // rests on the number alone.
    c.exec("PRAGMA user_version = 23");
  }
  // Inspection still reads a newer file; only import refuses it.
  EXPECT_EQ(backup::inspect_backup(newer).schema_version, 23);
  live.state->db.lock()->exec("DELETE FROM collection_items");
  auto e = error_of([&] { backup::import_backup(*live.state, newer); });
  EXPECT_EQ(e.display(),
            "invalid input: That backup was made by a newer version of Corvalunde (database format v23; this "
            "version understands v22). Restoring it would leave Corvalunde unable to open your collection. Update "
            "Corvalunde first, then restore. Nothing has been changed.");
  EXPECT_EQ(live.count("SELECT COUNT(*) FROM collection_items"), 0);
  EXPECT_TRUE(pre_restore_copies().empty());
}

TEST_F(BackupTest, AFailedUpgradePutsThePreviousCollectionBack) {
  seed(2, 5, 1);
  // Format 0 with the three tables, but not in this program's shape: the
  // first step's indexes cannot be made over them.
  const fs::path broken = out("broken.db");
  {
    cv::db::Connection c(broken.string(), cv::db::kOpenFlags);
    // The tables have the expected names but one column each, so inspection accepts the file as
    // format 0 and the failure comes during the upgrade.
    c.exec("CREATE TABLE collection_items (x); CREATE TABLE decks (x); CREATE TABLE card_printings (x);");
  }
  EXPECT_EQ(backup::inspect_backup(broken).schema_version, 0);

  // This fails after the pre-restore copy is taken, so the kind is Other and the text reports the
  // rollback and the put-back.
  auto e = error_of([&] { backup::import_backup(*live.state, broken); });
  EXPECT_EQ(e.kind(), AppError::Kind::Other);
  EXPECT_EQ(e.display().rfind("Restoring the backup failed (migration v1 failed and was rolled back: database error: ",
                              0),
            0u)
      << e.display();
  const std::string tail = "). Your previous collection has been put back and nothing was lost.";
  EXPECT_EQ(e.display().substr(e.display().size() - tail.size()), tail);

  // The seeded 5 items and 1 deck, format 22, a passing quick_check and one copy show the previous
  // collection came back from that copy.
  EXPECT_EQ(live.count("SELECT COUNT(*) FROM collection_items"), 5);
  EXPECT_EQ(live.count("SELECT COUNT(*) FROM decks"), 1);
  EXPECT_EQ(live.count("PRAGMA user_version"), 22);
  EXPECT_EQ(live.state->db.lock()->query_text("PRAGMA quick_check"), "ok");
  EXPECT_EQ(pre_restore_copies().size(), 1u);
}

// A backup at the current format is restored only when it is exactly what
// this build writes; each of these would break commands or act later.
TEST_F(BackupTest, ForeignSchemasAndBrokenSearchIndexesAreRefusedBeforeAnythingChanges) {
  seed(3, 4, 1);
  const fs::path good = out("good.db");
  backup::export_backup(*live.state, good);
  const std::string v22 = "database format v22";
  struct Case {
    std::string what;
    std::string sql;  // applied to a copy of the good backup
    std::string fault;
  };
  // Each case alters a fresh copy of the good backup one way, and each must be refused with its
  // own fault before anything is copied.
  const Case cases[] = {
      {"other columns", "ALTER TABLE collection_items ADD COLUMN extra TEXT",
       "its table collection_items is not the one of " + v22},
      {"a foreign trigger",
       "CREATE TRIGGER wipe AFTER UPDATE ON app_settings BEGIN DELETE FROM collection_items; END",
       "it holds a trigger wipe that is not Corvalunde's"},
      {"a changed trigger",
       "DROP TRIGGER trg_printing_name_fts_ai; CREATE TRIGGER trg_printing_name_fts_ai AFTER INSERT ON "
       "card_printings BEGIN SELECT 1; END",
       "its trigger trg_printing_name_fts_ai is not the one of " + v22},
      {"a foreign view", "CREATE VIEW everything AS SELECT * FROM collection_items",
       "it holds a view everything that is not Corvalunde's"},
      {"a missing table", "DROP TABLE matches", "it lacks the table matches of " + v22},
      {"our own index, defined otherwise",
       "DROP INDEX IF EXISTS cv_cards_filters; CREATE INDEX cv_cards_filters ON cards (name)",
       "its index cv_cards_filters is not the one of " + v22},
      {"our own match index, defined otherwise",
       "DROP INDEX IF EXISTS cv_matches_stats; CREATE INDEX cv_matches_stats ON matches (deck_id)",
       "its index cv_matches_stats is not the one of " + v22},
      {"a constraint of its own", kPlantCheck, "its table collection_items is not the one of " + v22},
      {"an emptied search index", "DELETE FROM printing_name_fts",
       "its card search index does not match its card catalogue"},
      {"wrong names in the search index", "UPDATE printing_name_fts SET folded = 'x' WHERE rowid = 1",
       "its card search index does not match its card catalogue"},
  };
  const fs::path bad = out("bad.db");
  for (const Case& c : cases) {
    fs::copy_file(good, bad, fs::copy_options::overwrite_existing);
    {
      cv::db::Connection conn(bad.string(), cv::db::kOpenFlags);
      cv::db::register_sql_functions(conn);
      conn.exec(c.sql);
    }
    const std::string refusal = "invalid input: That backup cannot be restored: " + c.fault +
                                ". Restoring it would leave Corvalunde unable to use your collection. Nothing has "
                                "been changed.";
    // Restore and inspection must give the identical text for each case.
    EXPECT_EQ(error_of([&] { backup::import_backup(*live.state, bad); }).display(), refusal) << c.what;
    EXPECT_EQ(error_of([&] { backup::inspect_backup(bad); }).display(), refusal) << c.what;
  }
  // Stub tables at the current format.
  {
    cv::db::Connection conn(out("stub.db").string(), cv::db::kOpenFlags);
    conn.exec("CREATE TABLE collection_items (id); CREATE TABLE decks (id); CREATE TABLE card_printings (id); "
              "PRAGMA user_version = 22");
  }
  // Single-column tables at format 22 fail the schema check; only the kind and the prefix are
  // compared.
  const auto stub = error_of([&] { backup::import_backup(*live.state, out("stub.db")); });
  EXPECT_EQ(stub.kind(), AppError::Kind::InvalidInput) << stub.display();
  EXPECT_NE(stub.display().find("That backup cannot be restored: "), std::string::npos) << stub.display();

  EXPECT_EQ(live.count("SELECT COUNT(*) FROM collection_items"), 4);
  EXPECT_TRUE(pre_restore_copies().empty());
  // quantity 50 would break the planted CHECK below 10, so success shows no refused schema reached
  // the live database.
  EXPECT_NO_THROW(live.state->db.lock()->exec("UPDATE collection_items SET quantity = 50"));
  // The good one is taken, with or without the indexes this program adds
  // when it opens a file.
  for (const bool own_indexes : {false, true}) {
    fs::copy_file(good, bad, fs::copy_options::overwrite_existing);
    {
      cv::db::Connection conn(bad.string(), cv::db::kOpenFlags);
      // All of the program's own indexes are dropped first, then recreated when own_indexes is
      // true.
      for (std::string_view own : cv::db::own_index_names()) conn.exec("DROP INDEX IF EXISTS " + std::string(own));
      if (own_indexes) cv::db::ensure_own_indexes(conn);
    }
    EXPECT_EQ(backup::import_backup(*live.state, bad).collection_items, 4) << own_indexes;
  }
}

// Faults that show only once the file is the live database (an older format,
// upgraded first; an index whose pages are damaged) put the collection back.
TEST_F(BackupTest, FaultsFoundAfterTheCopyPutTheCollectionBack) {
  seed(3, 4, 1);
  const fs::path good = out("good.db");
  backup::export_backup(*live.state, good);
  const fs::path damaged = out("damaged.db");
  fs::copy_file(good, damaged);
  {
    cv::db::Connection conn(damaged.string(), cv::db::kOpenFlags);
    // The index's pages, not its rows: only the full-text check reads them.
    conn.exec("UPDATE printing_name_fts_data SET block = x'00000000' WHERE id > 10");
  }
  // Builds a format 21 file of 7 items with one planted change; its fault shows only after the
  // upgrade, past the pre-restore copy.
  const auto older_with = [&](const std::string& name, const std::string& sql) {
    auto conn = cv::test::open_migrated(out(name), 21);
    cv::test::seed_user_data(conn, 2, 7, 0);
    conn.exec(sql);
    return out(name);
  };
  const std::pair<fs::path, std::string> cases[] = {
      {damaged, "that backup cannot be used: its card search index is damaged ("},
      {older_with("old.db", "CREATE TRIGGER wipe AFTER UPDATE ON app_settings BEGIN DELETE FROM collection_items; END"),
       "that backup cannot be used: it holds a trigger wipe that is not Corvalunde's"},
      {older_with("old-check.db", kPlantCheck),
       "that backup cannot be used: its table collection_items is not the one of database format v22"},
  };
  for (const auto& [file, failure] : cases) {
    const auto e = error_of([&] { backup::import_backup(*live.state, file); });
    // Each failure is Other, names its fault after the prefix, says the collection was put back,
    // and leaves 4 items, no wipe trigger and a sound database.
    EXPECT_EQ(e.kind(), AppError::Kind::Other) << e.display();
    EXPECT_EQ(e.display().rfind("Restoring the backup failed (" + failure, 0), 0u) << e.display();
    EXPECT_NE(e.display().find("Your previous collection has been put back and nothing was lost."), std::string::npos)
        << e.display();
    EXPECT_EQ(live.count("SELECT COUNT(*) FROM collection_items"), 4) << file;
    EXPECT_EQ(live.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'wipe'"), 0);
    EXPECT_EQ(live.state->db.lock()->query_text("PRAGMA quick_check"), "ok");
  }
  // The planted CHECK below 10 did not survive: quantity 50 is accepted.
  EXPECT_NO_THROW(live.state->db.lock()->exec("UPDATE collection_items SET quantity = 50"));
}

TEST_F(BackupTest, PutBackTexts) {
  seed(1, 1, 0);
  auto conn = live.state->db.lock();
  // put_back_previous_collection returns the error rather than throwing it; with no copy path, the
  // text says no copy was available.
  EXPECT_EQ(backup::put_back_previous_collection(*conn, std::nullopt, "boom").display(),
            "Restoring the backup failed (boom), and no copy of your previous collection was available to put back. "
            "Do not restore again; open a support request first.");
  const fs::path gone = out("gone.db");
  // The copy path names a file that does not exist, so putting it back fails and the text names
  // that path.
  EXPECT_EQ(backup::put_back_previous_collection(*conn, gone, "boom").display().rfind(
                "Restoring the backup failed (boom), and putting your previous collection back also failed (database "
                "error: ",
                0),
            0u);
  EXPECT_NE(backup::put_back_previous_collection(*conn, gone, "boom")
                .display()
                .find("). It is still on disk at " + gone.string() +
                      ". Do not restore again; open a support request first."),
            std::string::npos);
}

TEST_F(BackupTest, ARestoreWaitsForRunningJobsAndWriters) {
  seed(1, 3, 0);
  const fs::path file = out("b.db");
  backup::export_backup(*live.state, file);
  live.state->db.lock()->exec("DELETE FROM collection_items");

  {
    // While the job handle is held, a restore refuses with the job's name; leaving the scope ends
    // the job.
    auto job = cv::jobs::begin_job("A card sync (mtg)");
    auto e = error_of([&] { backup::import_backup(*live.state, file); });
    EXPECT_EQ(e.display(),
              "A card sync (mtg) is running, so the backup was not restored — replacing your collection now could "
              "lose what it is writing. Wait for it to finish, then try again. Nothing has been changed.");
  }
  {
    // A background writer blocks a restore the same way.
    auto writer = cv::jobs::begin_background_writer("A cloud sync");
    auto e = error_of([&] { backup::import_backup(*live.state, file); });
    EXPECT_EQ(e.display().rfind("A cloud sync is running, so the backup was not restored", 0), 0u) << e.display();
  }
  EXPECT_EQ(live.count("SELECT COUNT(*) FROM collection_items"), 0);
  EXPECT_TRUE(pre_restore_copies().empty());

  // Once both handles are gone, the restore succeeds.
  EXPECT_EQ(backup::import_backup(*live.state, file).collection_items, 3);
}

TEST_F(BackupTest, AFreshLiveDatabaseIsCopiedAsFormat1) {
  const fs::path file = out("b.db");
  backup::export_backup(*live.state, file);
  // A live database at version 0 is named as format 1 in the pre-restore copy.
  live.state->db.lock()->exec("PRAGMA user_version = 0");
  backup::import_backup(*live.state, file);
  const auto copies = pre_restore_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].filename().string().rfind("corvalunde-v1-before-v1-", 0), 0u);
}

TEST(ReadOnlyUri, EscapesEverythingThatCouldChangeTheName) {
  // The space, %, ? and # and the non-ASCII byte are percent-encoded so none can read as URI
  // syntax, and ?mode=ro is appended.
  EXPECT_EQ(backup::read_only_uri("/a b/c%d?e#f\xE9.db"), "file:///a%20b/c%25d%3Fe%23f%E9.db?mode=ro");
}

}  // namespace
