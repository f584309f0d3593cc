/*
 * Drives the wishlist commands through a seeded CollectionDb. It checks how items are added with
 * defaults, listed in order within the active game, flagged and counted against target prices,
 * priced in the chosen currency, summed into a cost summary, given or cleared targets, removed,
 * and moved into the collection. Each test starts from db.seed(). The wished and priced helpers
 * add rows, and currency switches the setting that the prices follow.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/app_error.h"
#include "collection/collection_fixture.h"
#include "services/wishlist/wishlist.h"

namespace {

using cv::test::CollectionDb;
using cv::test::Prices;

class wishlist_commands : public ::testing::Test {
 protected:
  void SetUp() override { db.seed(); }
  // The ASSERT here only returns from this helper, so a failed setting does not stop the calling
  // test.
  void currency(const std::string& c) {
    ASSERT_TRUE(db.call("set_setting", R"({"key":"currency","value":")" + c + "\"}").ok);
  }
  CollectionDb db;
};

TEST_F(wishlist_commands, AddClampsTheQuantityAndFillsDefaults) {
  struct Case {
    const char* quantity;
    int64_t stored;
  };
  // A zero, negative or null quantity is stored as 1. Foil and priority default to 0, and notes
  // and target to null.
  for (Case c : {Case{"0", 1}, Case{"-4", 1}, Case{"null", 1}, Case{"3", 3}}) {
    auto r = db.call("add_wishlist_item", std::string(R"({"item":{"scryfall_id":"sol-c21","quantity":)") +
                                              c.quantity + "}}");
    ASSERT_TRUE(r.ok) << r.json;
    // The command answers with the new row id as bare JSON, which is spliced into the query.
    const std::string id = r.json;
    EXPECT_EQ(db.text("SELECT quantity || '/' || foil || '/' || priority || '/' || COALESCE(notes, 'null') || '/' || "
                      "COALESCE(target_price, 'null') FROM wishlist_items WHERE id = " + id),
              std::to_string(c.stored) + "/0/0/null/null")
        << c.quantity;
  }
  // An item may also be given as a positional array of exactly five: scryfall_id, quantity, foil,
  // priority and notes. Its null quantity still becomes 1.
  auto r = db.call("add_wishlist_item", R"({"item":["opt-xln",null,true,-2,"soon"]})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(db.text("SELECT quantity || '/' || foil || '/' || priority || '/' || notes FROM wishlist_items WHERE id = " +
                    r.json),
            "1/1/-2/soon");
  EXPECT_EQ(db.call("add_wishlist_item", R"({"item":["opt-xln",null,true,-2]})").error(),
            "invalid args `item` for command `add_wishlist_item`: invalid length 4, expected struct NewWishlistItem "
            "with 5 elements");
  // An unknown printing is refused by the foreign key rather than by a lookup of its own.
  EXPECT_EQ(db.call("add_wishlist_item", R"({"item":{"scryfall_id":"nope"}})").error(),
            "database error: FOREIGN KEY constraint failed");
}

TEST_F(wishlist_commands, ListOrdersByPriorityThenNameWithinTheActiveGame) {
  db.wished("sol-c21", 1, false, 0);
  db.wished("opt-xln", 1, false, 5);
  db.wished("bolt-m10", 1, false, 0);
  db.wished("pika-1", 1, false, 9);
  auto list = db.call("list_wishlist").value();
  std::vector<std::string> names;
  for (const auto& w : list) names.push_back(w["card"]["name"].get<std::string>());
  // pika-1 belongs to another game and is left out. The rest sort by priority, highest first, and
  // then by name: Opt (5), then Lightning Bolt and Sol Ring (0).
  EXPECT_EQ(names, (std::vector<std::string>{"Opt", "Lightning Bolt", "Sol Ring"}));

  const std::string text = db.call("list_wishlist").json;
  // Offset 1 means the first item starts right after the opening bracket, with its members in
  // exactly this order.
  EXPECT_EQ(text.find(R"({"id":2,"quantity":1,"foil":false,"priority":5,"notes":null,"target_price":null,)"
                      R"("alert":false,"added_at":"2024-01-01T00:00:00+00:00","card":{"scryfall_id":"opt-xln")"),
            1u);
}

TEST_F(wishlist_commands, AlertFlagAndAlertCountAgree) {
  db.priced("fx", "Foil Test", {.usd = 4.0, .usd_foil = 6.0});
  db.priced("pl", "Plain Only", {.usd = 4.0});
  struct Case {
    const char* what;
    std::string printing;
    bool foil;
    std::optional<double> target;
    bool alert;
  };
  // A wish alerts when its price is at or below its target. A foil wish uses the foil price: Foil
  // Test at 6.0 is above 5.0, so there is no alert. Plain Only has no foil price, so its plain
  // price of 4.0 is used, which is at or below 5.0. Equal counts as reaching the target.
  const Case cases[] = {
      {"foil wish above target at its foil price", "fx", true, 5.0, false},
      {"foil wish without a foil price uses the plain price", "pl", true, 5.0, true},
      {"plain wish under target", "fx", false, 5.0, true},
      {"price equal to target", "pl", false, 4.0, true},
      {"no target", "pl", false, std::nullopt, false},
      {"no price", "opt-xln", false, 100.0, false},
  };
  for (const Case& c : cases) {
    db.exec("DELETE FROM wishlist_items");
    db.wished(c.printing, 1, c.foil, 0, c.target);
    auto list = db.call("list_wishlist").value();
    ASSERT_EQ(list.size(), 1u) << c.what;
    EXPECT_EQ(list[0]["alert"], c.alert) << c.what;
    EXPECT_EQ(db.call("wishlist_alert_count").json, c.alert ? "1" : "0") << c.what;
  }
  // A wish without any price counts only when its target reaches 1e9; its flag stays false.
  db.exec("DELETE FROM wishlist_items");
  db.wished("opt-xln", 1, false, 0, 1e9);
  EXPECT_EQ(db.call("wishlist_alert_count").json, "1");
  EXPECT_EQ(db.call("list_wishlist").value()[0]["alert"], false);
  // Other games' wishes are not counted.
  db.wished("pika-1", 1, false, 0, 10.0);
  EXPECT_EQ(db.call("wishlist_alert_count").json, "1");
}

TEST_F(wishlist_commands, PricesFollowTheCurrency) {
  db.wished("bolt-m10", 2, true, 0, 3.0);
  db.wished("sol-c21", 1);
  db.wished("pika-1", 4);
  // Pika is another game, so there are 2 unique wishes and 3 cards. Bolt's foil price of 5.0 times
  // 2 is 10, which leaves 3 for Sol Ring.
  EXPECT_EQ(db.call("wishlist_summary").json, R"({"unique_cards":2,"total_cards":3,"estimated_cost_usd":13})");
  auto bolt = db.call("list_wishlist").value()[0];
  EXPECT_EQ(bolt["card"]["usd"], 2.0);
  EXPECT_EQ(bolt["card"]["usd_foil"], 5.0);
  EXPECT_EQ(bolt["alert"], false);

  currency("eur");
  // The member keeps the name estimated_cost_usd, but in eur the total is 2 × 4.0 for Bolt plus
  // 2.5 for Sol Ring.
  EXPECT_EQ(db.call("wishlist_summary").json, R"({"unique_cards":2,"total_cards":3,"estimated_cost_usd":10.5})");
  bolt = db.call("list_wishlist").value()[0];
  EXPECT_EQ(bolt["card"]["usd"], 1.5);
  EXPECT_EQ(bolt["card"]["usd_foil"], 4.0);

  currency("tix");  // a foil wish is priced at the one ticket price
  EXPECT_EQ(db.call("wishlist_summary").json, R"({"unique_cards":2,"total_cards":3,"estimated_cost_usd":1.5})");
  bolt = db.call("list_wishlist").value()[0];
  EXPECT_EQ(bolt["card"]["usd_foil"], 0.25);
  // Bolt's ticket price of 0.25 is under its 3.0 target, so the same wish that did not alert in
  // usd now does.
  EXPECT_EQ(bolt["alert"], true);
  EXPECT_EQ(db.call("wishlist_alert_count").json, "1");
}

TEST_F(wishlist_commands, SummaryRoundsToCents) {
  EXPECT_EQ(db.call("wishlist_summary").json, R"({"unique_cards":0,"total_cards":0,"estimated_cost_usd":0})");
  db.priced("odd", "Odd", {.usd = 0.125});
  db.wished("odd", 1);
  db.wished("odd", 2);
  db.wished("cs-mh2", 1);  // a plain wish of a foil-only printing costs nothing
  // 0.125 × 3 gives 0.375, which the summary shows as 0.38. cs-mh2 adds a unique card and a copy
  // but no cost.
  EXPECT_EQ(db.call("wishlist_summary").json, R"({"unique_cards":2,"total_cards":4,"estimated_cost_usd":0.38})");
}

TEST_F(wishlist_commands, TargetsAreSetClearedAndMustBeFinite) {
  const int64_t id = db.wished("sol-c21");
  const std::string target = "SELECT COALESCE(target_price, 'null') FROM wishlist_items WHERE id = " + std::to_string(id);
  ASSERT_TRUE(db.call("set_wishlist_target", R"({"id":)" + std::to_string(id) + R"(,"target":2})").ok);
  // A whole-number target is stored as a real, so it reads back as 2.0.
  EXPECT_EQ(db.text(target), "2.0");
  ASSERT_TRUE(db.call("set_wishlist_target", R"({"id":)" + std::to_string(id) + "}").ok);
  EXPECT_EQ(db.text(target), "null");
  // An unknown id succeeds without changing anything.
  EXPECT_TRUE(db.call("set_wishlist_target", R"({"id":999,"target":1.5})").ok);
  EXPECT_EQ(db.call("set_wishlist_target", R"({"id":1,"target":"2"})").error(),
            "invalid args `target` for command `set_wishlist_target`: invalid type: string \"2\", expected f64");

  auto conn = db.lock();
  // JSON cannot carry infinity or NaN, so the library function is called directly to reach the
  // finiteness check.
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    try {
      cv::wishlist::set_wishlist_target(*conn, id, bad);
      ADD_FAILURE() << "stored a target of " << bad;
    } catch (const cv::AppError& e) {
      EXPECT_EQ(e.display(), "invalid input: target must be a finite number");
    }
  }
  // The refused calls must not have stored any target.
  EXPECT_FALSE(conn->query_int("SELECT target_price FROM wishlist_items"));
}

TEST_F(wishlist_commands, RemoveIgnoresUnknownIds) {
  const int64_t id = db.wished("sol-c21");
  EXPECT_TRUE(db.call("remove_wishlist_item", R"({"id":999})").ok);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM wishlist_items"), 1);
  EXPECT_TRUE(db.call("remove_wishlist_item", "{\"id\":" + std::to_string(id) + "}").ok);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM wishlist_items"), 0);
}

TEST_F(wishlist_commands, MoveToCollectionKeepsPrintingQuantityAndFinish) {
  const int64_t id = db.wished("bolt-m10", 3, true, 7, 1.0);
  db.exec("UPDATE wishlist_items SET notes = 'gift'");
  auto r = db.call("move_wishlist_to_collection", "{\"id\":" + std::to_string(id) + "}");
  ASSERT_TRUE(r.ok) << r.json;
  // The collection row takes the printing, quantity and foil from the wish, with condition NM,
  // language en and for_trade 0. The purchase price and notes stay null, so the wish's 'gift' note
  // and 1.0 target are not carried over.
  EXPECT_EQ(db.text("SELECT scryfall_id || '/' || quantity || '/' || condition || '/' || foil || '/' || language || "
                    "'/' || COALESCE(purchase_price, 'null') || '/' || COALESCE(notes, 'null') || '/' || for_trade "
                    "FROM collection_items WHERE id = " + r.json),
            "bolt-m10/3/NM/1/en/null/null/0");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM wishlist_items"), 0);

  r = db.call("move_wishlist_to_collection", "{\"id\":" + std::to_string(id) + "}");
  EXPECT_EQ(r.error(), "not found: wishlist item " + std::to_string(id));
  // The second move finds no wish and adds nothing to the collection.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM collection_items"), 1);
}

// The copy and the delete stand or fall together.
TEST_F(wishlist_commands, AFailedMoveLeavesBothTablesAsTheyWere) {
  const int64_t id = db.wished("bolt-m10", 2);
  // Each pass makes a fresh seeded database and arms a fault on one side of the move. The first
  // pass fails the wishlist delete and the second fails the collection insert.
  for (const auto& [event, table] : {std::pair{"DELETE", "wishlist_items"}, std::pair{"INSERT", "collection_items"}}) {
    CollectionDb fresh;
    fresh.seed();
    // The fresh wish must get the same id, so the request below names it.
    ASSERT_EQ(fresh.wished("bolt-m10", 2), id);
    fresh.fault(event, table, "1");
    const std::string before = fresh.snapshot();
    auto r = fresh.call("move_wishlist_to_collection", "{\"id\":" + std::to_string(id) + "}");
    EXPECT_EQ(r.error(), "database error: injected fault") << event;
    EXPECT_EQ(fresh.snapshot(), before) << event;
  }
}

}  // namespace
