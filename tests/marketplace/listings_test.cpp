#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "marketplace/market_fixture.h"

namespace {

using cv::test::MarketDb;

class listings : public ::testing::Test {
 protected:
  void SetUp() override { db.seed(); }
  int64_t create(const std::string& listing_json) {
    return db.ok("create_listing", R"({"listing":)" + listing_json + "}").get<int64_t>();
  }
  std::string row(int64_t id) {
    return db.text("SELECT quantity || '|' || condition || '|' || foil || '|' || language || '|' || status || "
                   "'|' || price || '|' || (store_id IS NULL) || (seller_id IS NULL) FROM marketplace_listings "
                   "WHERE id = " + std::to_string(id))
        .value_or("missing");
  }
  void publish(int64_t id, bool active) {
    db.ok("publish_listing", "{\"id\":" + std::to_string(id) + ",\"active\":" + (active ? "true" : "false") + "}");
  }
  MarketDb db;
};

TEST_F(listings, CreateStoresADraftWithTheDefaults) {
  struct Case {
    const char* listing;
    const char* stored;
  };
  const Case cases[] = {
      {R"({"scryfall_id":"bolt-m10","price":2.5})", "1|NM|0|en|draft|2.5|11"},
      {R"({"scryfall_id":"bolt-m10","price":2.5,"quantity":0})", "1|NM|0|en|draft|2.5|11"},
      {R"({"scryfall_id":"bolt-m10","price":2.5,"quantity":-3})", "1|NM|0|en|draft|2.5|11"},
      {R"({"scryfall_id":"bolt-m10","price":2.5,"quantity":5})", "5|NM|0|en|draft|2.5|11"},
      {R"({"scryfall_id":"bolt-m10","price":4,"condition":"lp","foil":true})", "1|lp|1|en|draft|4.0|11"},
      {R"({"scryfall_id":"bolt-m10","price":0})", "1|NM|0|en|draft|0.0|11"},
      // The array form follows the record's declaration order.
      {R"(["sol-c21"," MP ",false,3.25,2])", "2| MP |0|en|draft|3.25|11"},
  };
  for (const Case& c : cases) EXPECT_EQ(row(create(c.listing)), c.stored) << c.listing;
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM marketplace_listings WHERE created_at LIKE '____-__-__T%+00:00'"), 7);
  // Listings need no local user.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM marketplace_users"), 0);
}

TEST_F(listings, CreateRefusesBadListingsAndWritesNothing) {
  struct Case {
    const char* listing;
    const char* error;
  };
  const Case cases[] = {
      {R"({"scryfall_id":"bolt-m10","price":-0.01})", "invalid input: price cannot be negative"},
      {R"({"scryfall_id":"bolt-m10"})",
       "invalid args `listing` for command `create_listing`: missing field `price`"},
      {R"({"scryfall_id":"bolt-m10","price":null})",
       "invalid args `listing` for command `create_listing`: invalid type: null, expected f64"},
      {R"({"scryfall_id":"no-such-printing","price":1})", "database error: FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(db.call("create_listing", R"({"listing":)" + std::string(c.listing) + "}").error(), c.error)
        << c.listing;
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM marketplace_listings"), 0);
}

TEST_F(listings, PublishingMovesAListingInAndOutOfTheStorefront) {
  const int64_t id = create(R"({"scryfall_id":"bolt-m10","price":2.5,"quantity":2})");
  const int64_t empty = db.listing("sol-c21", 3, 0, "draft");
  auto mine = db.ok("list_listings");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0]["id"], empty);  // newest first
  EXPECT_EQ(db.ok("storefront_listings").size(), 0u);

  publish(id, true);
  publish(empty, true);  // active, but with no stock it stays out of the storefront
  EXPECT_EQ(row(empty), "0|NM|0|en|active|3.0|11");
  EXPECT_EQ(db.call("storefront_listings").json,
            R"([{"id":)" + std::to_string(id) +
                R"(,"scryfall_id":"bolt-m10","card_name":"Lightning Bolt","image_small":null,"set_code":"m10",)"
                R"("condition":"NM","foil":false,"price":2.5,"quantity":2,"seller":"Local Seller"}])");

  db.exec("UPDATE marketplace_listings SET status = 'sold' WHERE id = " + std::to_string(id));
  publish(id, true);  // a sold listing can be offered again
  publish(id, false);
  EXPECT_EQ(row(id), "2|NM|0|en|draft|2.5|11");
  EXPECT_EQ(db.ok("storefront_listings").size(), 0u);
  EXPECT_EQ(db.call("publish_listing", R"({"id":999,"active":true})").json, "null");
}

TEST_F(listings, AFreeListingCannotBePublished) {
  const int64_t id = create(R"({"scryfall_id":"bolt-m10","price":0})");
  EXPECT_EQ(db.call("publish_listing", "{\"id\":" + std::to_string(id) + ",\"active\":true}").error(),
            "invalid input: set a price above 0 before publishing this listing");
  EXPECT_EQ(row(id), "1|NM|0|en|draft|0.0|11");
  publish(id, false);  // taking it back to draft is always allowed
}

TEST_F(listings, ListsShowEveryFieldAndDeleteForgetsTheListing) {
  const int64_t id = create(R"({"scryfall_id":"cs-mh2","price":6,"foil":true,"condition":"LP","quantity":3})");
  const std::string created = *db.text("SELECT created_at FROM marketplace_listings");
  EXPECT_EQ(db.call("list_listings").json,
            R"([{"id":)" + std::to_string(id) +
                R"(,"scryfall_id":"cs-mh2","card_name":"Counterspell","condition":"LP","foil":true,"language":"en",)"
                R"("price":6,"quantity":3,"status":"draft","created_at":")" +
                created + R"("}])");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(db.call("delete_listing", "{\"id\":" + std::to_string(id) + "}").json, "null");
  EXPECT_EQ(db.call("list_listings").json, "[]");
}

TEST_F(listings, TheStorefrontIsNewestFirstAndNamesEachSeller) {
  db.exec("INSERT INTO marketplace_users (username, display_name, created_at) VALUES ('s', 'S', 'x')");
  db.exec("INSERT INTO seller_profiles (user_id, business_name, created_at) VALUES (1, 'Corner Shop', 'x')");
  db.exec("INSERT INTO seller_profiles (user_id, business_name, created_at) VALUES (1, NULL, 'x')");
  const int64_t shop = db.listing("bolt-m10", 2, 1, "active", 1);
  const int64_t unnamed = db.listing("sol-c21", 3, 1, "active", 2);
  const int64_t own = db.listing("opt-xln", 1, 1);
  db.listing("cs-mh2", 1, 1, "draft");
  // Ordered by the stamps' text: a whole second sorts before its own fractions.
  const std::pair<int64_t, const char*> stamps[] = {{shop, "2024-01-01T10:00:00.250+00:00"},
                                                    {unnamed, "2024-01-01T10:00:00+00:00"},
                                                    {own, "2024-01-01T10:00:00.250001+00:00"}};
  for (const auto& [id, stamp] : stamps)
    db.exec("UPDATE marketplace_listings SET created_at = '" + std::string(stamp) + "' WHERE id = " +
            std::to_string(id));
  std::vector<std::pair<int64_t, std::string>> front;
  for (const auto& l : db.ok("storefront_listings")) front.emplace_back(l["id"].get<int64_t>(), l["seller"]);
  EXPECT_EQ(front, (std::vector<std::pair<int64_t, std::string>>{
                       {own, "Local Seller"}, {shop, "Corner Shop"}, {unnamed, "Local Seller"}}));
}

}  // namespace
