/*
 * Tests for run_game_catalog_task, which runs one game's catalogue importer against the app
 * state's database while holding the job slot taken by begin_job. fake_pokemon acts as an
 * importer: it reports its own phases and writes one card, one printing and one price directly.
 * After a successful importer, the task must add a fallback phase, fallback price rows and a
 * per-game sync stamp. A failing importer must leave the slot free, with no events and no stamp.
 * One test also checks how a fault reaches the caller through the dispatcher's async path.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/app_error.h"
#include "services/sync/catalog_job.h"
#include "sync/sync_fixture.h"

namespace {

using namespace cv::test;
using cv::json::Value;
namespace sync = cv::sync;
namespace jobs = cv::jobs;

// An importer as the other games' will be: its own events, its own writes.
sync::CatalogSyncResult fake_pokemon(cv::db::Connection& conn, const sync::ProgressReporter& report) {
  report("index", 0, 0, "Fetching Pokémon set list…");
  conn.exec(
      "INSERT INTO cards (oracle_id, name, game) VALUES ('pokemon:base1-4', 'Charizard', 'pokemon');"
      "INSERT INTO card_printings (scryfall_id, oracle_id, name, game) VALUES ('base1-4', 'pokemon:base1-4', "
      "'Charizard', 'pokemon');"
      "INSERT INTO prices (scryfall_id, usd) VALUES ('base1-4', 350.0);");
  report("import", 1, 1, "Importing Pokémon cards… (set 1/1)");
  report("done", 1, 1, "Pokémon sync complete");
  // The four ones become the four counts checked in the JSON of the first test.
  return {1, 1, 1, 1, {}};
}

TEST(GameCatalogTask, FinishesAfterTheImportersDone) {
  SyncHarness h;
  auto guard = jobs::begin_job(sync::card_sync_label("pokemon"));
  auto counts = sync::run_game_catalog_task(h.ctx().app_state(), h.ctx().events, "pokemon", std::move(guard), fake_pokemon);
  EXPECT_EQ(cv::json::to_json(counts),
            R"({"cards_upserted":1,"printings_upserted":1,"sets_upserted":1,"prices_recorded":1})");
  EXPECT_EQ(jobs::running_job(), std::nullopt);
  // The final phase, fallback, is added by the task after the importer's own done.
  EXPECT_EQ(h.events().phases(), (std::vector<std::string>{"index", "import", "done", "fallback"}));
  EXPECT_EQ(h.events().progress().back(),
            Value::parse(R"({"phase":"fallback","processed":0,"total":1,"message":"Updating price estimates…"})"));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM oracle_price_fallback WHERE oracle_id = 'pokemon:base1-4'"), 1);
  auto stamp = h.text("SELECT value FROM app_settings WHERE key = 'last_sync_at_pokemon'");
  ASSERT_TRUE(stamp);
  // The stamp must carry the UTC offset, so a stamp written with a local offset fails here.
  EXPECT_EQ(stamp->substr(stamp->size() - 6), "+00:00");
  // A sync of one game sets only that game's key, not the shared last_sync_at.
  EXPECT_EQ(h.text("SELECT value FROM app_settings WHERE key = 'last_sync_at'"), std::nullopt);
}

TEST(GameCatalogTask, AFailingImporterFreesTheSlotAndRecordsNoSync) {
  const std::function<sync::CatalogSyncResult(cv::db::Connection&, const sync::ProgressReporter&)> failures[] = {
      [](cv::db::Connection&, const sync::ProgressReporter&) -> sync::CatalogSyncResult {
        throw cv::AppError::network("error sending request");
      },
      [](cv::db::Connection&, const sync::ProgressReporter&) -> sync::CatalogSyncResult {
        // Both an AppError and a plain exception must release the slot.
        throw std::runtime_error("boom");  // a fault, not an error
      }};
  for (const auto& importer : failures) {
    SyncHarness h;
    auto guard = jobs::begin_job(sync::card_sync_label("lorcana"));
    EXPECT_ANY_THROW(sync::run_game_catalog_task(h.ctx().app_state(), h.ctx().events, "lorcana", std::move(guard), importer));
    EXPECT_EQ(jobs::running_job(), std::nullopt);
    // Neither failing importer reports anything, and the task adds no fallback event after a
    // failure.
    EXPECT_TRUE(h.events().progress().empty());
    EXPECT_EQ(h.text("SELECT value FROM app_settings WHERE key = 'last_sync_at_lorcana'"), std::nullopt);
    // A new job can start, so the failed one left no job running.
    EXPECT_NO_THROW(jobs::begin_job(sync::card_sync_label("mtg")));
  }
}

// A faulting job body, through the dispatcher as the sync commands run: the
// slot is free again before the answer, which carries the task prefix.
TEST(GameCatalogTask, AFaultIsAnsweredAsATaskFailure) {
  SyncHarness h;
  cv::Dispatcher d;
  d.add_async(
      "faulty_sync",
      [](cv::AppContext& ctx, const cv::Args&) {
        auto guard = jobs::begin_job(sync::card_sync_label("yugioh"));
        return cv::json::to_json(sync::run_game_catalog_task(
            ctx.app_state(), ctx.events, "yugioh", std::move(guard),
            [](cv::db::Connection&, const sync::ProgressReporter&) -> sync::CatalogSyncResult {
              throw std::runtime_error("importer crashed");
            }));
      },
      "sync task failed: ");
  std::promise<cv::Answer> answer;
  // Starts as a value other than nullopt, so the check at the end also fails if the callback never
  // ran.
  std::optional<std::string> running_when_answered = "unset";
  std::thread worker;
  cv::AppContext ctx = h.ctx();
  // The task runs on a thread kept here, and that thread must be joined before the locals it
  // references go out of scope.
  ctx.spawn = [&](std::function<void()> task) { worker = std::thread(std::move(task)); };
  d.dispatch(ctx, "faulty_sync", cv::Payload{}, [&](cv::Answer a) {
    running_when_answered = jobs::running_job();
    answer.set_value(std::move(a));
  });
  auto a = answer.get_future().get();
  worker.join();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(error_text(a), "sync task failed: importer crashed");
  // The slot was already free at the moment the answer was delivered.
  EXPECT_EQ(running_when_answered, std::nullopt);
}

TEST(GameCatalogTask, MagicAndUnknownGamesHaveNoImporterHere) {
  // Upper-case and empty names find no importer either, so the lookup needs an exact match.
  for (const char* game : {"mtg", "chess", "MTG", ""}) EXPECT_EQ(sync::find_catalog_importer(game), nullptr) << game;
}

}  // namespace
