/*
 * Runs the built program as a child process with a temporary data folder passed through an
 * environment variable, driving `invoke <command> <json>`. Each test checks stdout, stderr, exit
 * codes and the SQLite file left behind. The cases cover first start at schema format 22,
 * owner-only permissions, argument errors, exact setting storage and refusal of newer formats.
 * They also cover the folder locks between a running window, `invoke` commands and restores, forty
 * simultaneous start-ups, the fallback data folder, and the version and command-list flags.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "base/file_lock.h"
#include "db/sqlite.h"
#include "json/record.h"
#include "support/temp_dir.h"

namespace {

using cv::test::run_corvalunde;
using cv::test::TempDir;

class InvokeTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Every run gets the test's own temporary folder as its data folder, so runs never touch a real
  // user folder.
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"CORVALUNDE_DATA_DIR", dir.path().string()}};
  }
  cv::test::ProcessResult invoke(const std::string& name, const std::string& args = "{}") {
    return run_corvalunde({"invoke", name, args}, env());
  }
  int64_t pragma(const std::string& name) {
    cv::db::Connection c((dir / "corvalunde.db").string(), SQLITE_OPEN_READWRITE);
    return c.query_int("PRAGMA " + name).value_or(-1);
  }
};

TEST_F(InvokeTest, FreshFolderAnswersASettingAtFormat22) {
  auto r = invoke("get_setting", R"({"key":"active_game"})");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The answer is one JSON value per line: the default active game as a string.
  EXPECT_EQ(r.out, "\"mtg\"\n");
  // The data-folder override is announced on stderr with a STAGING prefix; the blank-override test
  // shows the prefix is absent without it.
  EXPECT_NE(r.err.find("[corvalunde] STAGING data dir: " + dir.path().string() + "\n"), std::string::npos);
  EXPECT_EQ(pragma("user_version"), 22);
  // Recursive triggers stay off in a freshly created database.
  EXPECT_EQ(pragma("recursive_triggers"), 0);
  struct stat st {};
  ASSERT_EQ(stat((dir / "corvalunde.db").c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, leaving only permission bits: owner read and
  // write, nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InvokeTest, CreatesTheDataFolderOwnerOnly) {
  auto data = dir / "nested" / "data";
  // The folder is two levels deep and does not exist yet, so start-up must create its parents too.
  auto r = run_corvalunde({"invoke", "get_all_settings"}, {{"CORVALUNDE_DATA_DIR", data.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The data folder and the picture cache in it: owner only.
  for (const auto& folder : {data, data / "image_cache"}) {
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  auto all = cv::json::Value::parse(r.out);
  // The four defaults a new folder starts with, all stored as strings.
  for (auto [k, v] : {std::pair{"dark_mode", "true"}, {"auto_sync", "false"}, {"active_game", "mtg"},
                      {"schema_initialized", "true"}}) {
    EXPECT_EQ(all.value(k, ""), v) << k;
  }
}

TEST_F(InvokeTest, RefusesUnknownNamesAndBadArguments) {
  auto r = invoke("Get_setting");
  EXPECT_EQ(r.exit_code, 1);
  // Command names are matched exactly, so a capital letter gives "not found"; the check reads from
  // the last "Command" in stderr.
  EXPECT_EQ(r.err.substr(r.err.rfind("Command")), "Command Get_setting not found\n");
  r = invoke("get_setting", R"({"key":5})");
  EXPECT_EQ(r.exit_code, 1);
  // The error names the argument, the command and the JSON type mismatch.
  EXPECT_NE(r.err.find("invalid args `key` for command `get_setting`: invalid type: integer `5`, expected a string\n"),
            std::string::npos)
      << r.err;
  // A missing required key is reported against that key, here `value`.
  r = invoke("set_setting", R"({"key":"k"})");
  EXPECT_NE(r.err.find("invalid args `value` for command `set_setting`: command set_setting missing required key value"),
            std::string::npos);
}

TEST_F(InvokeTest, SettingsAreStoredExactly) {
  // A key with a leading blank is a separate key from "dark_mode", and an empty value is kept as
  // an empty string, not null. `set_setting` answers null.
  ASSERT_EQ(invoke("set_setting", R"({"key":" dark_mode","value":""})").out, "null\n");
  EXPECT_EQ(invoke("get_setting", R"({"key":" dark_mode"})").out, "\"\"\n");
  // The untrimmed key stored above left the real dark_mode setting at its default.
  EXPECT_EQ(invoke("get_setting", R"({"key":"dark_mode"})").out, "\"true\"\n");
  // A second write to the same key replaces the first; the row count below shows no duplicate row
  // is added.
  invoke("set_setting", R"({"key":"currency","value":"True"})");
  invoke("set_setting", R"({"key":"currency","value":"eur"})");
  EXPECT_EQ(invoke("get_setting", R"({"key":"currency"})").out, "\"eur\"\n");
  // A key never written reads as null rather than failing.
  EXPECT_EQ(invoke("get_setting", R"({"key":"never_written"})").out, "null\n");
  {
    cv::db::Connection c((dir / "corvalunde.db").string(), SQLITE_OPEN_READWRITE);
    EXPECT_EQ(c.query_int("SELECT count(*) FROM app_settings WHERE key = 'currency'"), 1);
    // A NULL value written straight into the table: `get_setting` treats it as absent, but
    // `get_all_settings` fails.
    c.exec("INSERT INTO app_settings (key, value) VALUES ('broken', NULL)");
  }
  EXPECT_EQ(invoke("get_setting", R"({"key":"broken"})").out, "null\n");
  auto all = invoke("get_all_settings");
  EXPECT_EQ(all.exit_code, 1);
  // The "database error: " prefix may begin stderr or any later line, since other lines such as
  // the data-folder notice can come first.
  EXPECT_EQ(all.err.rfind("database error: ", 0) != std::string::npos || all.err.find("\ndatabase error: ") != std::string::npos,
            true)
      << all.err;
}

TEST_F(InvokeTest, ReadsArgumentsFromStandardInput) {
  // An argument of "-" makes the JSON arguments come from standard input.
  auto r = run_corvalunde({"invoke", "get_setting", "-"}, env(), R"({"key":"auto_sync"})");
  EXPECT_EQ(r.out, "\"false\"\n");
}

TEST_F(InvokeTest, RefusesANewerFormatAndLeavesTheFileAlone) {
  {
    cv::db::Connection c((dir / "corvalunde.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // A database one format newer than the program knows, 23 against 22.
    c.exec("CREATE TABLE t (x); PRAGMA user_version = 23;");
  }
  auto read_file = [&] {
    std::ifstream in(dir / "corvalunde.db", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string before = read_file();
  auto r = invoke("get_setting", R"({"key":"active_game"})");
  EXPECT_EQ(r.exit_code, 1);
  // The refusal comes at start-up, before the command runs.
  EXPECT_NE(r.err.find("database init failed: "), std::string::npos) << r.err;
  EXPECT_EQ(read_file(), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "backups"));
}

// `invoke` never runs beside the window of the same data folder; commands run
// beside each other, except a restore, which needs the folder to itself.
TEST_F(InvokeTest, NeverRunsBesideTheWindowOfItsFolder) {
  // This first run creates the database, so the window below starts on an existing folder.
  ASSERT_EQ(invoke("get_setting", R"({"key":"active_game"})").exit_code, 0);
  {
    cv::test::RunningCorvalunde window({"--headless"}, env());
    // The window is waited on until it prints its first line of output, so it has taken the folder
    // before any command tries.
    ASSERT_FALSE(window.first_line(30).empty()) << window.err();
    // A plain read and a restore are both refused while the window runs.
    for (const char* name : {"db_status", "import_backup"}) {
      auto r = invoke(name, name == std::string("import_backup") ? R"({"src":"/nowhere.db"})" : "{}");
      EXPECT_EQ(r.exit_code, 1) << name;
      EXPECT_NE(r.err.find("Corvalunde is running with the data folder " + dir.path().string() +
                           ", and `invoke` does not run beside it."),
                std::string::npos)
          << r.err;
    }
    // Once the window has exited on SIGTERM, its hold on the folder must be gone, as the next run
    // shows.
    window.signal(SIGTERM);
    ASSERT_TRUE(window.wait_for(10).has_value());
  }
  EXPECT_EQ(invoke("get_setting", R"({"key":"active_game"})").exit_code, 0);

  // Another command holds the folder (shared): a second command runs, a
  // restore and a window do not.
  auto shared = cv::FileLock::try_take(dir / "shell.lock", cv::FileLock::Mode::Shared);
  // The test itself takes the shared lock an `invoke` command holds, standing in for one running
  // command.
  ASSERT_TRUE(shared.has_value());
  // Shared holders do not exclude each other, so a second command runs.
  EXPECT_EQ(invoke("get_setting", R"({"key":"active_game"})").exit_code, 0);
  // A restore needs the folder to itself and is refused; so is a window, below.
  auto r = invoke("import_backup", R"({"src":"/nowhere.db"})");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("a `corvalunde invoke` command is using the data folder"), std::string::npos) << r.err;
  r = run_corvalunde({"--headless"}, env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("a `corvalunde invoke` command is using the data folder"), std::string::npos) << r.err;
}

// Start-ups of one folder side by side all succeed: on a new folder (one
// creates the database, the others wait for it) and on an existing one.
TEST_F(InvokeTest, ManyStartUpsAtOnceAllSucceed) {
  // Round 0 starts forty processes on a brand-new folder and round 1 on the database round 0 made.
  // Only the last failure's stderr is kept for the message.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<cv::test::RunningCorvalunde>> runs;
    for (int i = 0; i < 40; ++i)
      runs.push_back(std::make_unique<cv::test::RunningCorvalunde>(
          std::vector<std::string>{"invoke", "db_status"}, env()));
    int failed = 0;
    std::string example;
    for (auto& run : runs) {
      const auto r = run->wait();
      if (r.exit_code != 0) {
        ++failed;
        example = r.err;
      }
    }
    EXPECT_EQ(failed, 0) << "round " << round << ": " << example;
  }
  // After eighty start-ups the format is still 22, so no run created or migrated the database
  // twice.
  EXPECT_EQ(pragma("user_version"), 22);
}

TEST(InvokeDataFolder, BlankOverrideFallsBackToTheUserFolder) {
  TempDir home;
  // A data-folder value of only blanks and a tab counts as unset, and the folder comes from
  // XDG_DATA_HOME.
  auto r = run_corvalunde({"invoke", "get_setting", R"({"key":"active_game"})"},
                          {{"CORVALUNDE_DATA_DIR", "  \t "}, {"HOME", home.path().string()},
                           {"XDG_DATA_HOME", (home / "xdg").string()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // With no override in effect, no STAGING line is printed.
  EXPECT_EQ(r.err.find("STAGING"), std::string::npos);
  // The database is created in the app's own folder under XDG_DATA_HOME.
  EXPECT_TRUE(std::filesystem::exists(home / "xdg" / "com.corvalunde.app" / "corvalunde.db"));
}

TEST(InvokeVersion, PrintsTheVersion) {
  auto r = run_corvalunde({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  // The printed version must match the version macro the build defines.
  EXPECT_EQ(r.out, std::string("Corvalunde ") + CORVALUNDE_VERSION + "\n");
}

TEST(InvokeList, ListsTheRegisteredCommands) {
  auto r = run_corvalunde({"--list-commands"});
  EXPECT_EQ(r.exit_code, 0);
  // Names are listed one per line, so each is searched with its newline.
  for (const char* name : {"get_setting\n", "set_setting\n", "get_all_settings\n"}) {
    EXPECT_NE(r.out.find(name), std::string::npos) << name;
  }
}

}  // namespace
