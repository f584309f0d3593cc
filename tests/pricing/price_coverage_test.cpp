/*
 * Checks the price_coverage call of a collection database: one entry per game, ordered by printing
 * count with the largest first. Each entry holds the printing count, how many have a dollar or
 * euro price, how many unpriced printings a card-level fallback could price, the latest capture
 * time and the sets with most unpriced printings.
 */
#include <gtest/gtest.h>

#include "collection/collection_fixture.h"

namespace {

using namespace cv::test;
using cv::json::Value;

TEST(PriceCoverage, PerGameLargestCatalogueFirst) {
  CollectionDb db;
  // Magic: 12 printings in 7 sets and one without a set; Pokémon: 2 printings.
  db.card("o-1", "One");
  db.card("o-2", "Two");
  // Printings: u0..u6 here, u7, u8, tix-only and priced below, plus no-set, so 12 in all; set0 and
  // set1 each get a second printing below.
  for (int i = 0; i < 7; ++i) db.printing("u" + std::to_string(i), "o-2", "Two", "mtg", "set" + std::to_string(i));
  db.printing("u7", "o-2", "Two", "mtg", "set0");
  db.printing("u8", "o-2", "Two", "mtg", "set1");
  db.printing("tix-only", "o-1", "One", "mtg", "set9");
  db.printing("priced", "o-1", "One", "mtg", "set9");
  db.exec("INSERT INTO card_printings (scryfall_id, oracle_id, name, game) VALUES ('no-set', 'o-1', 'One', 'mtg')");
  // A tix-only price does not make a printing priced, so "priced" counts only the euro printing:
  // 1.
  db.price("tix-only", {.tix = 0.3});
  db.price("priced", {.eur = 1.0});
  // A row without dollar or euro price is no price, but its time still counts.
  db.exec("INSERT INTO prices (scryfall_id, captured_at) VALUES ('u0', '2025-02-01T00:00:00+00:00')");
  // The Pokémon card has fewer printings (2 against 12), so it must come second.
  db.card("pokemon:p", "P", "pokemon");
  db.printing("p1", "pokemon:p", "P", "pokemon", "base1");
  db.printing("p2", "pokemon:p", "P", "pokemon", "base1");
  db.price("p1", {.usd = 1.0});
  db.price("p2", {.usd = 2.0});

  const Value coverage = db.call("price_coverage").value();
  ASSERT_EQ(coverage.size(), 2u);
  const Value& mtg = coverage[0];
  EXPECT_EQ(mtg["game"], "mtg");
  EXPECT_EQ(mtg["printings"], 12);
  EXPECT_EQ(mtg["priced"], 1);
  // Unpriced printings of card One (a priced printing exists): tix-only and no-set.
  EXPECT_EQ(mtg["recoverable_by_fallback"], 2);
  EXPECT_EQ(mtg["captured_at"], "2025-02-01T00:00:00+00:00");
  // Unpriced per set: set0 and set1 have 2 each; set2..set6, set9 and the set-less group have 1
  // each. That is eight sets, of which only five are listed.
  ASSERT_EQ(mtg["worst_sets"].size(), 5u);
  EXPECT_EQ(mtg["worst_sets"][0]["unpriced"], 2);
  EXPECT_EQ(mtg["worst_sets"][1]["unpriced"], 2);
  // The two sets tie at 2, so only which sets come first is checked, not their order.
  std::set<std::string> top_two{mtg["worst_sets"][0]["set_code"], mtg["worst_sets"][1]["set_code"]};
  EXPECT_EQ(top_two, (std::set<std::string>{"set0", "set1"}));
  for (int i = 2; i < 5; ++i) EXPECT_EQ(mtg["worst_sets"][i]["unpriced"], 1);

  // Both Pokémon printings are priced, so nothing is recoverable and no set is listed; the capture
  // time is the one the price helper stamps.
  EXPECT_EQ(coverage[1], Value::parse(R"({"game":"pokemon","printings":2,"priced":2,"recoverable_by_fallback":0,)"
                                      R"("captured_at":"2024-01-01T00:00:00Z","worst_sets":[]})"));
}

TEST(PriceCoverage, AGameWithoutPricesAndPrintingsWithoutASet) {
  CollectionDb db;
  db.card("o-1", "One");
  // Printings with no set are grouped under an empty code and name; with no price rows at all,
  // captured_at is null.
  db.exec("INSERT INTO card_printings (scryfall_id, oracle_id, name, set_name, game) VALUES "
          "('a', 'o-1', 'One', NULL, 'mtg'), ('b', 'o-1', 'One', NULL, 'mtg')");
  EXPECT_EQ(db.call("price_coverage").value(),
            Value::parse(R"([{"game":"mtg","printings":2,"priced":0,"recoverable_by_fallback":0,"captured_at":null,)"
                         R"("worst_sets":[{"set_code":"","set_name":"","unpriced":2}]}])"));
}

}  // namespace
