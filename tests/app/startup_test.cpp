// Start-up of a data folder that holds only an earlier edition's database at
// format 21: the file is copied in and announced before the staging line,
// then upgraded to format 22 behind a safety copy whose line gives its size.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "app/startup.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(Startup, UpgradesAFormat21FileOfTheEarlierEditionBehindASafetyCopy) {
  cv::test::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  {
    cv::db::Connection old = cv::db::open_connection(data / "coppervaine.db");
    cv::db::run_migrations_until(old, 21);
    old.exec("INSERT INTO decks (name, format, game, created_at, updated_at) "
             "VALUES ('Burn', 'modern', 'mtg', '2021-01-01T00:00:00Z', '2021-01-01T00:00:00Z')");
    // Over two mebibytes, so the size line shows whole mebibytes, not bytes or a rounded figure.
    old.exec("INSERT INTO app_settings (key, value) VALUES ('padding', hex(randomblob(1300000)))");
  }
  cv::test::ScopedEnv staging("CORVALUNDE_DATA_DIR", data.string());

  ::testing::internal::CaptureStderr();
  std::optional<cv::ManagedStates> states;
  try {
    states = cv::setup_app();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "start-up failed: " << e.what();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(states) << err;

  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(data / "backups")) copies.push_back(entry.path());
  ASSERT_EQ(copies.size(), 1u) << err;
  const fs::path& copy = copies.front();
  EXPECT_TRUE(std::regex_match(copy.filename().string(), std::regex(R"(corvalunde-v21-before-v22-\d{8}T\d{6}Z\.db)")))
      << copy;
  const uintmax_t megabytes = fs::file_size(copy) >> 20;
  EXPECT_GE(megabytes, 2u);

  const std::string legacy = "Migrated pre-rename data: 1 database file(s), 0 cached images.\n";
  const std::string staging_line = "[corvalunde] STAGING data dir: " + data.string() + "\n";
  const std::string safety = "[db] safety copy before v21->v22: " + copy.string() + " (" + std::to_string(megabytes) +
                             " MB)\n";
  const size_t legacy_at = err.find(legacy), staging_at = err.find(staging_line), safety_at = err.find(safety);
  ASSERT_NE(legacy_at, std::string::npos) << err;
  ASSERT_NE(staging_at, std::string::npos) << err;
  ASSERT_NE(safety_at, std::string::npos) << err;
  EXPECT_LT(legacy_at, staging_at) << err;
  EXPECT_LT(staging_at, safety_at) << err;

  // The copy is the file as it was; the database is upgraded with its rows
  // and the upgrade recorded.
  EXPECT_EQ(cv::db::Connection(copy.string(), SQLITE_OPEN_READONLY).query_int("PRAGMA user_version"), 21);
  auto conn = states->app->db.lock();
  EXPECT_EQ(conn->query_int("PRAGMA user_version"), 22);
  EXPECT_EQ(conn->query_text("SELECT name FROM decks"), "Burn");
  EXPECT_EQ(conn->query_text("SELECT value FROM app_settings WHERE key = 'schema_migrated_from'"), "21");
}

}  // namespace
