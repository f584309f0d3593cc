#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "services/jobs/job_guard.h"
#include "support/app_fixture.h"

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

}  // namespace
