/*
 * Runs the sync_sealed_products command through the sync harness against the loopback tcgcsv and
 * checks three things: the reported count, the sealed_products rows and the progress events. The
 * fixture builds a fresh harness and fake server for each test. The fake server points
 * CORVALUNDE_TCGCSV at itself, so each command reaches it and gets the fixture answers by path
 * unless a test replaces one. The tests cover a full read, a later run over existing rows, a
 * refused game, an empty game, and a write fault that must leave the table untouched.
 */
#include <gtest/gtest.h>

#include "services/jobs/job_guard.h"
#include "tcgcsv_prices/tcgcsv_fixture.h"

namespace {

using namespace cv::test;
using cv::json::Value;

class SealedSync : public ::testing::Test {
 protected:
  // The harness is given cv::register_all_commands, and the tests then call commands on it by
  // name.
  SealedSync() : h_(cv::register_all_commands) {}

  // "name|game|group|group name|price" per product id, or nothing.
  std::optional<std::string> row(int64_t product_id) {
    auto conn = h_.state().db.lock();
    // Columns are joined with '|'. A missing group name reads as '-' and a missing price as the
    // text NULL, so one string comparison checks a whole row.
    auto st = conn->prepare(
        "SELECT name || '|' || game || '|' || group_id || '|' || COALESCE(group_name, '-') || '|' || "
        "COALESCE(market_price, 'NULL') FROM sealed_products WHERE product_id = ?1");
    st.bind(1, product_id);
    // Only the first result row is read, and no row gives nullopt.
    return st.step() ? std::optional(st.get_text(0)) : std::nullopt;
  }

  SyncHarness h_;
  FakeTcgcsv tcgcsv_;
};

TEST_F(SealedSync, ReadsEveryGroupAndKeepsOnlyProductsWithoutANumber) {
  const auto answer = h_.call("sync_sealed_products", R"({"game":"pokemon"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  // Six products are kept although seven groups are read, because products that carry a card
  // number are left out.
  EXPECT_EQ(answer.json, R"({"products":6})");

  EXPECT_EQ(row(593355), "Prismatic Evolutions Elite Trainer Box|pokemon|23821|SV: Prismatic Evolutions|172.68");
  EXPECT_EQ(row(593294), "Prismatic Evolutions Booster Pack|pokemon|23821|SV: Prismatic Evolutions|10.18");
  EXPECT_EQ(row(552901), "Shrouded Fable Booster Bundle|pokemon|23529|SV: Shrouded Fable|38.25");  // market 0: mid
  EXPECT_EQ(row(42900), "Base Set Booster Pack|pokemon|604|Base Set|289.99");
  EXPECT_EQ(row(42003), std::nullopt);  // Charizard carries a number: a card, not sealed
  // Every row written in one run shares a single updated_at stamp.
  EXPECT_EQ(h_.count("SELECT COUNT(DISTINCT updated_at) FROM sealed_products"), 1);

  const auto progress = h_.events().progress();
  // Nine events: one index event, one import event for each of the seven groups, and one done
  // event.
  ASSERT_EQ(progress.size(), 9u);
  EXPECT_EQ(progress.front(), Value::parse(R"({"phase":"index","processed":0,"total":0,)"
                                           R"("message":"Contacting tcgcsv (sealed products)…"})"));
  // Import events count processed from 0 to 6, while their messages count groups from 1 to 7.
  for (uint64_t i = 0; i < 7; ++i)
    EXPECT_EQ(progress[i + 1], (Value{{"phase", "import"}, {"processed", i}, {"total", 7},
                                      {"message", "Reading sealed products… (" + std::to_string(i + 1) + "/7)"}}));
  EXPECT_EQ(progress.back(),
            Value::parse(R"({"phase":"done","processed":6,"total":6,"message":"Synced 6 sealed products"})"));
  // The job guard is released once the command returns.
  EXPECT_EQ(cv::jobs::running_job(), std::nullopt);
}

TEST_F(SealedSync, ALaterRunRefreshesRowsAndNeverDeletesThem) {
  h_.state().db.lock()->exec(
      "INSERT INTO sealed_products (product_id, game, group_id, name, group_name, market_price, updated_at) VALUES "
      "(593355, 'mtg', 1, 'old name', 'old group', 99.0, '2020-01-01T00:00:00+00:00'), "
      "(1, 'pokemon', 5, 'gone from TCGplayer', 'g', 5.0, '2020-01-01T00:00:00+00:00')");
  // The prices for group 23821 fail with HTTP 500, yet the run as a whole still succeeds.
  tcgcsv_.answer("/tcgplayer/3/23821/prices", FakeResponse::text("", 500));
  // Group 604 now lists a product with no name, one with a null name and only a Rarity entry, and
  // one with a negative id.
  tcgcsv_.answer("/tcgplayer/3/604/products",
                 FakeResponse::json(R"({"results":[{"productId":42950},{"productId":42951,"name":null,
                   "extendedData":[{"name":"Rarity","value":"Promo"}]},{"productId":-3}]})"));
  ASSERT_TRUE(h_.call("sync_sealed_products", R"({"game":"pokemon"})").ok);

  // A product first seen under another game keeps that game and group; a
  // group whose prices failed is written without prices.
  EXPECT_EQ(row(593355), "Prismatic Evolutions Elite Trainer Box|mtg|1|SV: Prismatic Evolutions|NULL");
  // updated_at is rewritten even though the game and group of the existing row are kept.
  EXPECT_NE(h_.text("SELECT updated_at FROM sealed_products WHERE product_id = 593355"), "2020-01-01T00:00:00+00:00");
  // A row that tcgcsv no longer lists keeps its old values, including its price.
  EXPECT_EQ(row(1), "gone from TCGplayer|pokemon|5|g|5.0");
  // A missing name is stored as empty text, which gives the leading '|'.
  EXPECT_EQ(row(42950), "|pokemon|604|Base Set|NULL");
  EXPECT_EQ(row(42951), "|pokemon|604|Base Set|NULL");
}

TEST_F(SealedSync, UnsupportedGamesAndEmptyCatalogues) {
  const auto refused = h_.call("sync_sealed_products", R"({"game":"chess"})");
  EXPECT_EQ(error_text(refused), "invalid input: Sealed pricing isn't supported for chess.");
  // The unsupported game is refused before any request reaches the server.
  EXPECT_EQ(tcgcsv_.server().total(), 0);
  EXPECT_EQ(cv::jobs::running_job(), std::nullopt);

  tcgcsv_.answer("/tcgplayer/71/groups", FakeResponse::json(R"({"results":[]})"));
  const auto empty = h_.call("sync_sealed_products", R"({"game":"lorcana"})");
  EXPECT_EQ(empty.json, R"({"products":0})");
  EXPECT_EQ(h_.events().progress().back(),
            Value::parse(R"({"phase":"done","processed":0,"total":0,"message":"Synced 0 sealed products"})"));
  // With no groups there is nothing more to fetch, so the groups path is the only request made.
  EXPECT_EQ(tcgcsv_.server().count("/tcgplayer/71/groups"), 1);
}

TEST_F(SealedSync, AFailedWriteLeavesTheCatalogueAsItWas) {
  // The trigger aborts only the insert of product 42900, which the default fixture data includes.
  h_.state().db.lock()->exec(
      "CREATE TRIGGER test_fault BEFORE INSERT ON sealed_products WHEN NEW.product_id = 42900 "
      "BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
  const auto answer = h_.call("sync_sealed_products", R"({"game":"pokemon"})");
  EXPECT_EQ(error_text(answer).rfind("database error: ", 0), 0u) << answer.json;
  // No rows at all survive, so the rows written before the fault were rolled back with it.
  EXPECT_EQ(h_.count("SELECT COUNT(*) FROM sealed_products"), 0);
  // A failed run never reports the done phase.
  EXPECT_NE(h_.events().phases().back(), "done");
}

}  // namespace
