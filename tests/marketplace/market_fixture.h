#pragma once

// The collection test database with the storefront's own shortcuts: listings
// written directly in any status and stock, listings added through the
// commands, and a snapshot of every storefront table.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "collection/collection_fixture.h"
#include "services/cards/stamp.h"

namespace cv::test {

class MarketDb : public CollectionDb {
 public:
  // A listing row written directly (no seller unless given); returns its id.
  int64_t listing(const std::string& scryfall_id, double price, int64_t stock, const std::string& status = "active",
                  std::optional<int64_t> seller_profile = std::nullopt) {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO marketplace_listings (seller_id, scryfall_id, price, quantity, status, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    st.bind_all(seller_profile, scryfall_id, price, stock, status, cards::rfc3339_now());
    st.run();
    return conn->last_insert_rowid();
  }

  // Calls a command that must succeed and returns its result.
  json::Value ok(const std::string& name, const std::string& args = "{}") {
    Reply r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args << ": " << r.json;
    return r.ok ? r.value() : json::Value();
  }

  void add(int64_t listing_id, int64_t quantity) {
    ok("add_to_cart", "{\"listingId\":" + std::to_string(listing_id) + ",\"quantity\":" + std::to_string(quantity) +
                          "}");
  }

  // The cart line quantity of a listing, or -1 when it has no line.
  int64_t in_cart(int64_t listing_id) {
    return count("SELECT COALESCE((SELECT quantity FROM cart_items WHERE listing_id = " +
                 std::to_string(listing_id) + "), -1)");
  }

  int64_t stock(int64_t listing_id) {
    return count("SELECT quantity FROM marketplace_listings WHERE id = " + std::to_string(listing_id));
  }

  // Every storefront row; read through `other` when the state's lock must not be taken.
  std::string market_snapshot(db::Connection* other = nullptr) {
    auto tables = {"marketplace_users", "seller_profiles", "stores", "marketplace_listings", "cart_items",
                   "orders", "order_items", "transactions", "messages"};
    return other ? dump_tables(*other, tables) : snapshot(tables);
  }
};

}  // namespace cv::test
