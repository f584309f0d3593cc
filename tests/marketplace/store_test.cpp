/*
 * Checks demo marketplace seeding, the overview counts, the lock guard and strict argument reading
 * of the storefront commands. The catalogue helper writes priced printings, of which seeding lists
 * at most twelve here under a single demo seller and store. demo_listings reads these listings
 * back keyed by printing. Each test compares a command's JSON or the rows it wrote. Failure cases
 * compare a snapshot of every storefront table before and after, showing that nothing was kept.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "marketplace/market_fixture.h"

namespace {

using cv::test::MarketDb;

class store : public ::testing::Test {
 protected:
  // `n` printings whose dollar price is 1.5, 2.5, ... and a few that must not be picked.
  void catalogue(int n) {
    // Printing i costs 1.5 + i dollars, so each is above 1; odd i are lorcana and even i mtg, so
    // seeding is fed both games.
    for (int i = 0; i < n; ++i)
      db.priced("card-" + std::to_string(i), "Card " + std::to_string(i), {.usd = 1.5 + i}, i % 2 ? "lorcana" : "mtg");
    // Exactly 1.0, a euro price only, and no price: none of these three is listed, as the counts
    // in the tests below show.
    db.priced("one-dollar", "One Dollar", {.usd = 1.0});
    db.priced("euro-only", "Euro Only", {.eur = 9.0});
    db.priced("unpriced", "Unpriced", {});
  }
  int64_t seed() { return db.ok("seed_demo_marketplace").get<int64_t>(); }
  // printing → price of the demo seller's listings
  std::map<std::string, double> demo_listings() {
    std::map<std::string, double> out;
    auto conn = db.lock();
    // The joins keep only listings whose seller profile owns the store they sit in, with the NM,
    // non-foil, English, active, 1-to-3 stock shape seeding gives; a listing written by
    // MarketDb::listing without a seller is never read here.
    auto st = conn->prepare(
        "SELECT l.scryfall_id, l.price FROM marketplace_listings l JOIN seller_profiles sp ON sp.id = l.seller_id "
        "JOIN stores s ON s.id = l.store_id AND s.seller_id = sp.id WHERE l.condition = 'NM' AND l.foil = 0 "
        "AND l.language = 'en' AND l.status = 'active' AND l.quantity BETWEEN 1 AND 3");
    while (st.step()) out[st.get_text(0)] = st.get_double(1);
    return out;
  }
  std::string overview() { return db.call("marketplace_overview").json; }
  MarketDb db;
};

TEST_F(store, AFreshDatabaseHasAnEmptyOverviewAndOneLocalUserOnDemand) {
  EXPECT_EQ(overview(), R"({"users":0,"sellers":0,"stores":0,"listings":0,"orders":0,"messages":0})");
  // The local user is made by the first command that needs it; the later get_cart and
  // unread_message_count find it and neither add a row nor change its created_at.
  db.ok("get_cart");
  const std::string first = *db.text("SELECT created_at FROM marketplace_users");
  db.ok("get_cart");
  db.ok("unread_message_count");
  EXPECT_EQ(db.text("SELECT group_concat(username || '|' || display_name || '|' || created_at) FROM marketplace_users"),
            "local|You|" + first);
  EXPECT_EQ(overview(), R"({"users":1,"sellers":0,"stores":0,"listings":0,"orders":0,"messages":0})");
}

TEST_F(store, SeedingFillsTheDemoStoreFromPricedPrintings) {
  catalogue(15);
  EXPECT_EQ(seed(), 12);
  auto listed = demo_listings();
  ASSERT_EQ(listed.size(), 12u);
  for (const auto& [card, price] : listed) {
    ASSERT_EQ(card.rfind("card-", 0), 0u) << card;
    // Each price equals the catalogue price derived from the printing's number, e.g. card-4 at
    // 5.5.
    EXPECT_DOUBLE_EQ(price, 1.5 + std::stoi(card.substr(5))) << card;
  }
  auto front = db.ok("storefront_listings");
  ASSERT_EQ(front.size(), 12u);
  for (const auto& l : front) EXPECT_EQ(l["seller"], "The Kettlewick Emporium");
  EXPECT_EQ(db.text("SELECT u.username || '|' || u.display_name || '|' || sp.business_name || '|' || sp.rating || "
                    "'|' || sp.verified || '|' || s.name || '|' || s.slug || '|' || s.description FROM stores s "
                    "JOIN seller_profiles sp ON sp.id = s.seller_id JOIN marketplace_users u ON u.id = sp.user_id"),
            "demo_seller|Demo Seller|The Kettlewick Emporium|4.8|1|The Kettlewick Emporium|kettlewick-emporium|"
            "Demo storefront");
  // All listings share one created_at, so one timestamp is taken for the whole seeding.
  EXPECT_EQ(db.count("SELECT COUNT(DISTINCT created_at) FROM marketplace_listings"), 1);
  EXPECT_EQ(overview(), R"({"users":1,"sellers":1,"stores":1,"listings":12,"orders":0,"messages":0})");
}

TEST_F(store, SeedingAgainReplacesTheDemoListingsAndKeepsTheSeller) {
  catalogue(12);  // exactly twelve qualify, so both seedings list the same printings
  // A listing with no seller on a printing the demo seller also lists; reseeding must leave it
  // alone.
  const int64_t own = db.listing("card-0", 9, 1);
  EXPECT_EQ(seed(), 12);
  const auto first = demo_listings();
  // The demo seller's profile is the first one made in this database, hence seller_id = 1.
  const std::string first_ids = *db.text("SELECT group_concat(id) FROM marketplace_listings WHERE seller_id = 1");
  auto seller_ids = [&] {
    return *db.text("SELECT group_concat(id) FROM seller_profiles") + "|" +
           *db.text("SELECT group_concat(id) FROM stores");
  };
  const std::string first_seller = seller_ids();
  // A demo listing sold out by checkout is replaced like the others.
  db.exec("UPDATE marketplace_listings SET quantity = 0, status = 'sold' WHERE id IN (" + first_ids + ")");

  EXPECT_EQ(seed(), 12);
  EXPECT_EQ(demo_listings(), first);
  // Reseeding deletes the old demo rows and inserts new ones, so none of the first ids survive,
  // while the seller profile and store ids are reused.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM marketplace_listings WHERE id IN (" + first_ids + ")"), 0);
  EXPECT_EQ(seller_ids(), first_seller);
  EXPECT_EQ(db.stock(own), 1) << "the local user's own listing is not the demo seller's";
  EXPECT_EQ(overview(), R"({"users":1,"sellers":1,"stores":1,"listings":13,"orders":0,"messages":0})");
}

TEST_F(store, SeedingAddsWhatTheCatalogueHas) {
  EXPECT_EQ(seed(), 0);  // empty catalogue: the seller exists, with nothing to sell
  EXPECT_EQ(overview(), R"({"users":1,"sellers":1,"stores":1,"listings":0,"orders":0,"messages":0})");
  catalogue(5);
  // A price of its own is not needed: the catalogue's fallback price counts.
  db.priced("fallback-1", "Fallback", {});
  db.exec("INSERT INTO oracle_price_fallback (oracle_id, usd) VALUES ('o-fallback-1', 7.5)");
  // The five catalogue printings plus the one priced only through oracle_price_fallback give 6,
  // and that listing takes the fallback's 7.5.
  EXPECT_EQ(seed(), 6);
  EXPECT_DOUBLE_EQ(demo_listings().at("fallback-1"), 7.5);
}

TEST_F(store, AFailedSeedingWritesNothing) {
  // A store already holds the slug the demo store needs, so seeding fails on the slug; whatever it
  // wrote earlier in the call must be rolled back for the snapshots to match.
  db.exec("INSERT INTO marketplace_users (username, created_at) VALUES ('other', 'x')");
  db.exec("INSERT INTO seller_profiles (user_id, created_at) VALUES (1, 'x')");
  db.exec("INSERT INTO stores (seller_id, name, slug, created_at) VALUES (1, 'Other', 'kettlewick-emporium', 'x')");
  catalogue(3);
  const std::string before = db.market_snapshot();
  EXPECT_EQ(db.call("seed_demo_marketplace").error(), "database error: UNIQUE constraint failed: stores.slug");
  EXPECT_EQ(db.market_snapshot(), before);
}

TEST_F(store, APoisonedLockStopsEveryCommandBeforeItWrites) {
  db.seed();
  const std::string before = db.market_snapshot();
  // Poisoning the shared connection's lock makes every command below fail to take it.
  db.state().db.poison();
  const std::pair<const char*, const char*> calls[] = {
      {"list_listings", "{}"},
      {"create_listing", R"({"listing":{"scryfall_id":"bolt-m10","price":1}})"},
      {"publish_listing", R"({"id":1,"active":true})"},
      {"delete_listing", R"({"id":1})"},
      {"storefront_listings", "{}"},
      {"add_to_cart", R"({"listingId":1,"quantity":1})"},
      {"update_cart_item", R"({"id":1,"quantity":1})"},
      {"remove_cart_item", R"({"id":1})"},
      {"clear_cart", "{}"},
      {"get_cart", "{}"},
      {"checkout", "{}"},
      {"list_orders", "{}"},
      {"send_message", R"({"recipientId":1,"body":"hi"})"},
      {"message_seller", R"({"listingId":1,"body":"hi"})"},
      {"get_thread", R"({"otherUserId":1})"},
      {"list_conversations", "{}"},
      {"unread_message_count", "{}"},
      {"marketplace_overview", "{}"},
      {"seed_demo_marketplace", "{}"},
  };
  for (const auto& [name, args] : calls)
    EXPECT_EQ(db.call(name, args).error(), "state is locked or unavailable") << name;
  // The empty body is refused before the lock is taken.
  EXPECT_EQ(db.call("send_message", R"({"recipientId":1,"body":"  "})").error(),
            "invalid input: message body is empty");
  // A separate connection on the same file reads the tables, since market_snapshot without one
  // would need the poisoned lock.
  cv::db::Connection reader = cv::db::open_connection(db.dir() / "corvalunde.db");
  EXPECT_EQ(db.market_snapshot(&reader), before);
}

TEST_F(store, ArgumentsAreReadStrictly) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"add_to_cart", R"({"listingId":1})",
       "invalid args `quantity` for command `add_to_cart`: command add_to_cart missing required key quantity"},
      {"add_to_cart", R"({"listingId":1.5,"quantity":1})",
       "invalid args `listingId` for command `add_to_cart`: invalid type: floating point `1.5`, expected i64"},
      {"publish_listing", R"({"id":1,"active":1})",
       "invalid args `active` for command `publish_listing`: invalid type: integer `1`, expected a boolean"},
      {"send_message", R"({"recipientId":1,"body":"hi","orderId":"7"})",
       "invalid args `orderId` for command `send_message`: invalid type: string \"7\", expected i64"},
  };
  for (const Case& c : cases) EXPECT_EQ(db.call(c.command, c.args).error(), c.error) << c.command << " " << c.args;
  // All-zero counts show that none of the refused calls wrote anything, not even the local user.
  EXPECT_EQ(overview(), R"({"users":0,"sellers":0,"stores":0,"listings":0,"orders":0,"messages":0})");
}

}  // namespace
