#include <gtest/gtest.h>

#include <string>

#include "app/dispatcher.h"
#include "db/connection.h"
#include "services/jobs/job_guard.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"

namespace {

// An edit from the interface while another connection holds the write lock:
// with a long job running, the answer names it; otherwise SQLite's own text.
TEST(BusyAnswer, AnEditRefusedDuringACatalogueImportNamesTheImport) {
  struct Case {
    bool job;
    std::string text;
  };
  for (const Case& c : {
           Case{true, "A card sync (mtg) is writing to the database, so nothing was saved. Try again when it has "
                      "finished."},
           Case{false, "database error: database is locked"},
       }) {
    SCOPED_TRACE(c.job);
    cv::test::AppFixture app;
    app.exec("PRAGMA busy_timeout = 20");
    cv::jobs::JobGuard job;
    if (c.job) job = cv::jobs::begin_job("A card sync (mtg)");
    cv::db::Connection importer = cv::db::open_connection(app.state().database_path());
    importer.exec("BEGIN IMMEDIATE");

    const auto refused = app.call("set_setting", R"({"key":"currency","value":"eur"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error(), c.text);

    importer.exec("ROLLBACK");
    EXPECT_TRUE(app.call("set_setting", R"({"key":"currency","value":"eur"})").ok);
    EXPECT_EQ(app.text("SELECT value FROM app_settings WHERE key = 'currency'"), "eur");
  }
}

// Whether a refused command was saving or reading is told by what it ran
// when refused: commands on a database that another connection holds
// whole (a rollback journal's exclusive lock keeps readers out too).
TEST(BusyAnswer, ARefusedReadSaysNothingCouldBeRead) {
  cv::test::TempDir dir;
  const std::string path = (dir / "held.db").string();
  cv::db::Connection conn(path, cv::db::kOpenFlags);
  conn.exec("CREATE TABLE notes (text TEXT)");
  conn.query_int("SELECT COUNT(*) FROM notes");  // the schema is known before the lock is taken
  sqlite3_busy_timeout(conn.handle(), 20);
  cv::db::Connection holder(path, cv::db::kOpenFlags);
  holder.exec("BEGIN EXCLUSIVE");

  const std::string saved = "A card sync (mtg) is writing to the database, so nothing was saved. Try again when it "
                            "has finished.";
  const std::string read = "A card sync (mtg) is writing to the database, so nothing could be read. Try again when "
                           "it has finished.";
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string text;
  };
  const Case cases[] = {
      {"select", [&] { conn.query_int("SELECT COUNT(*) FROM notes"); }, read},
      {"select_by_exec", [&] { conn.exec("SELECT COUNT(*) FROM notes"); }, read},
      {"insert", [&] { conn.prepare("INSERT INTO notes VALUES ('x')").run(); }, saved},
      {"begin_writing", [&] { conn.exec("BEGIN IMMEDIATE"); }, saved},
      {"read_then_write", [&] { conn.exec("SELECT COUNT(*) FROM notes; DELETE FROM notes"); }, saved},
  };
  cv::Dispatcher dispatcher;
  for (const Case& c : cases) dispatcher.add_sync(c.name, [&c](cv::AppContext&, const cv::Args&) {
    c.body();
    return std::string();
  });
  const cv::jobs::JobGuard job = cv::jobs::begin_job("A card sync (mtg)");
  cv::AppContext ctx;
  for (const Case& c : cases) {
    cv::Answer answer;
    dispatcher.dispatch(ctx, c.name, {}, [&](cv::Answer a) { answer = std::move(a); });
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(cv::json::Value::parse(answer.json), c.text) << c.name;
  }
}

}  // namespace
