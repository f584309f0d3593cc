/*
 * Tests two deck optimisers, both directly and through the dispatcher. distribute_basics splits a
 * land total among five colours in proportion to demand, and optimize_deck_basics applies it to a
 * Magic deck's mainboard basics. optimize_deck_printings and set_deck_card_printing move rows to
 * other printings of the same card by price, age or ownership, merging rows that land together.
 * The fixtures seed two printings of each basic, spells with chosen costs and a Lightning Bolt in
 * four printings. Each refusal or injected failure is checked to leave the rows as they were.
 */
#include <gtest/gtest.h>

#include "decks/deck_fixture.h"
#include "services/decks/deck_optimizers.h"

namespace cv::decks {
namespace {

using test::Reply;

TEST(DistributeBasics, SharesByDemandAndHandsOutTheRestByFraction) {
  struct Case {
    std::vector<double> demand;
    int64_t total;
    std::vector<int64_t> expected;
  };
  // Positions follow W,U,B,R,G. In the first case, 10 × 3/7 ≈ 4.29 twice and 10 × 1/7 ≈ 1.43 floor
  // to 4, 4 and 1, for 9. The last land goes to the largest fraction, G's .43, giving 4, 4, 0, 0,
  // 2.
  const std::vector<Case> cases{
      {{3, 3, 0, 0, 1}, 10, {4, 4, 0, 0, 2}},  // the worked example: the leftover land goes to G
      {{1, 1, 0, 0, 0}, 9, {5, 4, 0, 0, 0}},   // equal fractions keep table order
      {{0, 0, 0, 0, 5}, 20, {0, 0, 0, 0, 20}},
      {{1, 1, 1, 1, 1}, 3, {1, 1, 1, 0, 0}},
      {{2, 0, 0, 0, 1}, 1, {1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(distribute_basics(c.demand, c.total), c.expected) << c.total;
}

class Optimizers : public ::testing::Test {
 protected:
  Optimizers() {
    // This order of the basics table is the colour order that the counts and the inserted rows
    // follow.
    const char* basics[][2] = {{"Plains", "W"}, {"Island", "U"}, {"Swamp", "B"}, {"Mountain", "R"}, {"Forest", "G"}};
    for (const auto& b : basics) {
      const std::string name = b[0];
      db.card_with("o-" + name, name, {.type = "Basic Land — " + name});
      // Each basic has an old printing from 1993 and a new one from 2022. The tests show which one
      // the optimiser reuses and which one it adds.
      db.printing_of(name + "-old", "o-" + name, name, {.set = "lea", .number = "1", .released = "1993-08-05"});
      db.printing_of(name + "-new", "o-" + name, name, {.set = "dmu", .number = "2", .released = "2022-09-09"});
    }
    db.simple("snow", "Snow-Covered Island", {.type = "Basic Snow Land — Island"});
    db.simple("wu", "Azorius Charm", {.type = "Instant", .cost = "{W}{U}"});
    db.simple("hybrid", "Hybrid", {.type = "Instant", .cost = "{W/U}"});
    db.simple("grow", "Giant Growth", {.type = "Instant", .cost = "{G}"});
    db.simple("gg", "Big Green", {.type = "Creature", .cost = "{2}{G}{G}"});
    db.simple("rock", "Mind Stone", {.type = "Artifact", .cost = "{2}"});
    db.simple("uu-artifact", "Blue Rock", {.type = "Artifact", .cost = "{1}{U}{U}"});
    // A land's cost is ignored, so its {W}{W}{W} asks for no colour. The snow Island is neither
    // counted nor replaced.
    db.simple("costly-land", "Dryad Arbor", {.type = "Land Creature — Forest Dryad", .cost = "{W}{W}{W}"});
    deck = db.deck("Deck");
    sid = std::to_string(deck);
  }
  Reply basics(int64_t id) { return db.call("optimize_deck_basics", R"({"deckId":)" + std::to_string(id) + "}"); }
  Reply printings(const std::string& flags) {
    return db.call("optimize_deck_printings", R"({"deckId":)" + sid + "," + flags + "}");
  }
  test::DeckDb db;
  int64_t deck = 0;
  std::string sid;
};

TEST_F(Optimizers, BasicsFollowTheColoursOfTheSpells) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, int64_t>> mainboard;
    std::string result;
    std::string rows;  // the mainboard's basic rows after, by row order
  };
  const std::vector<Case> cases{
      {"worked example",
       {{"Island-old", 10}, {"wu", 3}, {"gg", 0}, {"grow", 1}},
       R"({"changed":true,"total":10,"counts":[["Plains",4],["Island",4],["Forest",2]]})",
       "mainboard:wu:3 mainboard:gg:0 mainboard:grow:1 mainboard:Plains-new:4 mainboard:Island-old:4 "
       "mainboard:Forest-new:2"},
      {"hybrid counts for both, ties keep table order",
       {{"Plains-old", 4}, {"Island-new", 5}, {"hybrid", 1}},
       R"({"changed":true,"total":9,"counts":[["Plains",5],["Island",4]]})",
       "mainboard:hybrid:1 mainboard:Plains-old:5 mainboard:Island-new:4"},
      {"twenty forests stay twenty forests",
       {{"Forest-old", 20}, {"gg", 2}},
       R"({"changed":true,"total":20,"counts":[["Forest",20]]})", "mainboard:gg:2 mainboard:Forest-old:20"},
      {"colourless spells change nothing",
       {{"Island-old", 16}, {"rock", 4}, {"costly-land", 1}, {"snow", 2}},
       R"({"changed":false,"total":16,"counts":[]})",
       "mainboard:Island-old:16 mainboard:rock:4 mainboard:costly-land:1 mainboard:snow:2"},
      {"an artifact's blue counts",
       {{"Swamp-old", 6}, {"uu-artifact", 1}, {"grow", 1}},
       R"({"changed":true,"total":6,"counts":[["Island",4],["Forest",2]]})",
       "mainboard:uu-artifact:1 mainboard:grow:1 mainboard:Island-new:4 mainboard:Forest-new:2"},
  };
  for (const auto& c : cases) {
    const int64_t id = db.deck(c.name);
    db.deck_row(id, "Swamp-old", "sideboard", 3);  // other boards are neither counted nor changed
    for (const auto& [printing, qty] : c.mainboard) db.deck_row(id, printing, "mainboard", qty);
    const Reply r = basics(id);
    EXPECT_EQ(r.json, c.result) << c.name;
    EXPECT_EQ(db.rows(id), "sideboard:Swamp-old:3 " + c.rows) << c.name;
  }
}

TEST_F(Optimizers, BasicsRefusalsLeaveTheDeckAlone) {
  db.deck_row(deck, "Plains-old", "sideboard", 5);
  db.deck_row(deck, "grow", "mainboard", 4);
  // The mainboard has no basics and the sideboard is not counted, so total is 0.
  EXPECT_EQ(basics(deck).json, R"({"changed":false,"total":0,"counts":[]})");

  const int64_t ygo = db.deck("Yugi", "casual", "yugioh");
  EXPECT_EQ(basics(ygo).error(), "invalid input: basic-land optimization is only for Magic decks");
  EXPECT_EQ(basics(999).error(), "database error: Query returned no rows");

  // Green is asked for, but the catalogue has no Forest: nothing is deleted.
  db.exec("DELETE FROM card_printings WHERE name = 'Forest'");
  const int64_t id = db.deck("No forests");
  db.deck_row(id, "Island-old", "mainboard", 7);
  db.deck_row(id, "grow", "mainboard", 2);
  const std::string before = db.rows(id);
  EXPECT_EQ(basics(id).error(),
            "invalid input: no printing of Forest in the card catalogue; the basic lands were left as they were");
  EXPECT_EQ(db.rows(id), before);

  // A write that fails part way leaves every basic where it was.
  db.deck_row(id, "wu", "mainboard", 1);
  // Once grow is deleted, demand is W 1 and U 1, so 7 lands become Plains 4 and Island 3. Adding
  // Plains-new then fails, and the deleted basic rows must come back.
  db.fault("INSERT", "deck_cards", "NEW.scryfall_id = 'Plains-new'");
  db.exec("DELETE FROM deck_cards WHERE scryfall_id = 'grow'");
  const std::string rows = db.rows(id);
  EXPECT_NE(basics(id).error().find("injected fault"), std::string::npos);
  EXPECT_EQ(db.rows(id), rows);
}

class Printings : public Optimizers {
 protected:
  Printings() {
    // One card in four printings: cheap and new, dear and old, unpriced and oldest, dearest and newest.
    db.card_with("o-bolt", "Lightning Bolt");
    db.printing_of("cheap", "o-bolt", "Lightning Bolt", {.released = "2020-01-01"});
    db.printing_of("dear", "o-bolt", "Lightning Bolt", {.released = "2010-01-01"});
    db.printing_of("unpriced", "o-bolt", "Lightning Bolt", {.released = "1993-01-01"});
    db.printing_of("dearest", "o-bolt", "Lightning Bolt", {.released = "2024-01-01"});
    db.price("cheap", {.usd = 1.0});
    db.price("dear", {.usd = 5.0});
    db.price("dearest", {.usd = 9.0});
    db.simple("opt", "Opt");  // one printing, no price
    db.simple("unowned-only", "Unowned");
  }
  // The printing of the deck's first row.
  std::string first() { return db.text("SELECT scryfall_id FROM deck_cards ORDER BY id LIMIT 1").value_or(""); }
};

TEST_F(Printings, EachCriterionPicksItsPrinting) {
  struct Case {
    std::string flags;
    std::string printing;
  };
  const std::vector<Case> cases{
      {R"("criterion":"cheapest")", "cheap"},
      {R"("criterion":"whatever","limitToCollection":null)", "cheap"},
      {R"("criterion":"MOST_Expensive")", "dearest"},
      {R"("criterion":"expensive")", "dearest"},
      {R"("criterion":" oldest")", "cheap"},  // a blank makes it no criterion: cheapest
      {R"("criterion":"oldest")", "unpriced"},
      {R"("criterion":"oldest","requirePriced":true)", "dear"},
      {R"("criterion":"newest")", "dearest"},
      {R"("criterion":"cheapest","limitToCollection":true)", "dear"},
  };
  db.owned("dear", 1);
  for (const auto& c : cases) {
    db.exec("DELETE FROM deck_cards");
    db.deck_row(deck, "unpriced", "mainboard", 1);
    const Reply r = printings(c.flags);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(first(), c.printing) << c.flags;
    // A swap is counted only when the chosen printing differs from the row's own.
    EXPECT_EQ(r.value()["swapped"], c.printing == "unpriced" ? 0 : 1) << c.flags;
  }
}

TEST_F(Printings, RowsMergeValuesSkipTokensAndUnpricedCardsStay) {
  db.deck_row(deck, "dear", "mainboard", 2, "Burn");
  db.deck_row(deck, "dearest", "mainboard", 1, "Other");
  db.deck_row(deck, "cheap", "sideboard", 1);
  db.deck_row(deck, "dear", "token", 3);
  db.deck_row(deck, "opt", "mainboard", 4);
  const Reply r = printings(R"("criterion":"cheapest","requirePriced":true)");
  // Two mainboard rows and the token row moved; the sideboard row was cheap already.
  EXPECT_EQ(r.json, R"({"swapped":3,"value_before":20,"value_after":4})");
  EXPECT_EQ(db.rows(deck), "mainboard:cheap:3[Burn] sideboard:cheap:1 token:cheap:3 mainboard:opt:4");

  const Reply again = printings(R"("criterion":"cheapest")");
  EXPECT_EQ(again.json, R"({"swapped":0,"value_before":4,"value_after":4})");
  // An unknown deck gives zeros rather than an error.
  EXPECT_EQ(db.call("optimize_deck_printings", R"({"deckId":999,"criterion":"x"})").json,
            R"({"swapped":0,"value_before":0,"value_after":0})");
}

TEST_F(Printings, AFailedOptimisationLeavesTheDeckAsItWas) {
  db.deck_row(deck, "dear", "mainboard", 2);
  db.deck_row(deck, "dearest", "sideboard", 1);
  // The trigger fails only updates to sideboard rows, so the mainboard swap must be undone as
  // well.
  db.fault("UPDATE", "deck_cards", "OLD.category = 'sideboard'");
  const std::string rows = db.rows(deck);
  EXPECT_NE(printings(R"("criterion":"cheapest")").error().find("injected fault"), std::string::npos);
  EXPECT_EQ(db.rows(deck), rows);
}

TEST_F(Printings, ASwapMergesIntoItsBoardOnlyAndRefreshesTheDeck) {
  db.deck_row(deck, "dear", "mainboard", 2, "Mine", "a");
  db.deck_row(deck, "cheap", "mainboard", 1, "Theirs", "b");
  db.deck_row(deck, "cheap", "sideboard", 1);
  db.deck_row(deck, "dear", "sideboard", 1);
  auto swap = [&](const std::string& board, const std::string& from, const std::string& to) {
    return db.call("set_deck_card_printing", R"({"deckId":)" + sid + R"(,"category":")" + board +
                                                 R"(","fromScryfallId":")" + from + R"(","toScryfallId":")" + to +
                                                 R"("})");
  };
  ASSERT_TRUE(swap("mainboard", "dear", "cheap").ok);
  // The moved row folds its two copies into the existing cheap row, which keeps its own category
  // and tags.
  EXPECT_EQ(db.rows(deck), "mainboard:cheap:3[Theirs]{b} sideboard:cheap:1 sideboard:dear:1");
  ASSERT_TRUE(swap("sideboard", "dear", "dearest").ok);
  // An absent source printing and a swap to the same printing both succeed without changing rows.
  ASSERT_TRUE(swap("sideboard", "gone", "cheap").ok);
  ASSERT_TRUE(swap("sideboard", "cheap", "cheap").ok);
  EXPECT_EQ(db.rows(deck), "mainboard:cheap:3[Theirs]{b} sideboard:cheap:1 sideboard:dearest:1");
  EXPECT_NE(db.text("SELECT updated_at FROM decks WHERE id = " + sid), "2024-01-01T00:00:00+00:00");

  // A failed refresh (unknown deck) is reported and undoes the swap.
  const int64_t rows_before = db.count("SELECT COUNT(*) FROM deck_cards");
  EXPECT_EQ(db.call("set_deck_card_printing",
                    R"({"deckId":999,"category":"mainboard","fromScryfallId":"a","toScryfallId":"b"})")
                .error(),
            "database error: Query returned no rows");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM deck_cards"), rows_before);
}

// A count that does not read as an integer stops the swap of its rows:
// taking it for 0 would lose copies in the merge.
TEST_F(Printings, AnUnreadableCountStopsTheSwap) {
  db.deck_row(deck, "dear", "sideboard", 1);
  db.deck_row(deck, "cheap", "sideboard", 2);
  for (const char* bad : {"dear", "cheap"}) {
    // Quantities are reset before each pass, so only the row named by bad holds 'two'.
    db.exec("UPDATE deck_cards SET quantity = 1");
    db.exec(std::string("UPDATE deck_cards SET quantity = 'two' WHERE scryfall_id = '") + bad + "'");
    const std::string rows = db.rows(deck);
    const Reply r = db.call("set_deck_card_printing", R"({"deckId":)" + sid +
                                                          R"(,"category":"sideboard","fromScryfallId":"dear","toScryfallId":"cheap"})");
    EXPECT_EQ(r.error().rfind("database error: ", 0), 0u) << bad;
    EXPECT_EQ(db.rows(deck), rows) << bad;
  }
}

}  // namespace
}  // namespace cv::decks
