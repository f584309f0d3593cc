/*
 * Checks the sealed-item commands (add, list, delete and product search) by calling them by name
 * through a CollectionDb. One test also calls add_sealed_item directly to check its number rule.
 * The fixture puts catalogue products into sealed_products so that items and searches can pick up
 * market prices. Items belong to the active game, which tests switch with set_active_game.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/app_error.h"
#include "collection/collection_fixture.h"
#include "services/sealed/sealed_items.h"

namespace {

using cv::test::CollectionDb;

// Each test starts from a fresh CollectionDb held by the fixture.
class sealed_items : public ::testing::Test {
 protected:
  // A catalogue product of a game.
  void product(int64_t id, const std::string& game, const std::string& name, std::optional<double> price,
               int64_t group = 10) {
    // A nullopt price binds as NULL, which list and search then report as a null market_price.
    // group defaults to 10, and group_name is always "Group".
    auto conn = db.lock();
    auto st = conn->prepare(
        "INSERT INTO sealed_products (product_id, game, group_id, name, group_name, market_price) "
        "VALUES (?1, ?2, ?3, ?4, 'Group', ?5)");
    st.bind_all(id, game, group, name, price);
    st.run();
  }
  // Returns the new row id, or -1 after recording a failure, so later queries on that id find
  // nothing.
  int64_t add(const std::string& item_json) {
    auto r = db.call("add_sealed_item", R"({"item":)" + item_json + "}");
    EXPECT_TRUE(r.ok) << r.json;
    return r.ok ? r.value().get<int64_t>() : -1;
  }
  // Returns product names in the order the command gave them, so tests can check the ordering.
  std::vector<std::string> searched(const std::string& args) {
    auto r = db.call("search_sealed_products", args);
    EXPECT_TRUE(r.ok) << r.json;
    std::vector<std::string> names;
    if (r.ok)
      for (const auto& p : r.value()) names.push_back(p["name"].get<std::string>());
    return names;
  }
  CollectionDb db;
};

TEST_F(sealed_items, AddStoresTheItemForTheActiveGame) {
  struct Case {
    int64_t given;
    int64_t stored;
  };
  // A quantity below 1 is stored as 1: 0 and -3 both give 1, while 4 stays 4. The name is stored
  // untrimmed.
  for (Case c : {Case{0, 1}, Case{-3, 1}, Case{4, 4}}) {
    const int64_t id = add(R"({"name":" Box ","quantity":)" + std::to_string(c.given) + "}");
    EXPECT_EQ(db.count("SELECT quantity FROM sealed_items WHERE id = " + std::to_string(id)), c.stored) << c.given;
  }
  EXPECT_EQ(db.text("SELECT game || '|' || name || '|' || COALESCE(product_id, 'null') || '|' || "
                    "COALESCE(set_name, 'null') FROM sealed_items WHERE id = 1"),
            "mtg| Box |null|null");
  // created_at is a UTC timestamp ending in +00:00 for all three items.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sealed_items WHERE created_at LIKE '____-__-__T%+00:00'"), 3);

  ASSERT_TRUE(db.call("set_active_game", R"({"game":"lorcana"})").ok);
  // An item may also be given as an array, read in field order: product_id, name, set_name,
  // quantity, purchase_price, acquired_at and notes. acquired_at is kept as free text.
  const int64_t id = add(R"([77,"Trove","S1",2,39.99,"last week","gift"])");
  EXPECT_EQ(db.text("SELECT game || '|' || product_id || '|' || set_name || '|' || purchase_price || '|' || "
                    "acquired_at || '|' || notes FROM sealed_items WHERE id = " + std::to_string(id)),
            "lorcana|77|S1|39.99|last week|gift");

  // An item object without a name is rejected with an error naming the command and the field.
  EXPECT_EQ(db.call("add_sealed_item", R"({"item":{}})").error(),
            "invalid args `item` for command `add_sealed_item`: missing field `name`");
}

// The direct call bypasses the command layer, so the finiteness rule must hold in add_sealed_item
// itself. Infinity and NaN both throw AppError and leave the table empty.
TEST_F(sealed_items, PurchasePricesMustBeFinite) {
  auto conn = db.lock();
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    cv::collection::NewSealedItem item{.name = "Box", .quantity = 1, .purchase_price = bad};
    try {
      cv::sealed::add_sealed_item(*conn, item);
      ADD_FAILURE() << "stored a price of " << bad;
    } catch (const cv::AppError& e) {
      EXPECT_EQ(e.display(), "invalid input: purchase_price must be a finite number");
    }
  }
  EXPECT_EQ(conn->query_int("SELECT COUNT(*) FROM sealed_items"), 0);
}

TEST_F(sealed_items, ListShowsTheActiveGameNewestFirstWithCataloguePrices) {
  // The market price comes from the product row whatever its game, so a pokemon product still
  // prices an mtg item.
  product(500, "pokemon", "Elite Trainer Box", 49.5);  // another game's product still prices the item
  product(501, "mtg", "Unpriced Bundle", std::nullopt);
  const int64_t old_item = add(R"({"name":"Old","quantity":1,"product_id":500,"purchase_price":40})");
  const int64_t new_item = add(R"({"name":"New","quantity":2,"product_id":501})");
  const int64_t loose = add(R"({"name":"Loose","quantity":1,"product_id":9999})");
  // Dates are set from ids, so item 1 gets 2024-01-01 and item 3 gets 2024-01-03. The next line
  // moves the new item to 2024-01-09, giving the list order New, Loose, Old.
  db.exec("UPDATE sealed_items SET created_at = '2024-01-0' || id || 'T00:00:00+00:00'");
  db.exec("UPDATE sealed_items SET created_at = '2024-01-09T00:00:00+00:00' WHERE id = " + std::to_string(new_item));
  ASSERT_TRUE(db.call("set_active_game", R"({"game":"yugioh"})").ok);
  // Tin belongs to yugioh and must not appear in the mtg list.
  add(R"({"name":"Tin","quantity":1})");
  ASSERT_TRUE(db.call("set_active_game", R"({"game":"mtg"})").ok);

  // An unknown product_id (9999) and an unpriced product both give market_price null. The purchase
  // price 40 serialises without decimals.
  EXPECT_EQ(db.call("list_sealed_items").json,
            "[" + std::string(R"({"id":)") + std::to_string(new_item) +
                R"(,"product_id":501,"name":"New","set_name":null,"quantity":2,"purchase_price":null,)"
                R"("market_price":null,"acquired_at":null,"notes":null},)"
                R"({"id":)" + std::to_string(loose) +
                R"(,"product_id":9999,"name":"Loose","set_name":null,"quantity":1,"purchase_price":null,)"
                R"("market_price":null,"acquired_at":null,"notes":null},)"
                R"({"id":)" + std::to_string(old_item) +
                R"(,"product_id":500,"name":"Old","set_name":null,"quantity":1,"purchase_price":40,)"
                R"("market_price":49.5,"acquired_at":null,"notes":null}])");

  ASSERT_TRUE(db.call("set_active_game", R"({"game":"yugioh"})").ok);
  auto list = db.call("list_sealed_items").value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Tin");
}

TEST_F(sealed_items, DeleteWorksByIdInAnyGame) {
  const int64_t id = add(R"({"name":"Box","quantity":1})");
  // Deleting an id that does not exist still returns null, not an error.
  EXPECT_EQ(db.call("delete_sealed_item", R"({"id":999})").json, "null");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sealed_items"), 1);
  ASSERT_TRUE(db.call("set_active_game", R"({"game":"pokemon"})").ok);
  // Deletion goes by id alone, so a pokemon session removes the mtg item.
  EXPECT_EQ(db.call("delete_sealed_item", "{\"id\":" + std::to_string(id) + "}").json, "null");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sealed_items"), 0);
}

TEST_F(sealed_items, SearchMatchesTheTrimmedQueryPricedFirst) {
  product(1, "mtg", "Zendikar Booster Box", 90.0);
  product(2, "mtg", "alpha booster pack", std::nullopt);
  product(3, "mtg", "Commander Deck", 30.0);
  product(4, "mtg", "BOOSTER Bundle", 45.0);
  product(5, "pokemon", "Booster Display", 120.0);
  // Matching ignores case and surrounding spaces, and the pokemon product is excluded. The
  // unpriced "alpha booster pack" comes last.
  EXPECT_EQ(searched(R"({"query":"  booster  "})"),
            (std::vector<std::string>{"BOOSTER Bundle", "Zendikar Booster Box", "alpha booster pack"}));
  EXPECT_EQ(searched(R"({"query":""})"),
            (std::vector<std::string>{"BOOSTER Bundle", "Commander Deck", "Zendikar Booster Box",
                                      "alpha booster pack"}));
  // Here b_oster matches "Booster" and b%x matches "Box", which leaves only the Zendikar box.
  EXPECT_EQ(searched(R"({"query":"b_oster b%x"})"), std::vector<std::string>{"Zendikar Booster Box"});
  auto first = db.call("search_sealed_products", R"({"query":"deck"})").json;
  // A product comes back with product_id, group_id, name, group_name and market_price, in that
  // order.
  EXPECT_EQ(first, R"([{"product_id":3,"group_id":10,"name":"Commander Deck","group_name":"Group","market_price":30}])");
}

TEST_F(sealed_items, SearchLimitsDefaultAndCap) {
  {
    auto conn = db.lock();
    // All 250 inserts run in one transaction; each reset lets the statement be rebound for the
    // next id.
    cv::db::Transaction tx(*conn);
    auto st = conn->prepare(
        "INSERT INTO sealed_products (product_id, game, group_id, name) VALUES (?1, 'mtg', 1, 'Pack ' || ?1)");
    for (int64_t i = 1; i <= 250; ++i) {
      st.reset();
      st.bind(1, i);
      st.run();
    }
    tx.commit();
  }
  struct Case {
    const char* args;
    size_t rows;
  };
  // With no limit or a null limit the search returns 50 rows, 500 is capped at 200, 7 returns 7,
  // and 0 returns nothing.
  for (Case c : {Case{R"({"query":"pack"})", 50}, Case{R"({"query":"pack","limit":null})", 50},
                 Case{R"({"query":"pack","limit":500})", 200}, Case{R"({"query":"pack","limit":7})", 7},
                 Case{R"({"query":"pack","limit":0})", 0}}) {
    EXPECT_EQ(searched(c.args).size(), c.rows) << c.args;
  }
  // limit is read as an unsigned 32-bit value, so -1 and 2^32 both fail while the arguments are
  // parsed.
  EXPECT_EQ(db.call("search_sealed_products", R"({"query":"x","limit":-1})").error(),
            "invalid args `limit` for command `search_sealed_products`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(db.call("search_sealed_products", R"({"query":"x","limit":4294967296})").error(),
            "invalid args `limit` for command `search_sealed_products`: invalid value: integer `4294967296`, "
            "expected u32");
}

}  // namespace
