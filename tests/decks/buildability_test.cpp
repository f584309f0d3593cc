/*
 * Tests the deck_buildability command against a DeckDb whose constructor seeds the cards, two Bolt
 * printings under one oracle, a second Dragon printing and some prices, then opens the deck Main.
 * Each test adds deck rows, owned copies, wishlist entries and other decks, then measure() calls
 * the command and returns its parsed reply. The first test traces the counts, percentages and
 * costs, the missing, wrong-printing and contested lists, and the raw key order. The second checks
 * rounding to one decimal and the all-zero reply.
 */
#include <gtest/gtest.h>

#include "decks/deck_fixture.h"

namespace cv::decks {
namespace {

class Buildability : public ::testing::Test {
 protected:
  Buildability() {
    db.card_with("o-bolt", "Lightning Bolt");
    db.printing_of("bolt-a", "o-bolt", "Lightning Bolt");
    db.printing_of("bolt-b", "o-bolt", "Lightning Bolt");
    db.price("bolt-a", {.usd = 2.0});
    db.price("bolt-b", {.usd = 1.0, .eur = 0.5});
    db.simple("elf", "Llanowar Elves");
    db.simple("ape", "Ape");
    db.price("ape", {.usd = 1.5});
    db.simple("zebra", "Zebra");
    db.price("zebra", {.usd = 1.5});
    db.simple("dragon", "Dragon");
    db.printing_of("dragon-2", "o-dragon", "Dragon");
    db.price("dragon", {.usd = 10.0});
    db.simple("sol", "Sol Ring");
    main = db.deck("Main");
  }
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void; a failed call is still reported.
  json::Value measure(int64_t deck) {
    const auto r = db.call("deck_buildability", R"({"deckId":)" + std::to_string(deck) + "}");
    EXPECT_TRUE(r.ok) << r.json;
    return r.value();
  }
  // Joins each row's name with a trailing semicolon, so a list's order is compared as one string.
  static std::string names(const json::Value& list) {
    std::string out;
    for (const auto& row : list) out += row["name"].get<std::string>() + ";";
    return out;
  }
  test::DeckDb db;
  int64_t main = 0;
};

TEST_F(Buildability, MeasuresTheDeckAgainstCollectionOtherDecksAndWishlist) {
  db.deck_row(main, "bolt-a", "mainboard", 2);
  db.deck_row(main, "bolt-b", "mainboard", 2);
  db.deck_row(main, "elf", "mainboard", 3);
  db.deck_row(main, "ape", "mainboard", 2);
  db.deck_row(main, "zebra", "mainboard", 2);
  db.deck_row(main, "dragon", "commander", 1);
  db.deck_row(main, "sol", "mainboard", 1);
  // Sideboard and maybeboard rows are left out of every count below: 13 is the mainboard's 12 plus
  // the one commander.
  db.deck_row(main, "sol", "sideboard", 10);
  db.deck_row(main, "ape", "maybeboard", 9);

  db.owned("bolt-a", 4);
  db.owned("elf", 1);
  // owned() returns the collection row id. The update below uses it to give this lot the location
  // Binder A and the other Sol Ring lot a blank one.
  const int64_t sol = db.owned("sol", 3);
  db.owned("sol", 2);
  db.exec("UPDATE collection_items SET location = CASE WHEN id = " + std::to_string(sol) +
          " THEN 'Binder A' ELSE '  ' END WHERE scryfall_id = 'sol'");
  db.wished("dragon-2");

  const int64_t other = db.deck("Other");
  db.deck_row(other, "bolt-a", "mainboard", 4);
  const int64_t sideboard_only = db.deck("Side");
  db.deck_row(sideboard_only, "bolt-a", "sideboard", 4);
  db.deck_row(sideboard_only, "sol", "maybeboard", 4);

  const json::Value b = measure(main);
  EXPECT_EQ(b["total_cards"], 13);
  EXPECT_EQ(b["owned_cards"], 6);  // Sol Ring counts once, though owned five times
  // 6 of 13 is 46.15, shown as 46.2; 2 of 13 below is 15.38, shown as 15.4.
  EXPECT_EQ(b["buildable_pct"], 46.2);
  EXPECT_EQ(b["available_cards"], 2);  // the four Bolts are used by Other
  EXPECT_EQ(b["available_pct"], 15.4);
  EXPECT_EQ(b["missing_count"], 4);
  // Dragon 1 × 10 + Ape 2 × 1.5 + Zebra 2 × 1.5 = 16. The Elves have no price, so they are the one
  // unpriced card and sort last with cost 0.
  EXPECT_EQ(b["missing_cost_usd"], 16.0);
  EXPECT_EQ(b["missing_cost_unpriced"], 1);
  // By cost, highest first; equal costs in name order.
  EXPECT_EQ(names(b["missing"]), "Dragon;Ape;Zebra;Llanowar Elves;");
  // Dragon is wished only as dragon-2, a different printing id from the deck's row.
  EXPECT_EQ(b["missing"][0]["in_wishlist"], true);
  EXPECT_EQ(b["missing"][3]["missing"], 2);
  EXPECT_EQ(b["missing"][3]["cost"], 0);
  EXPECT_EQ(names(b["wrong_printing"]), "Lightning Bolt;");
  // Side holds its Bolts only on its sideboard, so Other is the one deck committing them.
  EXPECT_EQ(names(b["contested"]), "Lightning Bolt;");
  // Four owned, two of them of the printings named; the cheaper printing prices the card.
  const std::string raw = db.call("deck_buildability", R"({"deckId":)" + std::to_string(main) + "}").json;
  // unit_usd 1 is bolt-b's price, the lower of the two printings.
  EXPECT_NE(raw.find(R"("contested":[{"name":"Lightning Bolt","oracle_id":"o-bolt","scryfall_id":"bolt-a",)"
                     R"("needed":4,"owned":4,"owned_exact":2,"owned_other_printing":2,"committed_elsewhere":4,)"
                     R"("other_decks":1,"other_deck_names":"Other","available":0,"missing":0,"in_wishlist":false,)"
                     R"("locations":null,"unit_usd":1,"cost":0}])"),
            std::string::npos)
      << raw;
  // The reply must begin with these keys in this order.
  EXPECT_EQ(raw.rfind(R"({"total_cards":13,"owned_cards":6,"buildable_pct":46.2,"missing_count":4,)", 0), 0u);

  // Sol Ring is owned and free, so it is in no list; its blank location is left out.
  db.exec("DELETE FROM deck_cards WHERE deck_id = " + std::to_string(main) + " AND scryfall_id <> 'sol'");
  const json::Value only_sol = measure(main);
  // Only the one mainboard Sol Ring counts; its ten sideboard copies do not.
  EXPECT_EQ(only_sol["owned_cards"], 1);
  EXPECT_EQ(only_sol["missing"].size() + only_sol["wrong_printing"].size() + only_sol["contested"].size(), 0u);
}

TEST_F(Buildability, PercentagesAndEmptyDecks) {
  db.deck_row(main, "elf", "mainboard", 60);
  db.owned("elf", 59);
  // 59 of 60 is 98.33, rounded to 98.3.
  EXPECT_EQ(measure(main)["buildable_pct"], 98.3);

  const std::string empty =
      R"({"total_cards":0,"owned_cards":0,"buildable_pct":0,"missing_count":0,"missing_cost_usd":0,)"
      R"("missing_cost_unpriced":0,"missing":[],"wrong_printing":[],"contested":[],"available_cards":0,)"
      R"("available_pct":0})";
  // A deck id with no deck gets the same all-zero reply as a deck with only sideboard rows, not an
  // error.
  EXPECT_EQ(db.call("deck_buildability", R"({"deckId":999})").json, empty);
  const int64_t side = db.deck("Side only");
  db.deck_row(side, "elf", "sideboard", 4);
  EXPECT_EQ(db.call("deck_buildability", R"({"deckId":)" + std::to_string(side) + "}").json, empty);
}

}  // namespace
}  // namespace cv::decks
