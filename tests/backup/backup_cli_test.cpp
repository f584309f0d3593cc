#include <gtest/gtest.h>

#include <filesystem>

#include "backup/state_fixture.h"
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
  cv::test::ProcessResult invoke(const std::string& name, const cv::json::Value& args = cv::json::Value::object()) {
    return run_corvalunde({"invoke", name, args.dump()}, {{"CORVALUNDE_DATA_DIR", data().string()}});
  }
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
    cv::test::seed_user_data(c, 2, 3, 1);
  }
  const fs::path file = dir / "corvalunde-backup.db";
  auto r = invoke("export_backup", {{"dest", file.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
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
    c.exec("DELETE FROM collection_items");
  }
  r = invoke("import_backup", {{"src", file.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(cv::json::Value::parse(r.out)["collection_items"], 3);
  EXPECT_NE(r.err.find("[db] pre-restore copy: " + (data() / "backups").string() + "/corvalunde-v22-before-v22-"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(".db (0 MB)\n"), std::string::npos) << r.err;

  r = invoke("export_backup", {{"dest", (data() / "corvalunde.db-wal").string()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(last_line(r.err),
            "invalid input: That file belongs to the collection Corvalunde is using right now — choose another file. "
            "Nothing has been written.");

  r = invoke("inspect_backup", {{"src", (dir / "absent.db").string()}});
  EXPECT_EQ(last_line(r.err), "not found: " + (dir / "absent.db").string());
  r = invoke("import_backup", {});
  EXPECT_EQ(last_line(r.err),
            "invalid args `src` for command `import_backup`: command import_backup missing required key src");
}

TEST_F(BackupCli, FilesAndTheCacheFolder) {
  auto r = invoke("get_paths");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(cv::json::Value::parse(r.out), cv::json::Value({{"data_dir", data().string()},
                                                           {"cache_dir", (data() / "image_cache").string()},
                                                           {"db_path", (data() / "corvalunde.db").string()}}));
  // The record's member order, not the sorted order of a plain object.
  EXPECT_LT(r.out.find("data_dir"), r.out.find("cache_dir"));
  EXPECT_LT(r.out.find("cache_dir"), r.out.find("db_path"));

  const fs::path chosen = dir / "pictures";
  r = invoke("set_cache_location", {{"path", chosen.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  // The next start takes the stored folder up.
  r = invoke("get_paths");
  EXPECT_EQ(cv::json::Value::parse(r.out)["cache_dir"], chosen.string());

  fs::create_directories(chosen / "small");
  cv::test::write_file(chosen / "small" / "a.jpg", "x");
  cv::test::write_file(chosen / "mine.txt", "the user's");
  r = invoke("clear_cache");
  EXPECT_EQ(r.out, "1\n");
  EXPECT_TRUE(fs::exists(chosen / "mine.txt"));

  r = invoke("save_binary", {{"path", (dir / "cover.png").string()}, {"dataBase64", "aGk="}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(cv::test::read_file(dir / "cover.png"), "hi");
  r = invoke("save_binary", {{"path", (data() / "corvalunde.db").string()}, {"dataBase64", "aGk="}});
  EXPECT_EQ(r.exit_code, 1);
  r = invoke("get_paths");
  EXPECT_EQ(r.exit_code, 0) << r.err;  // the database survived

  r = invoke("read_text_file", {{"path", (dir / "cover.png").string()}});
  EXPECT_EQ(r.out, "\"hi\"\n");
}

TEST(BackupCliList, ListsTheCommands) {
  auto r = run_corvalunde({"--list-commands"});
  for (const char* name : {"export_backup\n", "inspect_backup\n", "import_backup\n", "clear_cache\n", "get_paths\n",
                           "read_text_file\n", "save_binary\n", "set_cache_location\n"}) {
    EXPECT_NE(r.out.find(name), std::string::npos) << name;
  }
}

}  // namespace
