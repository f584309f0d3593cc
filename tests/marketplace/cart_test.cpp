/*
 * Drives the marketplace cart and checkout commands through a seeded MarketDb and checks both the
 * JSON they return and the rows they leave in the cart, listing, order, order item and transaction
 * tables. Each test builds listings with db.listing, fills the cart with db.add or raw SQL, and
 * then calls commands by name with JSON arguments. Several tests change rows directly after adding
 * to the cart, so the commands are checked against stock or status that moved since the line was
 * made. market_snapshot is compared before and after every call that must change nothing.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "marketplace/market_fixture.h"
#include "services/marketplace/store.h"

namespace {

using cv::test::MarketDb;

class cart : public ::testing::Test {
 protected:
  void SetUp() override { db.seed(); }
  // Returns only the error text of the call, for commands expected to fail; the arguments are
  // passed as a JSON object string.
  std::string cart_error(const std::string& name, const std::string& args) { return db.call(name, args).error(); }
  MarketDb db;
};

TEST_F(cart, AddingClampsToTheStock) {
  struct Case {
    int64_t stock;
    std::vector<int64_t> adds;
    int64_t line;
  };
  // Each case makes a fresh listing and adds its quantities in turn. The line ends at the sum,
  // capped at the stock, and any add of zero or less counts as 1: stock 5 with adds 2 and 2 gives
  // 4, stock 3 with adds 5 and 2 stops at 3, and adds of 1 then 0 give 2.
  const Case cases[] = {
      {3, {5}, 3},     {3, {5, 2}, 3}, {5, {2, 2}, 4},   {3, {0}, 1},
      {3, {-2}, 1},    {3, {1, 0}, 2}, {1, {1, 1}, 1},   {9, {std::numeric_limits<int64_t>::max()}, 9},
  };
  for (const Case& c : cases) {
    const int64_t id = db.listing("bolt-m10", 2, c.stock);
    for (int64_t q : c.adds) db.add(id, q);
    EXPECT_EQ(db.in_cart(id), c.line) << "stock " << c.stock << ", first add " << c.adds[0];
    EXPECT_EQ(db.stock(id), c.stock) << "the cart holds no stock back";
  }
  // All eight cases put their lines under one user, so repeated adds reuse a single local user
  // named You rather than making one each time.
  EXPECT_EQ(db.count("SELECT COUNT(DISTINCT user_id) FROM cart_items"), 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM marketplace_users WHERE username = 'local' AND display_name = 'You'"), 1);

  // A line that already holds nearly the largest quantity still ends at the stock.
  const int64_t id = db.listing("sol-c21", 3, 4);
  db.add(id, 1);
  // The raw update puts the stored quantity within 7 of the int64 maximum, so adding 100 more must
  // not overflow before the clamp brings the line back to the stock of 4.
  db.exec("UPDATE cart_items SET quantity = 9223372036854775800 WHERE listing_id = " + std::to_string(id));
  db.add(id, 100);
  EXPECT_EQ(db.in_cart(id), 4);
}

TEST_F(cart, AddingRefusesWhatIsNotForSale) {
  struct Case {
    const char* status;
    int64_t stock;
    const char* error;
  };
  // Drafts and sold listings are refused as not available whatever their stock; only an active
  // listing reaches the stock check, which refuses zero and negative stock.
  const Case cases[] = {
      {"draft", 3, "invalid input: listing is not available"},
      {"sold", 3, "invalid input: listing is not available"},
      {"active", 0, "invalid input: listing is out of stock"},
      {"active", -1, "invalid input: listing is out of stock"},
  };
  for (const Case& c : cases) {
    const int64_t id = db.listing("bolt-m10", 2, c.stock, c.status);
    EXPECT_EQ(cart_error("add_to_cart", "{\"listingId\":" + std::to_string(id) + ",\"quantity\":1}"), c.error)
        << c.status << " " << c.stock;
  }
  // An id with no listing gets the same message as a draft, and none of the refusals leaves a cart
  // row.
  EXPECT_EQ(cart_error("add_to_cart", R"({"listingId":999,"quantity":1})"), "invalid input: listing is not available");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cart_items"), 0);
}

TEST_F(cart, UpdatingSetsClampsOrRemovesTheLine) {
  struct Case {
    int64_t stock_now;
    int64_t asked;
    int64_t line;  // -1: the line is gone
  };
  // Each case adds 1 of a 4-stock listing, then moves the stock and asks for a new quantity. A
  // positive ask is capped at the stock but never below 1, so stock 0 asking 10 keeps 1; asking 0
  // or -1 deletes the line.
  const Case cases[] = {{4, 10, 4}, {4, 2, 2}, {0, 10, 1}, {4, 0, -1}, {4, -1, -1}};
  for (const Case& c : cases) {
    const int64_t id = db.listing("bolt-m10", 2, 4);
    db.add(id, 1);
    db.exec("UPDATE marketplace_listings SET quantity = " + std::to_string(c.stock_now) +
            " WHERE id = " + std::to_string(id));
    // db.count reads the single selected value, here the cart line's own id, which
    // update_cart_item takes instead of the listing id.
    const int64_t line = db.count("SELECT id FROM cart_items WHERE listing_id = " + std::to_string(id));
    EXPECT_EQ(db.call("update_cart_item", "{\"id\":" + std::to_string(line) + ",\"quantity\":" +
                                              std::to_string(c.asked) + "}").json,
              "null");
    EXPECT_EQ(db.in_cart(id), c.line) << "stock " << c.stock_now << ", asked " << c.asked;
  }
  // A line whose listing is gone takes the quantity as asked; unknown lines change nothing.
  const int64_t id = db.listing("sol-c21", 3, 2);
  db.add(id, 1);
  db.ok("delete_listing", "{\"id\":" + std::to_string(id) + "}");
  db.ok("update_cart_item", "{\"id\":" + std::to_string(db.count("SELECT MAX(id) FROM cart_items")) +
                                ",\"quantity\":7}");
  EXPECT_EQ(db.in_cart(id), 7);
  const std::string before = db.market_snapshot();
  // Unknown line ids succeed silently for both update and remove, and the snapshot shows no row
  // touched.
  db.ok("update_cart_item", R"({"id":999,"quantity":3})");
  db.ok("remove_cart_item", R"({"id":999})");
  EXPECT_EQ(db.market_snapshot(), before);
}

TEST_F(cart, MoneyIsRoundedToCentsHalvesAwayFromZero) {
  struct Case {
    double amount;
    double rounded;
  };
  // Halves go away from zero on both signs; 2.675 is held in binary just below 2.675 yet must
  // still round up, and 0.3 plus 1e-16 must not be pushed off 0.3.
  const Case cases[] = {{0.125, 0.13}, {-0.125, -0.13}, {0.124, 0.12}, {0.3 + 1e-16, 0.3},
                        {0.999, 1},    {2.675, 2.68},   {0, 0},        {1234567.891, 1234567.89}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(cv::marketplace::round_cents(c.amount), c.rounded) << c.amount;
}

TEST_F(cart, TheCartShowsLinesAsStoredWithARoundedTotal) {
  // An empty cart still returns all three keys, with zeros.
  EXPECT_EQ(db.call("get_cart").json, R"({"lines":[],"total":0,"item_count":0})");
  const int64_t tenth = db.listing("bolt-m10", 0.1, 5);
  const int64_t eighth = db.listing("pika-1", 0.125, 1);
  const int64_t gone = db.listing("sol-c21", 3, 1);
  db.add(tenth, 3);
  db.add(eighth, 1);
  db.add(gone, 1);
  db.ok("delete_listing", "{\"id\":" + std::to_string(gone) + "}");
  // Stock that fell below the wish is shown, not trimmed.
  db.exec("UPDATE marketplace_listings SET quantity = 2, status = 'draft' WHERE id = " + std::to_string(tenth));
  // The first line added has the lowest id and the Pikachu line is taken to be the next one; the
  // deleted listing's line is left out of the output.
  const auto lines = db.count("SELECT MIN(id) FROM cart_items");
  // The total is 3 × 0.1 + 0.125 = 0.425, rounded to 0.43; item_count sums quantities as stored, 3
  // + 1 = 4, even though only 2 of the first are available and that listing is now a draft.
  EXPECT_EQ(db.call("get_cart").json,
            R"({"lines":[{"id":)" + std::to_string(lines) + R"(,"listing_id":)" + std::to_string(tenth) +
                R"(,"card_name":"Lightning Bolt","image_small":null,"condition":"NM","foil":false,"unit_price":0.1,)"
                R"("quantity":3,"available":2},{"id":)" + std::to_string(lines + 1) + R"(,"listing_id":)" +
                std::to_string(eighth) +
                R"(,"card_name":"Pikachu","image_small":null,"condition":"NM","foil":false,"unit_price":0.125,)"
                R"("quantity":1,"available":1}],"total":0.43,"item_count":4})");
}

TEST_F(cart, CheckoutBuysWhatIsInStockAndEmptiesTheCart) {
  const int64_t bolt = db.listing("bolt-m10", 0.125, 2);
  const int64_t sol = db.listing("sol-c21", 3, 5);
  const int64_t opt = db.listing("opt-xln", 1, 1);
  db.add(bolt, 2);
  db.add(sol, 1);
  db.add(opt, 1);
  // After the adds, bolt's stock drops below its line and opt's to zero, so checkout must sell 1
  // bolt and 1 Sol Ring and skip opt.
  db.exec("UPDATE marketplace_listings SET quantity = 1 WHERE id = " + std::to_string(bolt));
  db.exec("UPDATE marketplace_listings SET quantity = 0 WHERE id = " + std::to_string(opt));

  auto result = db.call("checkout");
  ASSERT_TRUE(result.ok) << result.json;
  const int64_t order = result.value()["order_id"].get<int64_t>();
  // One bolt at 0.125 and one Sol Ring at 3: 3.125 is recorded as 3.13.
  EXPECT_EQ(result.json, R"({"order_id":)" + std::to_string(order) + R"(,"total":3.13,"item_count":2})");
  // Every line is cleared, including the opt line that sold nothing.
  EXPECT_EQ(db.call("get_cart").json, R"({"lines":[],"total":0,"item_count":0})");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cart_items"), 0);
  // A listing whose stock reaches 0 through the sale becomes sold, while opt, already at 0 but not
  // sold from, stays active.
  EXPECT_EQ(db.text("SELECT group_concat(id || ':' || quantity || ':' || status, ' ') FROM marketplace_listings"),
            std::to_string(bolt) + ":0:sold " + std::to_string(sol) + ":4:active " + std::to_string(opt) +
                ":0:active");
  // The order has no seller, belongs to the local user and stores the rounded total.
  EXPECT_EQ(db.text("SELECT status || '|' || total || '|' || (seller_id IS NULL) || '|' || buyer_id FROM orders"),
            "paid|3.13|1|" + std::to_string(db.count("SELECT id FROM marketplace_users WHERE username = 'local'")));
  EXPECT_EQ(db.text("SELECT order_id || '|' || amount || '|' || kind || '|' || status FROM transactions"),
            std::to_string(order) + "|3.13|sale|recorded");
  // Order items keep the unrounded unit prices; SQLite prints the real 3 as 3.0.
  EXPECT_EQ(db.text("SELECT group_concat(listing_id || ':' || scryfall_id || ':' || quantity || ':' || unit_price, "
                    "' ') FROM order_items"),
            std::to_string(bolt) + ":bolt-m10:1:0.125 " + std::to_string(sol) + ":sol-c21:1:3.0");

  auto orders = db.ok("list_orders");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["status"], "paid");
  EXPECT_EQ(orders[0]["total"], 3.13);
  EXPECT_EQ(orders[0]["item_count"], 2);
  EXPECT_EQ(orders[0]["lines"],
            cv::json::Value::parse(R"([{"card_name":"Lightning Bolt","quantity":1,"unit_price":0.125},)"
                                   R"({"card_name":"Sol Ring","quantity":1,"unit_price":3}])"));
}

TEST_F(cart, CheckoutRefusalsChangeNothing) {
  EXPECT_EQ(cart_error("checkout", "{}"), "invalid input: your cart is empty");
  // Lines of deleted listings count as no lines.
  const int64_t gone = db.listing("opt-xln", 1, 1);
  db.add(gone, 1);
  db.ok("delete_listing", "{\"id\":" + std::to_string(gone) + "}");
  EXPECT_EQ(cart_error("checkout", "{}"), "invalid input: your cart is empty");

  const int64_t sold_out = db.listing("bolt-m10", 2, 2);
  const int64_t drafted = db.listing("sol-c21", 3, 2);
  db.add(sold_out, 2);
  db.add(drafted, 1);
  db.exec("UPDATE marketplace_listings SET quantity = 0 WHERE id = " + std::to_string(sold_out));
  // Taken off sale after it was put in the cart: a draft is never sold.
  db.ok("publish_listing", "{\"id\":" + std::to_string(drafted) + ",\"active\":false}");
  const std::string before = db.market_snapshot();
  // Both remaining lines are unsellable, one for stock and one for status, which gives a different
  // message from an empty cart; the snapshot shows lines and stock untouched.
  EXPECT_EQ(cart_error("checkout", "{}"), "invalid input: items in your cart are no longer in stock");
  EXPECT_EQ(db.market_snapshot(), before);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM orders"), 0);
}

TEST_F(cart, CheckoutSellsOnlyPublishedListings) {
  const int64_t active = db.listing("bolt-m10", 2, 3);
  const int64_t drafted = db.listing("sol-c21", 3, 3);
  db.add(active, 1);
  db.add(drafted, 2);
  db.ok("publish_listing", "{\"id\":" + std::to_string(drafted) + ",\"active\":false}");
  // Only the active line sells; the unpublished listing keeps its full stock of 3 and the active
  // one drops from 3 to 2.
  EXPECT_EQ(db.ok("checkout")["item_count"], 1);
  EXPECT_EQ(db.stock(drafted), 3);
  EXPECT_EQ(db.stock(active), 2);
}

TEST_F(cart, AFailedCheckoutLeavesStockCartAndOrdersAsTheyWere) {
  const int64_t first = db.listing("bolt-m10", 2, 3);
  const int64_t second = db.listing("sol-c21", 3, 3);
  db.add(first, 1);
  db.add(second, 2);
  const std::string before = db.market_snapshot();
  struct Fault {
    const char* event;
    const char* table;
    const char* when;
  };
  // Each fault is a trigger that fails one write of the checkout: the Sol Ring order item, the
  // listing update leaving Sol Ring at 3 - 2 = 1, the transaction insert, and the clearing of the
  // cart.
  const Fault faults[] = {
      {"INSERT", "order_items", "NEW.scryfall_id = 'sol-c21'"},
      {"UPDATE", "marketplace_listings", "NEW.quantity = 1"},
      {"INSERT", "transactions", "1"},
      {"DELETE", "cart_items", "1"},
  };
  for (const Fault& f : faults) {
    db.fault(f.event, f.table, f.when);
    EXPECT_EQ(cart_error("checkout", "{}"), "database error: injected fault") << f.table;
    // A fault at any step must roll back every earlier write, so the snapshot matches the state
    // before the first attempt.
    EXPECT_EQ(db.market_snapshot(), before) << f.table;
    // The trigger is dropped by the temp.test_fault_ prefix and this fault's index in the array,
    // so each later checkout meets only its own fault.
    db.exec(std::string("DROP TRIGGER temp.test_fault_") + std::to_string(&f - faults));
  }
  // With no fault left the same cart sells 1 + 2 = 3 items.
  EXPECT_EQ(db.ok("checkout")["item_count"], 3);
}

TEST_F(cart, TwoLinesOfOneListingNeverSellMoreThanItsStock) {
  const int64_t id = db.listing("bolt-m10", 2, 3);
  db.add(id, 2);
  // Copies the line with quantity 2 and an altered added_at, so the cart asks for 4 of a listing
  // with 3 in stock.
  db.exec("INSERT INTO cart_items (user_id, listing_id, quantity, added_at) SELECT user_id, listing_id, 2, "
          "added_at || 'x' FROM cart_items");
  // Checkout sells 3 in total across both lines, taking the stock to 0 and the listing to sold.
  EXPECT_EQ(db.ok("checkout")["item_count"], 3);
  EXPECT_EQ(db.text("SELECT quantity || status FROM marketplace_listings"), "0sold");
}

TEST_F(cart, OrdersAreNewestFirstAndNameLinesWithoutAPrinting) {
  // Each pass makes and checks out its own order of 2 at 1.5, so both stored totals are 3.
  for (const char* card : {"bolt-m10", "sol-c21"}) {
    const int64_t id = db.listing(card, 1.5, 2);
    db.add(id, 2);
    db.ok("checkout");
  }
  // A line whose printing has left the catalogue is named by its id.
  db.exec("INSERT INTO order_items (order_id, listing_id, scryfall_id, quantity, unit_price) "
          "VALUES (1, NULL, 'gone-001', 1, 3)");
  // A buyerless pending order with id 3 but a stamp that sorts before the others.
  db.exec("INSERT INTO orders (buyer_id, status, total, created_at) VALUES (NULL, 'pending', 0, '0000')");
  auto orders = db.ok("list_orders");
  ASSERT_EQ(orders.size(), 3u);
  // Newest first puts the Sol Ring order ahead of the first one; the '0000' order comes last
  // despite its higher id.
  EXPECT_EQ(orders[0]["lines"][0]["card_name"], "Sol Ring");
  // item_count includes the added line: 2 + 1 = 3.
  EXPECT_EQ(orders[1]["item_count"], 3);
  EXPECT_EQ(orders[1]["total"], 3);  // the stored total, not recomputed from the lines
  EXPECT_EQ(orders[1]["lines"][1], cv::json::Value::parse(R"({"card_name":"gone-001","quantity":1,"unit_price":3})"));
  EXPECT_EQ(orders[2], cv::json::Value::parse(
                           R"({"id":3,"status":"pending","total":0,"created_at":"0000","item_count":0,"lines":[]})"));
}

}  // namespace
