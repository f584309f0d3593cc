/*
 * Runs the refresh_prices command through a SyncHarness against a fake tcgcsv server and checks
 * its answer, the progress events it sends, the prices and price_history rows it leaves, the
 * requests it made and that no job is left running. Each test gets a fresh harness and fake from
 * the fixture; load_sample fills the database with a pokemon catalogue and usd reads one stored
 * price back. The cases cover a full run over the sample, the per-game rules for the stored price,
 * refused input, other writes during a run, and failures in a write, a prices answer or the groups
 * answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "services/jobs/job_guard.h"
#include "tcgcsv_prices/tcgcsv_fixture.h"

namespace {

using namespace cv::test;
using namespace std::chrono_literals;
using cv::json::Value;

// Builds one progress payload, so a whole expected event sequence can be written as a list and
// compared with one EXPECT_EQ.
Value progress(const char* phase, uint64_t processed, uint64_t total, const std::string& message) {
  return Value{{"phase", phase}, {"processed", processed}, {"total", total}, {"message", message}};
}

class PriceRefresh : public ::testing::Test {
 protected:
  // All commands are registered, so call and start reach refresh_prices, the setting and
  // collection commands and the other jobs.
  PriceRefresh() : h_(cv::register_all_commands) {}

  // The database lock is held only while the sample loads; the result is the count the tests
  // compare with 209.
  int load_sample() { return load_pokemon_sample(*h_.state().db.lock()); }
  // Gives nullopt when the card has no prices row; a row's usd goes through get_opt_double.
  std::optional<double> usd(const std::string& id) {
    auto conn = h_.state().db.lock();
    auto st = conn->prepare("SELECT usd FROM prices WHERE scryfall_id = ?1");
    st.bind(1, id);
    return st.step() ? st.get_opt_double(0) : std::nullopt;
  }

  SyncHarness h_;
  FakeTcgcsv tcgcsv_;
};

TEST_F(PriceRefresh, PricesTheSampleCatalogueFromTheFake) {
  ASSERT_EQ(load_sample(), 209);
  const auto answer = h_.call("refresh_prices", R"({"game":"pokemon"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  // Base, Scarlet & Violet Energies and Shrouded Fable each sit wholly inside
  // several groups; the group names decide. Base's last card has no price.
  EXPECT_EQ(answer.json, R"({"sets_total":3,"sets_matched":3,"cards_total":209,"cards_priced":208})");

  // Expected order: one index event, seven download events (processed counts from 0 while the
  // message counts from 1, so i = 0 reads 1/7), three import events, one per matched set, then
  // done with priced over total cards, and a fallback step.
  std::vector<Value> want{progress("index", 0, 0, "Contacting tcgcsv (TCGplayer prices)…")};
  for (uint64_t i = 0; i < 7; ++i)
    want.push_back(progress("download", i, 7, "Reading TCGplayer sets… (" + std::to_string(i + 1) + "/7)"));
  for (uint64_t i = 0; i < 3; ++i)
    want.push_back(progress("import", i, 3, "Pricing sets… (" + std::to_string(i + 1) + "/3)"));
  want.push_back(progress("done", 208, 209, "Priced 208 cards across 3 sets"));
  want.push_back(progress("fallback", 0, 1, "Updating price estimates…"));
  EXPECT_EQ(h_.events().progress(), want);

  // Doubles are compared exactly, so the stored value must be the fake's market price unchanged.
  EXPECT_EQ(usd("base1-4"), 46.15);      // Charizard, its holofoil market price
  EXPECT_EQ(usd("sv6pt5-1"), 0.10);      // Joltik: normal before reverse holofoil
  EXPECT_EQ(usd("sve-1"), 0.10);
  EXPECT_EQ(usd("base1-102"), std::nullopt);
  EXPECT_EQ(h_.count("SELECT COUNT(*) FROM price_history WHERE source = 'tcgcsv'"), 208);
  // Every history row of one run shares a single captured_at.
  EXPECT_EQ(h_.count("SELECT COUNT(DISTINCT captured_at) FROM price_history"), 1);
  // All 208 priced cards have a prices row whose time and usd match their history point.
  EXPECT_EQ(h_.count("SELECT COUNT(*) FROM prices p JOIN price_history h ON h.scryfall_id = p.scryfall_id "
                     "AND h.captured_at = p.captured_at AND h.usd = p.usd"),
            208);
  // The unpriced Water Energy shares its card with nothing priced; Charizard's card is priced now.
  EXPECT_EQ(h_.count("SELECT COUNT(*) FROM oracle_price_fallback WHERE oracle_id = 'pokemon:Charizard'"), 1);
  EXPECT_EQ(cv::jobs::running_job(), std::nullopt);

  auto& server = tcgcsv_.server();
  // Products are read for more groups than are priced: group 3170 answers 404 for products and its
  // prices are never asked for, and of the two groups that could take Base only 604's prices are
  // fetched.
  EXPECT_EQ(server.count("/tcgplayer/3/groups"), 1);
  EXPECT_EQ(server.count("/tcgplayer/3/3170/products"), 1);  // answers 404: the group takes no part
  EXPECT_EQ(server.count("/tcgplayer/3/3170/prices"), 0);
  EXPECT_EQ(server.count("/tcgplayer/3/605/prices"), 0);     // Base Set 2 lost Base to Base Set
  EXPECT_EQ(server.count("/tcgplayer/3/604/prices"), 1);
}

// TCGplayer's price fills in for Magic only where the catalogue sync left no
// dollar or euro price; for the other games it replaces the dollar price.
// Either way the history gains the new point.
TEST_F(PriceRefresh, AnUpsertPerGame) {
  // Four printings numbered 1 to 4 meet the smallest set size the matcher accepts, yet only p1
  // gets a price, so cards_priced is 1. Magic keeps its stored 1.00 because a dollar price exists;
  // pokemon and lorcana take 1.2; usd_foil and eur stay as stored in every case.
  struct Case {
    const char* game;
    int category;
    double stored_usd_after;
  };
  // The category in each case is the one the fake's paths use for that game.
  for (const Case c : {Case{"mtg", 1, 1.00}, Case{"pokemon", 3, 1.20}, Case{"lorcana", 71, 1.20}}) {
    SCOPED_TRACE(c.game);
    // A harness per case gives each game an empty database; the fixture's fake is shared, but
    // every case answers under its own category path.
    SyncHarness h(cv::register_all_commands);
    {
      auto conn = h.state().db.lock();
      conn->exec(std::string("INSERT INTO cards (oracle_id, name, game) VALUES ('o', 'Card', '") + c.game + "')");
      for (int n = 1; n <= 4; ++n)
        conn->exec("INSERT INTO card_printings (scryfall_id, oracle_id, name, set_name, collector_number, game) "
                   "VALUES ('p" + std::to_string(n) + "', 'o', 'Card', 'Alpha', '" + std::to_string(n) + "', '" +
                   c.game + "')");
      conn->exec("INSERT INTO prices (scryfall_id, usd, usd_foil, eur, captured_at) VALUES ('p1', 1.00, 3.00, 0.9, "
                 "'2024-01-01T00:00:00+00:00')");
    }
    const std::string base = "/tcgplayer/" + std::to_string(c.category);
    tcgcsv_.answer(base + "/groups", FakeResponse::json(R"({"results":[{"groupId":9,"name":"Alpha"}]})"));
    std::string products = R"({"results":[)";
    // Builds one product per printing whose Number entry equals its collector number, so all four
    // keys match group 9.
    for (int n = 1; n <= 4; ++n)
      products += (n > 1 ? "," : "") + std::string(R"({"productId":)") + std::to_string(n) +
                  R"(,"extendedData":[{"name":"Number","value":")" + std::to_string(n) + R"("}]})";
    tcgcsv_.answer(base + "/9/products", FakeResponse::json(products + "]}"));
    tcgcsv_.answer(base + "/9/prices", FakeResponse::json(
                                           R"({"results":[{"productId":1,"marketPrice":1.2,"subTypeName":"Normal"}]})"));

    const auto answer = h.call("refresh_prices", std::string(R"({"game":")") + c.game + R"("})");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, R"({"sets_total":1,"sets_matched":1,"cards_total":4,"cards_priced":1})");
    auto conn = h.state().db.lock();
    auto row = conn->prepare("SELECT usd, usd_foil, eur FROM prices WHERE scryfall_id = 'p1'");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.get_double(0), c.stored_usd_after);
    EXPECT_EQ(row.get_double(1), 3.00);
    EXPECT_EQ(row.get_double(2), 0.9);
    // The history point is 1.2 from tcgcsv even for Magic, where prices kept 1.00.
    EXPECT_EQ(conn->query_text("SELECT usd || ' ' || source FROM price_history WHERE scryfall_id = 'p1'"),
              "1.2 tcgcsv");
  }
}

// Game names are checked as given, so MTG is refused beside chess, and pokemon is refused because
// this fixture has loaded no cards. None of these reaches the fake, sends an event or leaves a job
// held; a missing game fails while the arguments are read.
TEST_F(PriceRefresh, RefusedGamesAskNothing) {
  struct Case {
    const char* game;
    const char* error;
  };
  const Case cases[] = {
      {"chess", "invalid input: tcgcsv price refresh isn't supported for chess."},
      {"MTG", "invalid input: tcgcsv price refresh isn't supported for MTG."},
      {"pokemon", "invalid input: No pokemon cards synced yet — sync the pokemon database first."},
  };
  for (const auto& c : cases) {
    const auto answer = h_.call("refresh_prices", std::string(R"({"game":")") + c.game + R"("})");
    EXPECT_EQ(error_text(answer), c.error);
    EXPECT_EQ(cv::jobs::running_job(), std::nullopt) << c.game;
  }
  EXPECT_EQ(tcgcsv_.server().total(), 0);
  EXPECT_TRUE(h_.events().events().empty());
  EXPECT_EQ(error_text(h_.call("refresh_prices", "{}")),
            "invalid args `game` for command `refresh_prices`: command refresh_prices missing required key game");
}

// The refresh fetches everything before it writes, so while it waits on the
// network the database is free for everyone else; only a second job is refused.
TEST_F(PriceRefresh, OtherWritesGoOnWhileARefreshWaits) {
  load_sample();
  std::promise<void> release;
  // A shared_future lets the route handler wait on the same release from the server's side.
  std::shared_future<void> released = release.get_future().share();
  const std::string prices = slurp(std::filesystem::path(CORVALUNDE_FIXTURES) / "tcgcsv/tcgplayer/3/23529/prices");
  // Only this one group's prices answer is held back; once released it still serves the real
  // fixture body.
  tcgcsv_.server().route("/tcgplayer/3/23529/prices", [&](const FakeRequest&) {
    released.wait_for(30s);  // bounded, so a failing test cannot hang the server
    return FakeResponse::json(prices);
  });

  auto first = h_.start("refresh_prices", R"({"game":"pokemon"})");
  // Waiting for the import phase and then for the held request to arrive puts the job inside its
  // network wait before the writes below.
  ASSERT_TRUE(h_.events().wait_for_phase("import", 30s));
  while (tcgcsv_.server().count("/tcgplayer/3/23529/prices") == 0) std::this_thread::sleep_for(5ms);

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(h_.call("set_setting", R"({"key":"currency","value":"eur"})").ok);
  EXPECT_TRUE(h_.call("add_collection_item", R"({"item":{"scryfall_id":"base1-4","quantity":2}})").ok);
  // Two seconds bounds both writes together; a write queued behind the refresh would wait until
  // release, up to the route's 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "a write waited for the refresh";

  // Three different job kinds, including a refresh for another game, all get the same refusal
  // naming the running pokemon refresh.
  for (const char* job : {R"(["refresh_prices",{"game":"mtg"}])", R"(["sync_sealed_products",{"game":"lorcana"}])",
                          R"(["sync_game",{"game":"pokemon"}])"}) {
    const Value call = Value::parse(job);
    EXPECT_EQ(error_text(h_.call(call[0].get<std::string>(), call[1].dump())),
              "A price refresh (pokemon) is already running. Wait for it to finish, then try again.");
  }

  release.set_value();
  // The refresh must then finish within 60 s and price the same 208 cards as an undisturbed run.
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  const cv::Answer done = first.get();
  ASSERT_TRUE(done.ok) << done.json;
  EXPECT_EQ(Value::parse(done.json)["cards_priced"], 208);
  // The collection write made during the refresh is still there afterwards.
  EXPECT_EQ(h_.count("SELECT quantity FROM collection_items WHERE scryfall_id = 'base1-4'"), 2);
}

// The trigger fails one insert into price_history partway through the import; the run must leave
// no prices and no history rows, stop after its import phase, and release the job.
TEST_F(PriceRefresh, AFailedWriteKeepsNothingOfTheRun) {
  load_sample();
  // A lasting trigger: the job writes through a connection of its own.
  h_.state().db.lock()->exec(
      "CREATE TRIGGER test_fault BEFORE INSERT ON price_history WHEN NEW.scryfall_id = 'sv6pt5-50' "
      "BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
  const auto answer = h_.call("refresh_prices", R"({"game":"pokemon"})");
  // rfind from position 0 only checks that the text starts with the prefix.
  EXPECT_EQ(error_text(answer).rfind("database error: ", 0), 0u) << answer.json;
  EXPECT_EQ(h_.count("SELECT COUNT(*) FROM prices"), 0);
  EXPECT_EQ(h_.count("SELECT COUNT(*) FROM price_history"), 0);
  EXPECT_EQ(h_.events().phases().back(), "import");
  EXPECT_EQ(cv::jobs::running_job(), std::nullopt);
}

// A 504 for one group's prices still counts the set as matched but prices none of its cards: 208
// priced drops to 200, and no sve printing has a prices row.
TEST_F(PriceRefresh, ASetWhosePricesCannotBeReadStaysUnpriced) {
  load_sample();
  tcgcsv_.answer("/tcgplayer/3/22986/prices", FakeResponse::text("upstream timeout", 504));
  const auto answer = h_.call("refresh_prices", R"({"game":"pokemon"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"sets_total":3,"sets_matched":3,"cards_total":209,"cards_priced":200})");
  EXPECT_EQ(h_.count("SELECT COUNT(*) FROM prices WHERE scryfall_id LIKE 'sve-%'"), 0);
}

// An unreadable groups answer ends the run with an error before any download event, so only index
// is sent and nothing is written.
TEST_F(PriceRefresh, AGroupsFailureEndsTheRun) {
  load_sample();
  tcgcsv_.answer("/tcgplayer/3/groups", FakeResponse::text("not json"));
  const auto answer = h_.call("refresh_prices", R"({"game":"pokemon"})");
  EXPECT_EQ(error_text(answer).rfind("invalid input: unexpected tcgcsv response: ", 0), 0u) << answer.json;
  EXPECT_EQ(h_.events().phases(), std::vector<std::string>{"index"});
  EXPECT_EQ(h_.count("SELECT COUNT(*) FROM price_history"), 0);
}

}  // namespace
