/*
 * Tests find_deck_combos, which posts a deck's cards to the combo service at /find-my-combos and
 * reads its answer into combos the deck already holds and combos that lack one card. The fixture
 * points kSpellbookEnv at a local fake HTTP server and seeds one deck whose rows each show a rule
 * of the request. The tests check the request sent and the parsed reply, parse_combo_answer on its
 * own with crafted answers, how failures are reported, that a slow request does not hold up other
 * commands, and where the service address comes from.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "decks/deck_fixture.h"
#include "services/combos/combos.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"

namespace cv::combos {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;

// A recorded answer of the service, served as its reply where the exact output is checked.
const std::filesystem::path kAnswer =
    std::filesystem::path(CORVALUNDE_SHARED_DATA) / "spellbook" / "find_my_combos_response.json";

class Combos : public ::testing::Test {
 protected:
  // Rows chosen so the request shows each rule: two printings of Gravecrawler, counted 1 and 2,
  // must be summed to 3; Zero's count of 0 goes out as 1; sanguine bond is lower-case to test name
  // matching; Phyrexian Altar sits in the sideboard.
  Combos() {
    db.simple("blood", "Exquisite Blood");
    db.simple("bond", "sanguine bond");
    db.card_with("o-grave", "Gravecrawler");
    db.printing_of("grave-a", "o-grave", "Gravecrawler");
    db.printing_of("grave-b", "o-grave", "Gravecrawler");
    db.simple("zero", "Zero");
    db.simple("altar", "Phyrexian Altar");
    deck = db.deck("Vampires");
    db.deck_row(deck, "blood", "commander", 1);
    db.deck_row(deck, "bond", "mainboard", 1);
    db.deck_row(deck, "grave-a", "mainboard", 1);
    db.deck_row(deck, "grave-b", "mainboard", 2);
    db.deck_row(deck, "zero", "mainboard", 0);
    db.deck_row(deck, "altar", "sideboard", 1);  // never sent
  }
  test::Reply find(int64_t id) { return db.call("find_deck_combos", R"({"deckId":)" + std::to_string(id) + "}"); }

  test::FakeHttpServer server;
  // Members are built in declaration order, so the server is listening before its address is put
  // into kSpellbookEnv.
  test::ScopedEnv env{kSpellbookEnv, server.base_url()};
  test::DeckDb db;
  int64_t deck = 0;
};

TEST_F(Combos, TheSampleAnswerGivesTheDecksCombos) {
  server.route("/find-my-combos", FakeResponse::file(kAnswer, "application/json"));
  const test::Reply r = find(deck);
  ASSERT_TRUE(r.ok) << r.json;

  // One request for the whole deck.
  ASSERT_EQ(server.requests().size(), 1u);
  const test::FakeRequest sent = server.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("User-Agent"), "Corvalunde/0.5 (+local)");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  // Printings of one card summed; a count below 1 sent as 1; the sideboard left out.
  EXPECT_EQ(sent.body, R"({"commanders":[{"card":"Exquisite Blood","quantity":1}],)"
                       R"("main":[{"card":"Gravecrawler","quantity":3},{"card":"Zero","quantity":1},)"
                       R"({"card":"sanguine bond","quantity":1}]})");

  // The deck's "sanguine bond" matches the service's "Sanguine Bond".
  EXPECT_EQ(r.json,
            R"({"included":[{"id":"690-3966","cards":["Sanguine Bond","Exquisite Blood"],)"
            R"("produces":["Infinite lifegain triggers","Infinite lifeloss","Infinite lifegain"],)"
            R"("description":"Gain life.\nSanguine Bond triggers, causing an opponent to lose 1 life.\n)"
            R"(Exquisite Blood triggers, causing you to gain 1 life.\nRepeat from step 2.","mana_needed":"",)"
            R"("missing":[]}],)"
            R"("almost":[{"id":"2577-4050","cards":["Gravecrawler","Phyrexian Altar"],)"
            R"("produces":["Infinite death triggers","Infinite creature ETB","Infinite creature LTB",)"
            R"("Infinite creature sacrifice triggers","Infinite storm count"],)"
            R"("description":"Activate Phyrexian Altar by sacrificing Gravecrawler, adding {B}.\n)"
            R"(Cast Gravecrawler from your graveyard by paying {B}.\nRepeat.","mana_needed":"",)"
            R"("missing":["Phyrexian Altar"]}]})");
}

// The least an answer's combo needs here: an id and its uses, each a card name with quantity 1.
json::Value combo(const std::string& id, std::vector<std::string> cards) {
  json::Value uses = json::Value::array();
  for (const auto& c : cards) uses.push_back({{"card", {{"name", c}}}, {"quantity", 1}});
  return {{"id", id}, {"uses", uses}};
}

TEST(ComboAnswers, AlmostCombosLackExactlyOneCardAndAreCut) {
  // Of the 57 almost combos, whole lacks nothing since its names differ only in case, and two
  // lacks two cards, so both are dropped; accent lacks only Pestermite, as æther vial matches
  // Æther Vial across non-ASCII case; the 54 x combos each lack one card.
  const ComboDeck deck{{{"Kiki-Jiki, Mirror Breaker", 1}}, {{"Zealous Conscripts", 1}, {"Æther Vial", 1}}};
  json::Value almost = json::Value::array();
  almost.push_back(combo("whole", {"kiki-jiki, mirror breaker", "Zealous Conscripts"}));
  almost.push_back(combo("two", {"Zealous Conscripts", "A", "B"}));
  almost.push_back(combo("accent", {"æther vial", "Pestermite"}));
  for (int i = 0; i < 54; ++i) almost.push_back(combo("x" + std::to_string(i), {"Zealous Conscripts", "Card " + std::to_string(i)}));
  const ComboResult r = parse_combo_answer({{"results", {{"included", json::Value::array()}, {"almostIncluded", almost}}}}, deck);
  // The 55 that lack one card are cut to kAlmostLimit in the answer's order, accent first and then
  // x0, x1 and on, so index 39 holds x38; none moves into included.
  ASSERT_EQ(r.almost.size(), kAlmostLimit);
  EXPECT_EQ(r.almost[0].id, "accent");
  EXPECT_EQ(r.almost[0].missing, std::vector<std::string>{"Pestermite"});
  EXPECT_EQ(r.almost[39].id, "x38");
  EXPECT_TRUE(r.included.empty());
}

TEST(ComboAnswers, OddShapesReadAsEmpty) {
  const ComboDeck deck{{}, {{"A", 1}}};
  struct Case {
    std::string answer;
    std::string result;
  };
  // In the last case a numeric id reads as empty, a use whose name is a number or that has no card
  // is skipped, produces given as an object becomes [], a null description becomes empty, and
  // manaNeeded is kept as mana_needed.
  const std::vector<Case> cases{
      {R"({})", R"({"included":[],"almost":[]})"},
      {R"([])", R"({"included":[],"almost":[]})"},
      {R"({"results":{"included":{}}})", R"({"included":[],"almost":[]})"},
      {R"({"results":{"included":[{"id":7,"uses":[{"card":{"name":5}},{"quantity":1},{"card":{"name":"A"}}],)"
       R"("produces":{"feature":"x"},"description":null,"manaNeeded":"{B}{B}"}]}})",
       R"({"included":[{"id":"","cards":["A"],"produces":[],"description":"","mana_needed":"{B}{B}","missing":[]}],)"
       R"("almost":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_json(parse_combo_answer(json::Value::parse(c.answer), deck)), c.result) << c.answer;
}

// A response with drop set, under which the server sends no answer and the command reports a
// network error.
FakeResponse dropped() {
  FakeResponse r;
  r.drop = true;
  return r;
}

TEST_F(Combos, FailuresAreToldAndNothingIsAskedForOtherGames) {
  struct Case {
    FakeResponse answer;
    std::string error_start;
  };
  const std::vector<Case> cases{
      {FakeResponse::json(R"({"detail":"down"})", 503),
       "invalid input: Commander Spellbook request failed: HTTP status 503"},
      {FakeResponse::text("<html>maintenance</html>"), "invalid input: unexpected Commander Spellbook response: "},
      {dropped(), "network error: "},
  };
  for (const auto& c : cases) {
    server.route("/find-my-combos", c.answer);
    const std::string error = find(deck).error();
    // rfind from position 0 is a prefix test: only the start of each error is fixed.
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
  }

  // Clearing the log lets total() show that a deck of another game and an empty deck are answered
  // empty without any request.
  server.clear_log();
  const int64_t ygo = db.deck("Yugi", "casual", "yugioh");
  db.deck_row(ygo, "bond", "mainboard", 1);
  EXPECT_EQ(find(ygo).json, R"({"included":[],"almost":[]})");
  EXPECT_EQ(find(db.deck("Empty")).json, R"({"included":[],"almost":[]})");
  EXPECT_EQ(server.total(), 0);
  EXPECT_EQ(find(999).error(), "database error: Query returned no rows");
}

TEST_F(Combos, OtherCommandsAnswerWhileTheServiceIsSlow) {
  FakeResponse slow = FakeResponse::file(kAnswer, "application/json");
  slow.delay = 1500ms;
  server.route("/find-my-combos", slow);

  // The dispatcher hands the command to a task and returns at once.
  std::promise<Answer> answered;
  auto answer = answered.get_future();
  // dispatch returns while the command runs elsewhere; polling until the server has logged the
  // request makes the timing below fall while that request is in flight.
  ASSERT_TRUE(db.dispatcher().dispatch(db.ctx(), "find_deck_combos",
                                       Payload{json::Value::parse(R"({"deckId":)" + std::to_string(deck) + "}"), false},
                                       [&](Answer a) { answered.set_value(std::move(a)); }));
  while (server.count("/find-my-combos") == 0) std::this_thread::sleep_for(2ms);

  const auto asked = std::chrono::steady_clock::now();
  const test::Reply decks = db.call("list_decks");
  const auto waited = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(decks.ok) << decks.json;
  EXPECT_EQ(decks.value().size(), 1u);
  // list_decks must answer well within the 1500 ms delay on the combo request.
  EXPECT_LT(waited, 500ms);
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "the request should still be in flight";

  const Answer done = answer.get();
  ASSERT_TRUE(done.ok) << done.json;
  EXPECT_NE(done.json.find("690-3966"), std::string::npos);
}

TEST_F(Combos, TheServiceAddressComesFromTheEnvironmentThenTheSetting) {
  test::ScopedEnv unset{kSpellbookEnv, std::nullopt};
  auto conn = db.lock();
  // With kSpellbookEnv unset and no setting, kSpellbookDefault is used; a stored setting then wins
  // with its trailing slash trimmed, and the environment variable wins over the setting, trimmed
  // the same way.
  EXPECT_EQ(spellbook_source(*conn).base_url, kSpellbookDefault);
  conn->exec("INSERT INTO app_settings (key, value) VALUES ('spellbook_api_url', 'http://127.0.0.1:9/sb/')");
  EXPECT_EQ(spellbook_source(*conn).base_url, "http://127.0.0.1:9/sb");
  ::setenv(kSpellbookEnv, "http://127.0.0.1:8/", 1);
  EXPECT_EQ(spellbook_source(*conn).base_url, "http://127.0.0.1:8");
}

}  // namespace
}  // namespace cv::combos
