/*
 * Tests compare_decks on Alpha and Beta, which the fixture builds with two Bolt printings under
 * one card, prices, and rows on several boards; compare() returns the raw JSON reply. Cards are
 * matched by name across printings, commander rows count, and sideboard and maybeboard rows are
 * left out.
 */
#include <gtest/gtest.h>

#include "decks/deck_fixture.h"

namespace cv::decks {
namespace {

class DeckComparison : public ::testing::Test {
 protected:
  DeckComparison() {
    db.card_with("o-bolt", "Lightning Bolt");
    db.printing_of("bolt-a", "o-bolt", "Lightning Bolt");
    db.printing_of("bolt-b", "o-bolt", "Lightning Bolt");
    db.price("bolt-a", {.usd = 2.0});
    db.price("bolt-b", {.usd = 1.25});
    db.simple("vial", "aether vial");
    db.price("vial", {.usd = 0.5});
    db.simple("zendikar", "Zendikar Resurgent");
    db.simple("opt", "Opt");
    db.price("opt", {.usd = 0.1});
    db.simple("side", "Sideboard Card");
    a = db.deck("Alpha");
    b = db.deck("Beta");
    db.deck_row(a, "bolt-a", "mainboard", 2);
    db.deck_row(a, "bolt-b", "commander", 1);
    db.deck_row(a, "vial", "mainboard", 1);
    db.deck_row(a, "zendikar", "mainboard", 1);
    db.deck_row(a, "side", "sideboard", 1);
    db.deck_row(b, "bolt-a", "mainboard", 1);
    db.deck_row(b, "opt", "mainboard", 2);
    db.deck_row(b, "side", "maybeboard", 1);
  }
  std::string compare(int64_t x, int64_t y) {
    return db.call("compare_decks", R"({"aId":)" + std::to_string(x) + R"(,"bId":)" + std::to_string(y) + "}").json;
  }
  test::DeckDb db;
  int64_t a = 0;
  int64_t b = 0;
};

// value_a 4.25 = 3 × 1.25 + 0.5, since the Zendikar card has no price. value_b 2.2 = 2.0 for
// Beta's bolt-a + 2 × 0.1. shared_value 1.25 is the one copy both decks hold.
TEST_F(DeckComparison, RowsByCardInByteOrderWithValues) {
  // Alpha's three Bolts are valued at the cheaper printing; the shared value
  // is the copies both hold; byte order puts "Zendikar" before "aether".
  EXPECT_EQ(compare(a, b),
            R"({"deck_a":"Alpha","deck_b":"Beta",)"
            R"("shared":[{"name":"Lightning Bolt","qty_a":3,"qty_b":1}],)"
            R"("only_a":[{"name":"Zendikar Resurgent","qty_a":1,"qty_b":0},{"name":"aether vial","qty_a":1,"qty_b":0}],)"
            R"("only_b":[{"name":"Opt","qty_a":0,"qty_b":2}],)"
            R"("value_a":4.25,"value_b":2.2,"shared_value":1.25})");
}

TEST_F(DeckComparison, ItselfAndAMissingDeck) {
  // Against itself every counted card is shared, and the shared value equals the deck's own value.
  const json::Value same = json::Value::parse(compare(a, a));
  EXPECT_EQ(same["shared"].size(), 3u);
  EXPECT_EQ(same["only_a"].size() + same["only_b"].size(), 0u);
  EXPECT_EQ(same["shared_value"], same["value_a"]);

  // A missing deck is named Deck 999 with value 0, so both of Beta's counted cards land in only_a.
  const json::Value missing = json::Value::parse(compare(b, 999));
  EXPECT_EQ(missing["deck_b"], "Deck 999");
  EXPECT_EQ(missing["only_a"].size(), 2u);
  EXPECT_EQ(missing["shared"].size() + missing["only_b"].size(), 0u);
  EXPECT_EQ(missing["value_b"], 0);
}

}  // namespace
}  // namespace cv::decks
