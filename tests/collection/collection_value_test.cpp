/*
 * Checks the value figures the collection commands compute. These are the estimated value under
 * condition, finish and currency rules, the counts and spend of collection_summary, and the profit
 * and loss of collection_pnl with its rounding helper. It also covers the deck shortfall of
 * missing_cards and owned_oracle_quantities. Each test builds its own CollectionDb and either
 * gives every row a printing of its own through fill or uses the seeded catalogue. It then sets
 * the currency setting and compares the command's JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "collection/collection_fixture.h"
#include "services/collection/records.h"

namespace {

using cv::test::CollectionDb;
using cv::test::Prices;

// One collection row of a test: a printing with its own prices.
struct Row {
  // Members left out of the prices are absent, not zero. A copy with only a foil price is worth
  // nothing when plain.
  Prices prices = {};
  int64_t quantity = 1;
  std::string condition = "NM";
  bool foil = false;
  // This is the price paid per copy. Leaving it empty makes the row's copies untracked for profit
  // and loss.
  std::optional<double> paid = std::nullopt;
};

// A collection of the given rows, each its own card and printing.
void fill(CollectionDb& db, const std::vector<Row>& rows) {
  // Ids p0, p1 and so on give each row its own printing and its own card, named "Card p0" and so
  // on.
  int n = 0;
  for (const Row& r : rows) {
    const std::string id = "p" + std::to_string(n++);
    db.priced(id, "Card " + id, r.prices);
    db.owned(id, r.quantity, r.condition, r.foil, r.paid);
  }
}

TEST(collection_value, SummaryValuesEachCopyByFinishConditionAndCurrency) {
  struct Case {
    const char* what;
    const char* currency;
    std::vector<Row> rows;
    double value;
  };
  // The cases pin the condition factors: MP is 0.7 (14 from two copies at 10), LP is 0.85, and HP
  // plus DMG total 9 from two at 10. A lower-case "lp" counts as NM. A foil copy without a foil
  // price falls back to the plain price, and eur and tix ignore usd prices.
  const Case cases[] = {
      {"two MP copies at 10", "usd", {{.prices = {.usd = 10.0}, .quantity = 2, .condition = "MP"}}, 14.0},
      {"LP copy at 10", "usd", {{.prices = {.usd = 10.0}, .condition = "LP"}}, 8.5},
      {"HP and DMG", "usd", {{.prices = {.usd = 10.0}, .condition = "HP"}, {.prices = {.usd = 10.0}, .condition = "DMG"}}, 9.0},
      {"unknown condition counts in full", "usd", {{.prices = {.usd = 10.0}, .condition = "lp"}}, 10.0},
      {"foil copy at its foil price", "usd", {{.prices = {.usd = 1.0, .usd_foil = 4.0}, .foil = true}}, 4.0},
      {"foil copy with only a plain price", "usd", {{.prices = {.usd = 3.0}, .foil = true}}, 3.0},
      {"plain copy with only a foil price", "usd", {{.prices = {.usd_foil = 3.0}}}, 0.0},
      {"no price at all", "usd", {{.prices = {}, .quantity = 5}}, 0.0},
      {"euros", "eur", {{.prices = {.usd = 9.0, .eur = 2.0, .eur_foil = 3.0}}, {.prices = {.eur = 2.0, .eur_foil = 3.0}, .foil = true}}, 5.0},
      {"tickets price foil and plain alike", "tix", {{.prices = {.usd = 9.0, .usd_foil = 20.0, .tix = 0.5}, .foil = true}, {.prices = {.tix = 0.5}}}, 1.0},
  };
  // A fresh database per case keeps rows and the currency setting from leaking between cases.
  for (const Case& c : cases) {
    CollectionDb db;
    fill(db, c.rows);
    db.call("set_setting", std::string(R"({"key":"currency","value":")") + c.currency + "\"}");
    auto s = db.call("collection_summary").value();
    // The member keeps its _usd name whatever currency was used to price it.
    EXPECT_DOUBLE_EQ(s["estimated_value_usd"].get<double>(), c.value) << c.what;
  }
}

TEST(collection_value, SummaryCountsPrintingsCopiesAndSpendOfTheActiveGame) {
  CollectionDb db;
  // Before seeding there are no rows, and every figure is zero, written as integers.
  EXPECT_EQ(db.call("collection_summary").json,
            R"({"unique_cards":0,"total_cards":0,"estimated_value_usd":0,"total_spent_usd":0})");
  db.seed();
  db.owned("bolt-m10", 2, "NM", false, 1.25);
  db.owned("bolt-m10", 1, "LP");
  db.owned("sol-c21", 3, "NM", false, 2.0);
  db.owned("pika-1", 7, "NM", false, 100.0);  // another game
  auto s = db.call("collection_summary").value();
  EXPECT_EQ(s["unique_cards"], 2);
  // Two printings of the active game give unique_cards 2, and 2 + 1 + 3 gives 6 copies.
  EXPECT_EQ(s["total_cards"], 6);
  // Two NM bolt-m10 copies at 2.0 plus one LP copy at 0.85 of 2.0, plus three sol-c21 copies at
  // 3.0.
  EXPECT_DOUBLE_EQ(s["estimated_value_usd"].get<double>(), 2 * 2.0 + 2.0 * 0.85 + 3 * 3.0);
  // Spend is the price paid times the quantity: 2 × 1.25 + 3 × 2.0 = 8.5. The LP row has no price,
  // and the other game's row adds nothing.
  EXPECT_DOUBLE_EQ(s["total_spent_usd"].get<double>(), 8.5);

  // Switching the currency reprices the same rows.
  ASSERT_TRUE(db.call("set_setting", R"({"key":"currency","value":"eur"})").ok);
  s = db.call("collection_summary").value();
  EXPECT_DOUBLE_EQ(s["estimated_value_usd"].get<double>(), 2 * 1.5 + 1.5 * 0.85 + 3 * 2.5);
  EXPECT_DOUBLE_EQ(s["total_spent_usd"].get<double>(), 8.5);  // as entered, whatever the currency
}

TEST(collection_value, ProfitAndLossOfTheTrackedCopies) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    std::string expected;
  };
  // In the mixed case only tracked copies enter market value: 2 × 2.0 = 4 against cost 3, so ROI
  // is 33.3. In the rounding case, cost 3 × 0.333 = 0.999 and market 0.125 + 3 = 3.125. These give
  // 1, 3.13 and 2.13, and the ROI 2.126 / 0.999 gives 212.8. Rounding therefore applies to the
  // final figures, not the inputs.
  const Case cases[] = {
      {"empty", {}, R"({"cost_basis":0,"market_value":0,"unrealized":0,"roi_percent":0,"tracked_cards":0,"untracked_cards":0})"},
      {"tracked and untracked",
       {{.prices = {.usd = 2.0}, .quantity = 2, .paid = 1.5}, {.prices = {.usd = 50.0}, .quantity = 3}},
       R"({"cost_basis":3,"market_value":4,"unrealized":1,"roi_percent":33.3,"tracked_cards":2,"untracked_cards":3})"},
      {"two bought at 1.00 now 1.50",
       {{.prices = {.usd = 1.5}, .quantity = 2, .paid = 1.0}},
       R"({"cost_basis":2,"market_value":3,"unrealized":1,"roi_percent":50,"tracked_cards":2,"untracked_cards":0})"},
      {"free cards have no return",
       {{.prices = {.usd = 4.0}, .quantity = 2, .paid = 0.0}},
       R"({"cost_basis":0,"market_value":8,"unrealized":8,"roi_percent":0,"tracked_cards":2,"untracked_cards":0})"},
      {"a loss, condition and foil apply",
       {{.prices = {.usd = 1.0, .usd_foil = 3.0}, .quantity = 1, .condition = "MP", .foil = true, .paid = 3.0}},
       R"({"cost_basis":3,"market_value":2.1,"unrealized":-0.9,"roi_percent":-30,"tracked_cards":1,"untracked_cards":0})"},
      {"cents round half away from zero",
       {{.prices = {.usd = 0.125}, .quantity = 1, .paid = 0.0}, {.prices = {.usd = 1.0}, .quantity = 3, .paid = 0.333}},
       R"({"cost_basis":1,"market_value":3.13,"unrealized":2.13,"roi_percent":212.8,"tracked_cards":4,"untracked_cards":0})"},
  };
  for (const Case& c : cases) {
    CollectionDb db;
    fill(db, c.rows);
    // The whole JSON text is compared, so number formatting such as 3 rather than 3.0 is part of
    // what is checked.
    EXPECT_EQ(db.call("collection_pnl").json, c.expected) << c.what;
  }
}

TEST(collection_value, PnlRoundingFromUnroundedTotals) {
  using cv::collection::pnl_from_totals;
  // The arguments are cost basis, market value, tracked and untracked copies. A third of 100 gives
  // 33.3 at one decimal.
  auto p = pnl_from_totals(3.0, 4.0, 2, 3);
  EXPECT_DOUBLE_EQ(p.roi_percent, 33.3);
  // 3.125 is exact in binary, so its cents are a true half either way.
  p = pnl_from_totals(3.125, 0.0, 1, 0);
  EXPECT_DOUBLE_EQ(p.cost_basis, 3.13);
  EXPECT_DOUBLE_EQ(p.unrealized, -3.13);
  EXPECT_DOUBLE_EQ(p.roi_percent, -100);
  // A negative cost basis yields an ROI of 0 instead of a negative division, and a NaN cost basis
  // does the same below.
  p = pnl_from_totals(-1.0, 5.0, 1, 0);
  EXPECT_EQ(p.roi_percent, 0);
  p = pnl_from_totals(std::numeric_limits<double>::quiet_NaN(), 5.0, 1, 0);
  EXPECT_EQ(p.roi_percent, 0);
}

TEST(collection_value, MissingCardsSumsEveryDeckOfTheActiveGame) {
  CollectionDb db;
  db.seed();
  db.card("o-zap", "Zap");
  db.printing("zap-1", "o-zap", "Zap");
  db.card("o-arc", "Arcane Signet");
  db.printing("arc-1", "o-arc", "Arcane Signet");
  // Decks 1 and 2 belong to the active game. Deck 3 is only counted once the active game is
  // switched.
  db.exec("INSERT INTO decks (id, name, game, created_at, updated_at) VALUES "
          "(1, 'A', 'mtg', 'x', 'x'), (2, 'B', 'mtg', 'x', 'x'), (3, 'P', 'pokemon', 'x', 'x')");
  db.exec("INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity) VALUES "
          "(1, 'bolt-m10', 'mainboard', 4), (2, 'bolt-2x2', 'commander', 1), "  // needs 5 over two printings
          "(1, 'sol-c21', 'sideboard', 4), "                                     // sideboards never count
          "(1, 'zap-1', 'mainboard', 2), (2, 'arc-1', 'mainboard', 2), "        // equal shortfalls: by name
          "(1, 'opt-xln', 'mainboard', 1), "                                    // owned enough
          "(3, 'pika-1', 'mainboard', 4)");                                     // another game
  // Owned copies are summed over every printing of the card, whatever the condition or finish.
  // Bolt has 2 + 1 = 3 owned against 4 + 1 = 5 needed.
  db.owned("bolt-m10", 2);
  db.owned("bolt-2x2", 1, "HP", true);
  db.owned("opt-xln", 1);
  db.owned("sol-c21", 1);
  // Opt is owned in full and the sideboard Sol Ring never counts, so three rows remain, each
  // missing 2 and ordered by name.
  EXPECT_EQ(db.call("missing_cards").json,
            R"([{"name":"Arcane Signet","needed":2,"owned":0,"missing":2},)"
            R"({"name":"Lightning Bolt","needed":5,"owned":3,"missing":2},)"
            R"({"name":"Zap","needed":2,"owned":0,"missing":2}])");

  ASSERT_TRUE(db.call("set_active_game", R"({"game":"pokemon"})").ok);
  // After the switch only the other game's deck counts.
  EXPECT_EQ(db.call("missing_cards").json, R"([{"name":"Pikachu","needed":4,"owned":0,"missing":4}])");
}

TEST(collection_value, OwnedQuantitiesCoverEveryGameAndPrinting) {
  CollectionDb db;
  db.seed();
  // With no rows, the result is an empty JSON object.
  EXPECT_EQ(db.call("owned_oracle_quantities").json, "{}");
  db.owned("bolt-m10", 2);
  db.owned("bolt-2x2", 3, "LP", true);
  db.owned("pika-1", 1);
  auto owned = db.call("owned_oracle_quantities").value();
  // Both Bolt printings are summed under one key, 2 + 3 = 5, and the other game's row appears even
  // though that game is not active.
  EXPECT_EQ(owned, cv::json::Value::parse(R"({"o-bolt":5,"pokemon:pika-1":1})"));
}

}  // namespace
