/*
 * Drives the backup, path, cache and file commands through the program's command-line invoke
 * entry, each call a separate process with the data folder set by environment variable to a
 * temporary folder. Because every invocation is a fresh start, the tests check state that carries
 * across starts: a stored cache folder is used, partial copies are removed, and a restore killed
 * by SIGKILL leaves a whole database. Between invocations the tests open the database directly to
 * seed or delete rows, closing each connection in its own scope before the next process runs.
 * Answers arrive on standard output as JSON lines, and failures as the last line of standard
 * error.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "backup/state_fixture.h"
#include "db/schema_check.h"
#include "json/record.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cv::test::run_corvalunde;
using cv::test::TempDir;

// The backup, file and cache-folder commands as the interface reaches them.
class BackupCli : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path data() const { return dir / "data"; }
  // Arguments travel as one JSON string in argv; the default empty object gives commands without
  // arguments {}.
  cv::test::ProcessResult invoke(const std::string& name, const cv::json::Value& args = cv::json::Value::object()) {
    return run_corvalunde({"invoke", name, args.dump()}, {{"CORVALUNDE_DATA_DIR", data().string()}});
  }
  // Returns the text after the final newline, ignoring one trailing newline: "a\nb\n" gives "b",
  // and text without a newline is returned whole.
  static std::string last_line(const std::string& err) {
    std::string s = err;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s.substr(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n') + 1);
  }
};

TEST_F(BackupCli, ExportInspectAndRestore) {
  ASSERT_EQ(invoke("get_paths").exit_code, 0);  // creates the data folder and database
  {
    cv::db::Connection c = cv::db::open_connection(data() / "corvalunde.db");
    // With these counts the backup holds 3 collection items totalling 6 cards, as the inspection
    // below checks.
    cv::test::seed_user_data(c, 2, 3, 1);
  }
  const fs::path file = dir / "corvalunde-backup.db";
  auto r = invoke("export_backup", {{"dest", file.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // export_backup prints the byte size of the file it wrote.
  EXPECT_EQ(r.out, std::to_string(fs::file_size(file)) + "\n");

  r = invoke("inspect_backup", {{"src", file.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto s = cv::json::Value::parse(r.out);
  EXPECT_EQ(s["schema_version"], 22);
  EXPECT_EQ(s["collection_items"], 3);
  EXPECT_EQ(s["collection_cards"], 6);
  EXPECT_EQ(s["size_bytes"], fs::file_size(file));

  {
    cv::db::Connection c = cv::db::open_connection(data() / "corvalunde.db");
    // Emptying the collection after the export lets the restore show 3 items coming back.
    c.exec("DELETE FROM collection_items");
  }
  r = invoke("import_backup", {{"src", file.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(cv::json::Value::parse(r.out)["collection_items"], 3);
  // The pre-restore copy's name carries the from-format and to-format, both 22 here, and its line
  // gives whole mebibytes, 0 for this small database.
  EXPECT_NE(r.err.find("[db] pre-restore copy: " + (data() / "backups").string() + "/corvalunde-v22-before-v22-"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(".db (0 MB)\n"), std::string::npos) << r.err;

  // The live database's WAL file counts as the live database, and writing to it is refused with
  // exit code 1.
  r = invoke("export_backup", {{"dest", (data() / "corvalunde.db-wal").string()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(last_line(r.err),
            "invalid input: That file belongs to the collection Corvalunde is using right now — choose another file. "
            "Nothing has been written.");

  r = invoke("inspect_backup", {{"src", (dir / "absent.db").string()}});
  EXPECT_EQ(last_line(r.err), "not found: " + (dir / "absent.db").string());
  // An empty argument object fails at argument reading, before any work.
  r = invoke("import_backup", {});
  EXPECT_EQ(last_line(r.err),
            "invalid args `src` for command `import_backup`: command import_backup missing required key src");
}

TEST_F(BackupCli, FilesAndTheCacheFolder) {
  auto r = invoke("get_paths");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Parsed values compare regardless of member order; the next two lines check the raw text order.
  EXPECT_EQ(cv::json::Value::parse(r.out), cv::json::Value({{"data_dir", data().string()},
                                                           {"cache_dir", (data() / "image_cache").string()},
                                                           {"db_path", (data() / "corvalunde.db").string()}}));
  // The record's member order, not the sorted order of a plain object.
  EXPECT_LT(r.out.find("data_dir"), r.out.find("cache_dir"));
  EXPECT_LT(r.out.find("cache_dir"), r.out.find("db_path"));

  const fs::path chosen = dir / "pictures";
  r = invoke("set_cache_location", {{"path", chosen.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // set_cache_location answers null on success.
  EXPECT_EQ(r.out, "null\n");
  // The next start takes the stored folder up.
  r = invoke("get_paths");
  EXPECT_EQ(cv::json::Value::parse(r.out)["cache_dir"], chosen.string());

  fs::create_directories(chosen / "small");
  cv::test::write_file(chosen / "small" / "a.jpg", "x");
  cv::test::write_file(chosen / "mine.txt", "the user's");
  // Only the image under small/ is counted and removed; the user's own text file in the same
  // folder stays.
  r = invoke("clear_cache");
  EXPECT_EQ(r.out, "1\n");
  EXPECT_TRUE(fs::exists(chosen / "mine.txt"));

  // dataBase64 is decoded and written as raw bytes, checked by reading the file back.
  r = invoke("save_binary", {{"path", (dir / "cover.png").string()}, {"dataBase64", "aGk="}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(cv::test::read_file(dir / "cover.png"), "hi");
  // Writing over the live database is refused, and the next get_paths shows it still opens.
  r = invoke("save_binary", {{"path", (data() / "corvalunde.db").string()}, {"dataBase64", "aGk="}});
  EXPECT_EQ(r.exit_code, 1);
  r = invoke("get_paths");
  EXPECT_EQ(r.exit_code, 0) << r.err;  // the database survived

  r = invoke("read_text_file", {{"path", (dir / "cover.png").string()}});
  // read_text_file answers the file's contents as a JSON string.
  EXPECT_EQ(r.out, "\"hi\"\n");
}

TEST_F(BackupCli, CopiesCutShortAreGoneAfterTheNextStart) {
  ASSERT_EQ(invoke("get_paths").exit_code, 0);
  const fs::path backups = data() / "backups";
  fs::create_directories(backups);
  // Partial files belonging to a safety copy are removed at start, while the finished copy and a
  // .partial file not named like a copy are kept.
  const std::string stem = "corvalunde-v22-before-v22-20250101T000000Z.db";
  for (const std::string suffix : {".partial", ".partial-journal", ".partial-wal"})
    cv::test::write_file(backups / (stem + suffix), "half a copy");
  cv::test::write_file(backups / stem, "a finished copy");
  cv::test::write_file(backups / "notes.partial", "not ours");

  ASSERT_EQ(invoke("get_paths").exit_code, 0);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(backups)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{stem, "notes.partial"}));
}

// A restore killed at any point leaves a database that opens, passes its
// check, holds one whole collection (the old or the new) with a search index
// that agrees with its catalogue, and no half-written copy after a start.
TEST_F(BackupCli, ARestoreKilledAnywhereLeavesAWholeCollection) {
  ASSERT_EQ(invoke("get_paths").exit_code, 0);
  const fs::path live_db = data() / "corvalunde.db";
  const fs::path first = dir / "first.db", second = dir / "second.db";
  {
    cv::db::Connection c = cv::db::open_connection(live_db);
    // Large enough that a restore takes measurable time, so kills can land mid-copy.
    cv::test::seed_user_data(c, 3000, 300, 2);
  }
  ASSERT_EQ(invoke("export_backup", {{"dest", first.string()}}).exit_code, 0);
  {
    cv::db::Connection c = cv::db::open_connection(live_db);
    // Leaves 120 items and drops a third of the printings nothing references, so the two backups
    // differ in collection and catalogue, and the search index must follow.
    c.exec("DELETE FROM collection_items WHERE id > 120; DELETE FROM card_printings WHERE rowid % 3 = 0 AND "
           "scryfall_id NOT IN (SELECT scryfall_id FROM collection_items UNION SELECT scryfall_id FROM deck_cards "
           "UNION SELECT scryfall_id FROM wishlist_items)");
  }
  ASSERT_EQ(invoke("export_backup", {{"dest", second.string()}}).exit_code, 0);

  // How long a whole restore takes here, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(invoke("import_backup", {{"src", first.string()}}).exit_code, 0);
  const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // A fixed seed repeats the same kill times from run to run.
  std::mt19937 rng(20251216);
  // Kill times reach 20% past a whole restore, so some attempts are killed after the restore has
  // finished.
  std::uniform_real_distribution<double> when(0.0, whole * 1.2);
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Alternating sources makes each restore a real change, from 300 items to 120 or back.
    const fs::path& src = attempt % 2 == 0 ? second : first;
    {
      cv::test::RunningCorvalunde restore({"invoke", "import_backup", cv::json::Value({{"src", src.string()}}).dump()},
                                          {{"CORVALUNDE_DATA_DIR", data().string()}});
      std::this_thread::sleep_for(std::chrono::duration<double>(when(rng)));
      restore.signal(SIGKILL);
      restore.wait();
    }
    // The next start.
    const auto r = invoke("get_paths");
    ASSERT_EQ(r.exit_code, 0) << "attempt " << attempt << ": " << r.err;
    for (const auto& e : fs::directory_iterator(data() / "backups"))
      EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << e.path();
    cv::db::Connection c = cv::db::open_connection(live_db);
    EXPECT_EQ(c.query_text("PRAGMA integrity_check"), "ok") << "attempt " << attempt;
    const int64_t items = c.query_int("SELECT COUNT(*) FROM collection_items").value_or(-1);
    // Only the two whole collections are acceptable; any other count would mean a mix of old and
    // new.
    EXPECT_TRUE(items == 300 || items == 120) << "attempt " << attempt << ": " << items << " items";
    EXPECT_EQ(cv::db::search_index_fault(c, true), std::nullopt) << "attempt " << attempt;
    EXPECT_EQ(c.query_int("PRAGMA user_version"), 22);
  }
}

// --list-commands prints one name per line, and each of these commands must appear.
TEST(BackupCliList, ListsTheCommands) {
  auto r = run_corvalunde({"--list-commands"});
  for (const char* name : {"export_backup\n", "inspect_backup\n", "import_backup\n", "clear_cache\n", "get_paths\n",
                           "read_text_file\n", "save_binary\n", "set_cache_location\n"}) {
    EXPECT_NE(r.out.find(name), std::string::npos) << name;
  }
}

}  // namespace
