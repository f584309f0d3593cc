/*
 * Tests the commands that read and edit a deck's rows: get_deck, increment_deck_card,
 * set_deck_card, move_deck_card, replace_deck_cards, the category and tag setters, and the tag and
 * category lists. The fixture seeds Angel, a priced Lightning Bolt and Island, plus the deck Burn.
 * call() wraps its arguments with that deck's id, and stamp() and identity() read back updated_at
 * and color_identity, so tests can tell which edits refresh the deck. Row state is compared
 * through db.rows(deck), a string of board:id:count entries with [custom category] and {tags} when
 * they are set.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "services/pricing/price_fallback.h"

#include "decks/deck_fixture.h"

namespace cv::test {
namespace {

// ordered_json keeps keys in parse order, so this list checks the reply's key order, not only
// which keys it has.
std::vector<std::string> keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

class DeckCards : public ::testing::Test {
 protected:
  DeckCards() {
    db.simple("angel", "Angel", {.type = "Creature — Angel", .cost = "{1}{W}{W}", .cmc = 3, .identity = R"(["W"])"});
    db.simple("bolt", "Lightning Bolt", {.type = "Instant", .cost = "{R}", .cmc = 1, .identity = R"(["R"])"},
              {.set = "m10", .number = "146"});
    db.simple("island", "Island", {.type = "Basic Land — Island"});
    db.price("bolt", {.usd = 2.0, .usd_foil = 5.0, .eur = 1.5, .eur_foil = 4.0, .tix = 0.25});
    deck = db.deck("Burn", "modern");
    sid = std::to_string(deck);
  }

  Reply call(const std::string& name, const std::string& rest) {
    // An empty rest yields just {"deckId":N}; otherwise rest is spliced in after a comma and must
    // be JSON members.
    return db.call(name, R"({"deckId":)" + sid + (rest.empty() ? "" : "," + rest) + "}");
  }
  // value_or("") makes a missing deck read as an empty string.
  std::string stamp() { return db.text("SELECT updated_at FROM decks WHERE id = " + sid).value_or(""); }
  std::string identity() { return db.text("SELECT color_identity FROM decks WHERE id = " + sid).value_or(""); }

  DeckDb db;
  int64_t deck = 0;
  std::string sid;
};

TEST_F(DeckCards, GetDeckAnswersTheDeckItsRowsAndStatsInOrder) {
  // The tag string mixes case, blanks and a repeat. Below it comes back as cheap, Red: trimmed,
  // with case-insensitive repeats dropped in favour of the first spelling, and sorted without
  // regard to case.
  db.deck_row(deck, "bolt", "sideboard", 2, "Burn", "Red, cheap ,red");
  db.deck_row(deck, "island", "mainboard", 20);
  db.deck_row(deck, "angel", "commander", 1);
  db.deck_row(deck, "bolt", "extra", 1);
  const Reply r = call("get_deck", "");
  ASSERT_TRUE(r.ok) << r.json;
  const auto detail = nlohmann::ordered_json::parse(r.json);
  EXPECT_EQ(keys(detail), (std::vector<std::string>{"deck", "entries", "stats"}));
  EXPECT_EQ(keys(detail["deck"]), (std::vector<std::string>{"id", "name", "format", "description", "color_identity",
                                                             "game", "cover_image", "created_at", "updated_at"}));
  // The stored column reads "[]" here, while the stats below derive R and W from the rows.
  EXPECT_EQ(detail["deck"]["color_identity"], "[]");
  EXPECT_TRUE(detail["deck"]["cover_image"].is_null());
  const auto& entries = detail["entries"];
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(keys(entries[0]),
            (std::vector<std::string>{"id", "category", "quantity", "custom_category", "tags", "card"}));
  std::vector<std::string> boards;
  for (const auto& e : entries) boards.push_back(e["category"]);
  // Boards come back in name order: commander, extra, mainboard, sideboard.
  EXPECT_EQ(boards, (std::vector<std::string>{"commander", "extra", "mainboard", "sideboard"}));
  EXPECT_EQ(entries[3]["tags"], nlohmann::ordered_json::parse(R"(["cheap","Red"])"));
  EXPECT_EQ(entries[3]["custom_category"], "Burn");
  EXPECT_EQ(entries[0]["tags"], nlohmann::ordered_json::array());
  EXPECT_EQ(entries[3]["card"]["usd"], 2.0);
  // 2 + 20 + 1 + 1 = 24, so sideboard and extra copies count in the stats total.
  EXPECT_EQ(detail["stats"]["total_cards"], 24);
  EXPECT_EQ(detail["stats"]["color_identity"], nlohmann::ordered_json::parse(R"(["R","W"])"));
  EXPECT_TRUE(detail["stats"]["legality"]["rule_source"].is_null());

  // Setting last_sync_at makes it the legality rule_source. Setting currency to tix puts Bolt's
  // 0.25 tix price into both usd and usd_foil.
  db.exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('last_sync_at', '2026-03-07T10:00:00+00:00')");
  db.exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('currency', 'tix')");
  const auto again = call("get_deck", "").value();
  EXPECT_EQ(again["stats"]["legality"]["rule_source"], "2026-03-07T10:00:00+00:00");
  EXPECT_EQ(again["entries"][3]["card"]["usd"], 0.25);
  EXPECT_EQ(again["entries"][3]["card"]["usd_foil"], 0.25);

  EXPECT_EQ(db.call("get_deck", R"({"deckId":42})").error(), "not found: deck 42");
}

TEST_F(DeckCards, RowsCarryTheEffectivePricesOfEveryCurrency) {
  db.printing_of("bolt-b", "o-bolt", "Lightning Bolt", {.set = "2x2", .number = "117"});
  db.price("angel", {.usd = 0.5, .eur_foil = 9.0});
  {
    // The rebuild runs after bolt-b, which has no price row, and Angel's prices are added. The
    // block scope releases the lock before get_deck runs.
    auto conn = db.lock();
    pricing::rebuild_oracle_price_fallback(*conn);
  }
  for (const char* id : {"bolt", "bolt-b", "angel", "island"}) db.deck_row(deck, id, "mainboard", 1);
  for (const char* currency : {"usd", "eur", "tix"}) {
    db.exec(std::string("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('currency', '") + currency + "')");
    // Gives the plain and foil price columns for the chosen currency, qualified by the alias pr
    // used in the query below.
    const auto pc = pricing::price_columns(currency, "pr");
    // Held here: a loop over a member of a temporary would read freed memory.
    const json::Value opened = call("get_deck", "").value();
    ASSERT_EQ(opened["entries"].size(), 4u);
    for (const auto& entry : opened["entries"]) {
      const std::string id = entry["card"]["scryfall_id"];
      auto conn = db.lock();
      auto st = conn->prepare("SELECT " + std::string(pc.plain) + ", " + std::string(pc.foil) +
                              ", pr.eur FROM effective_prices pr WHERE pr.scryfall_id = ?1");
      st.bind(1, id);
      ASSERT_TRUE(st.step());
      // Columns 0 and 1 follow the currency, while column 2 is always pr.eur, so the eur field is
      // checked against eur for every currency.
      for (int col = 0; col < 3; ++col) {
        const auto& got = entry["card"][std::array{"usd", "usd_foil", "eur"}[col]];
        // A null price must come back as JSON null, never as 0.
        if (st.is_null(col)) {
          EXPECT_TRUE(got.is_null()) << currency << " " << id << " " << col;
        } else {
          EXPECT_EQ(got, st.get_double(col)) << currency << " " << id << " " << col;
        }
      }
    }
  }
}

// One increment: the stored count (or no row at all), the delta sent, the count the command
// answers, and the rows left afterwards.
struct IncrementCase {
  std::optional<int64_t> current;  // none: no row
  int64_t delta;
  int64_t answer;
  std::string rows_after;
};

TEST_F(DeckCards, IncrementAddsSaturatesAndRemovesBelowOne) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Results are clamped. 999999 + 5 and kMax - 1 + 5 both stop at 1000000 without overflowing, and
  // adding kMin to 1 gives 0. Any result below 1 deletes the row and answers 0, and a zero delta
  // on no row writes nothing.
  const std::vector<IncrementCase> cases{
      {std::nullopt, 1, 1, "mainboard:bolt:1"},
      {1, -1, 0, ""},
      {2, -5, 0, ""},
      {std::nullopt, 0, 0, ""},
      {0, 2, 2, "mainboard:bolt:2"},
      {3, 2, 5, "mainboard:bolt:5"},
      // Held at the most one row holds, from a count an older build stored too.
      {999'999, 5, 1'000'000, "mainboard:bolt:1000000"},
      {kMax - 1, 5, 1'000'000, "mainboard:bolt:1000000"},
      {1, kMin, 0, ""},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty table, so rows left by the previous case cannot add up.
    db.exec("DELETE FROM deck_cards");
    if (c.current) db.deck_row(deck, "bolt", "mainboard", *c.current);
    const Reply r = call("increment_deck_card", R"("scryfallId":"bolt","category":"mainboard","delta":)" +
                                                    std::to_string(c.delta));
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.value().get<int64_t>(), c.answer) << c.current.value_or(-1) << " " << c.delta;
    EXPECT_EQ(db.rows(deck), c.rows_after) << c.current.value_or(-1) << " " << c.delta;
  }
}

TEST_F(DeckCards, IncrementRefusesACountItCannotRead) {
  db.deck_row(deck, "bolt", "mainboard", 1);
  // Stores text in place of the count. The increment must fail with a database error and leave the
  // one row in place, rather than treat the count as zero.
  db.exec("UPDATE deck_cards SET quantity = 'many'");
  const Reply r = call("increment_deck_card", R"("scryfallId":"bolt","category":"mainboard","delta":1)");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error().rfind("database error: ", 0), 0u) << r.error();
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM deck_cards"), 1);
}

// Increments refresh color_identity and updated_at, while category and tag edits leave updated_at
// as it was. Replacing with an empty list clears the rows and resets identity to "[]".
TEST_F(DeckCards, EditsRefreshIdentityAndStampButNotCategoriesOrTags) {
  const std::string before = stamp();
  ASSERT_TRUE(call("increment_deck_card", R"("scryfallId":"angel","category":"mainboard","delta":2)").ok);
  EXPECT_EQ(identity(), R"(["W"])");
  const std::string after = stamp();
  EXPECT_NE(after, before);
  ASSERT_TRUE(call("set_deck_card_category", R"("scryfallId":"angel","category":"mainboard","customCategory":"x")").ok);
  ASSERT_TRUE(call("set_deck_card_tags", R"("scryfallId":"angel","category":"mainboard","tags":["a"])").ok);
  EXPECT_EQ(stamp(), after);
  ASSERT_TRUE(call("replace_deck_cards", R"("cards":[])").ok);
  EXPECT_EQ(identity(), "[]");
  EXPECT_EQ(db.rows(deck), "");
}

TEST_F(DeckCards, AFailedRefreshLeavesTheRowsAsTheyWere) {
  // A quantity of 0 on a missing deck still fails, with the database's no-rows message.
  const Reply r = db.call("set_deck_card", R"({"entry":{"deck_id":999,"scryfall_id":"bolt","category":"mainboard","quantity":0}})");
  EXPECT_EQ(r.error(), "database error: Query returned no rows");
  db.deck_row(deck, "bolt", "mainboard", 3);
  // With updates of decks made to fail, the increment's row change is undone with it, so the count
  // stays 3.
  db.fault("UPDATE", "decks", "1");
  EXPECT_FALSE(call("increment_deck_card", R"("scryfallId":"bolt","category":"mainboard","delta":1)").ok);
  EXPECT_EQ(db.rows(deck), "mainboard:bolt:3");
}

// set_deck_card writes the count to every row of one deck, card and board: two mainboard rows both
// become 3, and a count below 1 deletes them all. A set on no row answers JSON null, and an
// unknown card id fails.
TEST_F(DeckCards, SetDeckCardActsOnEveryRowOfItsTriple) {
  auto set = [&](const std::string& board, int64_t quantity) {
    return db.call("set_deck_card", R"({"entry":{"deck_id":)" + sid + R"(,"scryfall_id":"bolt","category":")" + board +
                                        R"(","quantity":)" + std::to_string(quantity) + "}}");
  };
  ASSERT_TRUE(set("mainboard", 4).ok);
  EXPECT_EQ(db.rows(deck), "mainboard:bolt:4");
  db.deck_row(deck, "bolt", "mainboard", 1);
  ASSERT_TRUE(set("mainboard", 3).ok);
  EXPECT_EQ(db.rows(deck), "mainboard:bolt:3 mainboard:bolt:3");
  ASSERT_TRUE(set("mainboard", -1).ok);
  EXPECT_EQ(db.rows(deck), "");
  EXPECT_EQ(set("mainboard", 2).json, "null");
  EXPECT_FALSE(db.call("set_deck_card", R"({"entry":{"deck_id":)" + sid +
                                            R"(,"scryfall_id":"nope","category":"mainboard","quantity":1}})")
                   .ok);
}

// rows holds (board, count, custom category, tags) for each stored Bolt row.
struct MoveCase {
  std::string name;
  std::vector<std::tuple<std::string, int64_t, std::optional<std::string>, std::optional<std::string>>> rows;
  std::string from;
  std::string to;
  std::string after;
};

// A move adds every source row's count into the target, which keeps its own labels; with no
// target, the row is relabelled and keeps its labels. Boards differing only in case still move. An
// absent source, or a move to the same board, changes nothing, and four rows collapse into one of
// 1 + 2 + 3 + 4 = 10.
TEST_F(DeckCards, MovesCarryTheWholeCountAndMergeIntoTheTarget) {
  const std::vector<MoveCase> cases{
      {"merge", {{"sideboard", 2, "Side", "a"}, {"mainboard", 3, "Main", "b"}}, "sideboard", "mainboard",
       "mainboard:bolt:5[Main]{b}"},
      {"relabel", {{"sideboard", 2, "Side", "a"}}, "sideboard", "mainboard", "mainboard:bolt:2[Side]{a}"},
      {"case_differs", {{"Sideboard", 2, std::nullopt, std::nullopt}}, "Sideboard", "sideboard", "sideboard:bolt:2"},
      {"same_board", {{"sideboard", 2, std::nullopt, std::nullopt}}, "sideboard", "sideboard", "sideboard:bolt:2"},
      {"no_source", {{"mainboard", 1, std::nullopt, std::nullopt}}, "sideboard", "mainboard", "mainboard:bolt:1"},
      {"repeated_rows",
       {{"sideboard", 1, std::nullopt, std::nullopt},
        {"sideboard", 2, std::nullopt, std::nullopt},
        {"mainboard", 3, std::nullopt, std::nullopt},
        {"mainboard", 4, std::nullopt, std::nullopt}},
       "sideboard", "mainboard", "mainboard:bolt:10"},
  };
  for (const auto& c : cases) {
    db.exec("DELETE FROM deck_cards");
    for (const auto& [board, qty, custom, tags] : c.rows) db.deck_row(deck, "bolt", board, qty, custom, tags);
    // Resetting the stamp to 'then' shows that each move, even one that changes nothing, refreshes
    // updated_at.
    db.exec("UPDATE decks SET updated_at = 'then' WHERE id = " + sid);
    const Reply r = call("move_deck_card", R"("scryfallId":"bolt","fromCategory":")" + c.from + R"(","toCategory":")" +
                                               c.to + R"(")");
    ASSERT_TRUE(r.ok) << c.name << r.json;
    EXPECT_EQ(db.rows(deck), c.after) << c.name;
    EXPECT_NE(stamp(), "then") << c.name;
  }
}

TEST_F(DeckCards, ReplaceWritesTheListWithCategoriesAndTagsOrNothing) {
  db.deck_row(deck, "island", "mainboard", 20);
  // The list mixes the object form and the three-element array form. The zero-count Island is
  // dropped, the unknown key colour is ignored, the repeated Bolt stays a row of its own, and the
  // old twenty Islands are gone.
  const Reply r = call("replace_deck_cards",
                       R"("cards":[{"scryfall_id":"bolt","category":"mainboard","quantity":4,)"
                       R"("custom_category":" Burn ","tags":["Red"," cheap","red"]},)"
                       R"(["angel","sideboard",1],{"scryfall_id":"island","category":"mainboard","quantity":0},)"
                       R"({"scryfall_id":"bolt","category":"mainboard","quantity":1,"colour":"x"}])");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(db.rows(deck), "mainboard:bolt:4[Burn]{cheap, Red} sideboard:angel:1 mainboard:bolt:1");
  EXPECT_EQ(identity(), R"(["R","W"])");

  // The third card is unknown, so the whole replacement fails on the foreign key and the earlier
  // list stays as it was.
  const Reply bad = call("replace_deck_cards", R"("cards":[["bolt","mainboard",1],["angel","mainboard",1],)"
                                               R"(["missing","mainboard",1]])");
  EXPECT_EQ(bad.error(), "database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(db.rows(deck), "mainboard:bolt:4[Burn]{cheap, Red} sideboard:angel:1 mainboard:bolt:1");

  // An item that is neither an object nor a three-element array is refused, with a message naming
  // the argument and the command.
  EXPECT_EQ(call("replace_deck_cards", R"("cards":[5])").error(),
            "invalid args `cards` for command `replace_deck_cards`: invalid type: integer `5`, expected struct "
            "DeckCardInput");
  EXPECT_EQ(call("replace_deck_cards", R"("cards":[["bolt","mainboard"]])").error(),
            "invalid args `cards` for command `replace_deck_cards`: invalid length 2, expected struct DeckCardInput "
            "with 3 elements");
}

TEST_F(DeckCards, CategoriesAndTagsAreTrimmedAndNormalised) {
  db.deck_row(deck, "bolt", "mainboard", 1);
  const std::string row = R"("scryfallId":"bolt","category":"mainboard",)";
  // Tags are trimmed and split at commas, with empty ones dropped. Case-insensitive repeats are
  // kept once in their first spelling and sorted ignoring case, and an empty or blank list clears
  // them.
  const std::vector<std::pair<std::string, std::string>> tag_cases{
      {R"([" Ramp ","","draw,removal","ramp"])", "mainboard:bolt:1{draw, Ramp, removal}"},
      {"[]", "mainboard:bolt:1"},
      {R"([" , "])", "mainboard:bolt:1"},
  };
  for (const auto& [tags, expected] : tag_cases) {
    ASSERT_TRUE(call("set_deck_card_tags", row + R"("tags":)" + tags).ok);
    EXPECT_EQ(db.rows(deck), expected) << tags;
  }
  // Custom categories are trimmed, and a blank or null one clears the category.
  const std::vector<std::pair<std::string, std::string>> category_cases{
      {R"("customCategory":" Ramp ")", "mainboard:bolt:1[Ramp]"},
      {R"("customCategory":"   ")", "mainboard:bolt:1"},
      {R"("customCategory":"x")", "mainboard:bolt:1[x]"},
      {R"("customCategory":null)", "mainboard:bolt:1"},
  };
  for (const auto& [arg, expected] : category_cases) {
    ASSERT_TRUE(call("set_deck_card_category", row + arg).ok);
    EXPECT_EQ(db.rows(deck), expected) << arg;
  }
}

TEST_F(DeckCards, RowsComeByBoardThenNameWithTiesInStoredOrder) {
  // Stored in an order whose sort has a fixed point and cycles of several
  // lengths; rows of one card on one board keep their stored order.
  const int64_t island1 = db.deck_row(deck, "island", "mainboard", 1);
  const int64_t angel_side = db.deck_row(deck, "angel", "sideboard", 1);
  const int64_t bolt_main = db.deck_row(deck, "bolt", "mainboard", 1);
  const int64_t angel1 = db.deck_row(deck, "angel", "mainboard", 1);
  const int64_t island2 = db.deck_row(deck, "island", "mainboard", 2);
  const int64_t bolt_commander = db.deck_row(deck, "bolt", "commander", 1);
  const int64_t angel2 = db.deck_row(deck, "angel", "mainboard", 2);
  const Reply r = call("get_deck", "");
  ASSERT_TRUE(r.ok) << r.json;
  const auto detail = nlohmann::json::parse(r.json);
  std::vector<int64_t> ids;
  for (const auto& e : detail["entries"]) ids.push_back(e["id"]);
  // Rows are ordered by board, then by card name: Angel, Island, Lightning Bolt. The two Angel
  // rows and the two Island rows keep the order they were added.
  EXPECT_EQ(ids, (std::vector<int64_t>{bolt_commander, angel1, angel2, island1, island2, bolt_main, angel_side}));
}

TEST_F(DeckCards, TagAndCategoryListsAreDistinctAndOrdered) {
  db.deck_row(deck, "bolt", "mainboard", 1, "Ramp", "Ramp, draw");
  db.deck_row(deck, "angel", "mainboard", 1, "draw", "ramp, Zeta, alpha");
  db.deck_row(deck, "island", "mainboard", 1, "", "");
  db.deck_row(deck, "bolt", "sideboard", 1, std::nullopt, " , ");
  // Ramp, draw, ramp, Zeta and alpha merge into four distinct tags sorted ignoring case. Blank
  // tags and categories are left out, and a missing deck gives an empty list.
  EXPECT_EQ(call("list_deck_tags", "").json, R"(["alpha","draw","Ramp","Zeta"])");
  EXPECT_EQ(call("list_deck_categories", "").json, R"(["Ramp","draw"])");
  EXPECT_EQ(db.call("list_deck_tags", R"({"deckId":999})").json, "[]");
}

}  // namespace
}  // namespace cv::test
