/*
 * Checks the listing commands: creating, publishing, deleting and listing a seller's own listings,
 * and the storefront that shows active listings with stock, newest first. The listings fixture
 * seeds a MarketDb, creates listings through create_listing and reads a stored row back as
 * pipe-separated text with row. storefront_pages extends it with fourteen listings that share
 * stamps, plus a walk helper that follows the storefront's next cursor page by page. Pages are
 * compared with the whole unpaged list both before and after ensure_own_indexes, so paging must
 * give the same order either way.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "db/own_indexes.h"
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
    // The last two characters are the store and seller null tests joined together, so an unowned
    // listing ends in 11; a missing row reads as missing.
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
  // Quantity defaults to 1, and a zero or negative quantity also becomes 1. Condition is stored
  // exactly as given, case and spaces included, and a whole price reads back from SQLite as 4.0.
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
  // Every created_at is an ISO stamp with a +00:00 offset.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM marketplace_listings WHERE created_at LIKE '____-__-__T%+00:00'"), 7);
  // Listings need no local user.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM marketplace_users"), 0);
}

TEST_F(listings, CreateRefusesBadListingsAndWritesNothing) {
  struct Case {
    const char* listing;
    const char* error;
  };
  // Each case fails at a different stage: the price check, argument decoding of a missing or null
  // price, and the foreign key to the printing; none of them leaves a row.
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
  // Made after the first listing, so it is listed first.
  const int64_t empty = db.listing("sol-c21", 3, 0, "draft");
  auto mine = db.ok("list_listings");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0]["id"], empty);  // newest first
  EXPECT_EQ(db.ok("storefront_listings").size(), 0u);

  publish(id, true);
  publish(empty, true);  // active, but with no stock it stays out of the storefront
  EXPECT_EQ(row(empty), "0|NM|0|en|active|3.0|11");
  // Only the published listing with stock shows, and with no seller it is named Local Seller.
  EXPECT_EQ(db.call("storefront_listings").json,
            R"([{"id":)" + std::to_string(id) +
                R"(,"scryfall_id":"bolt-m10","card_name":"Lightning Bolt","image_small":null,"set_code":"m10",)"
                R"("condition":"NM","foil":false,"price":2.5,"quantity":2,"seller":"Local Seller"}])");

  // A raw update marks it sold; publishing it again works, and unpublishing returns it to draft
  // with its stock unchanged.
  db.exec("UPDATE marketplace_listings SET status = 'sold' WHERE id = " + std::to_string(id));
  publish(id, true);  // a sold listing can be offered again
  publish(id, false);
  EXPECT_EQ(row(id), "2|NM|0|en|draft|2.5|11");
  EXPECT_EQ(db.ok("storefront_listings").size(), 0u);
  // Publishing an unknown id is not an error.
  EXPECT_EQ(db.call("publish_listing", R"({"id":999,"active":true})").json, "null");
}

TEST_F(listings, AFreeListingCannotBePublished) {
  const int64_t id = create(R"({"scryfall_id":"bolt-m10","price":0})");
  // A zero price is refused when publishing, not when creating, and the listing stays a draft.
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
  // Deleting twice returns null both times, so deleting a listing that is already gone is not an
  // error.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(db.call("delete_listing", "{\"id\":" + std::to_string(id) + "}").json, "null");
  EXPECT_EQ(db.call("list_listings").json, "[]");
}

TEST_F(listings, TheStorefrontIsNewestFirstAndNamesEachSeller) {
  // User 1 gets two seller profiles: the first named Corner Shop, the second with no business
  // name.
  db.exec("INSERT INTO marketplace_users (username, display_name, created_at) VALUES ('s', 'S', 'x')");
  db.exec("INSERT INTO seller_profiles (user_id, business_name, created_at) VALUES (1, 'Corner Shop', 'x')");
  db.exec("INSERT INTO seller_profiles (user_id, business_name, created_at) VALUES (1, NULL, 'x')");
  // The last argument links the listing to one of those profiles; the unnamed profile and no
  // profile both show as Local Seller.
  const int64_t shop = db.listing("bolt-m10", 2, 1, "active", 1);
  const int64_t unnamed = db.listing("sol-c21", 3, 1, "active", 2);
  const int64_t own = db.listing("opt-xln", 1, 1);
  // This draft is never shown, whatever its stamp.
  db.listing("cs-mh2", 1, 1, "draft");
  const int64_t same_time = db.listing("cs-mh2", 1, 1);
  // Ordered by the stamps' text: a whole second sorts before its own fractions;
  // equal stamps keep the order the listings were made in.
  const std::pair<int64_t, const char*> stamps[] = {{shop, "2024-01-01T10:00:00.250+00:00"},
                                                    {unnamed, "2024-01-01T10:00:00+00:00"},
                                                    {own, "2024-01-01T10:00:00.250001+00:00"},
                                                    {same_time, "2024-01-01T10:00:00.250+00:00"}};
  for (const auto& [id, stamp] : stamps)
    db.exec("UPDATE marketplace_listings SET created_at = '" + std::string(stamp) + "' WHERE id = " +
            std::to_string(id));
  std::vector<std::pair<int64_t, std::string>> front;
  for (const auto& l : db.ok("storefront_listings")) front.emplace_back(l["id"].get<int64_t>(), l["seller"]);
  // By text the .250001 stamp is newest, then the two equal .250 stamps in creation order, then
  // the whole second, which sorts lowest because '+' comes before '.'.
  EXPECT_EQ(front, (std::vector<std::pair<int64_t, std::string>>{
                       {own, "Local Seller"}, {shop, "Corner Shop"}, {same_time, "Local Seller"}, {unnamed, "Local Seller"}}));
}

}  // namespace

// A store with equal stamps, several sellers, drafts and sold-out listings,
// for the walks through the storefront a page at a time.
class storefront_pages : public listings {
 protected:
  // Fourteen listings priced 1 + i: index 4 is a draft and index 9 has no stock, leaving 12 in the
  // storefront. Indexes 0, 3, 6, 9 and 12 go to profile 1, and the seven stamps repeat, so several
  // listings share a stamp.
  void SetUp() override {
    listings::SetUp();
    db.exec("INSERT INTO marketplace_users (username, display_name, created_at) VALUES ('s', 'S', 'x')");
    db.exec("INSERT INTO seller_profiles (user_id, business_name, created_at) VALUES (1, 'Corner Shop', 'x')");
    const char* stamps[] = {"2024-01-01T10:00:00+00:00", "2024-01-02T10:00:00+00:00", "2024-01-01T10:00:00+00:00",
                            "2024-01-01T10:00:00.5+00:00", "2024-01-02T10:00:00+00:00", "2024-01-01T10:00:00+00:00",
                            "2024-01-03T10:00:00+00:00"};
    const char* printings[] = {"bolt-m10", "sol-c21", "cs-mh2", "opt-xln"};
    for (int i = 0; i < 14; ++i) {
      const char* status = i == 4 ? "draft" : "active";
      const int64_t id = db.listing(printings[i % 4], 1 + i, i == 9 ? 0 : 2, status,
                                    i % 3 ? std::nullopt : std::optional<int64_t>(1));
      db.exec("UPDATE marketplace_listings SET created_at = '" + std::string(stamps[i % 7]) + "' WHERE id = " +
              std::to_string(id));
    }
  }
  // The listings' ids of every page in turn, `limit` a page.
  std::vector<std::vector<int64_t>> walk(int64_t limit) {
    // The first call sends after as null; each later one sends the previous page's next cursor as
    // its JSON text, and the loop stops on a null next or after 50 pages.
    std::vector<std::vector<int64_t>> pages;
    std::string after = "null";
    for (int guard = 0; guard < 50; ++guard) {
      auto page = db.ok("storefront_listings", "{\"limit\":" + std::to_string(limit) + ",\"after\":" + after + "}");
      pages.emplace_back();
      for (const auto& l : page["listings"]) {
        pages.back().push_back(l["id"].get<int64_t>());
        // Each listing's JSON is appended with a trailing comma so the caller can rebuild the
        // whole list as one array.
        whole_text += l.dump() + ",";
      }
      if (page["next"].is_null()) break;
      after = page["next"].dump();
    }
    return pages;
  }
  std::string whole_text;
};

TEST_F(storefront_pages, PagesFollowTheWholeListInItsOrderWithOrWithoutTheIndex) {
  const std::string whole = db.call("storefront_listings").json;
  const auto all = db.ok("storefront_listings");
  // The call with no arguments returns a plain array of every visible listing, the reference for
  // every walk.
  ASSERT_EQ(all.size(), 12u);  // no draft, nothing sold out
  for (const bool indexed : {false, true}) {
    if (indexed) cv::db::ensure_own_indexes(*db.lock());
    EXPECT_EQ(db.call("storefront_listings").json, whole) << "the whole list is the same with the index";
    for (const int64_t limit : {1, 3, 5, 12, 13, 100}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + (indexed ? ", indexed" : ""));
      whole_text.clear();
      const auto pages = walk(limit);
      // Dropping the last comma and wrapping the text in brackets must give exactly the unpaged
      // list, with no listing missed or repeated.
      EXPECT_EQ("[" + whole_text.substr(0, whole_text.size() - 1) + "]", all.dump());
      // Full pages but the last, which is never empty: its end is known without another call.
      EXPECT_EQ(pages.size(), static_cast<size_t>((12 + limit - 1) / limit));
      // For limit 5 that is (12 + 4) / 5 = 3 pages of 5, 5 and 2; limit 12 gives one page whose
      // next is already null.
      for (size_t i = 0; i + 1 < pages.size(); ++i) EXPECT_EQ(pages[i].size(), static_cast<size_t>(limit));
    }
  }
}

TEST_F(storefront_pages, ACursorOutlivesItsListing) {
  cv::db::ensure_own_indexes(*db.lock());
  const auto all = db.ok("storefront_listings");
  auto first = db.ok("storefront_listings", R"({"limit":4})");
  ASSERT_EQ(first["listings"].size(), 4u);
  // Its last listing sells out, another is deleted, and a new one is made: the
  // next page goes on where the first ended.
  db.exec("UPDATE marketplace_listings SET quantity = 0 WHERE id = " + first["listings"][3]["id"].dump());
  db.exec("DELETE FROM marketplace_listings WHERE id = " + all[6]["id"].dump());
  db.listing("bolt-m10", 9, 1);
  // The cursor resumes without its listing: the next three are all[4], all[5] and all[7], skipping
  // the deleted all[6], and the new listing, newer than the cursor, does not appear.
  auto next = db.ok("storefront_listings", R"({"limit":3,"after":)" + first["next"].dump() + "}");
  std::vector<int64_t> got, want;
  for (const auto& l : next["listings"]) got.push_back(l["id"].get<int64_t>());
  for (int i : {4, 5, 7}) want.push_back(all[i]["id"].get<int64_t>());
  EXPECT_EQ(got, want);
}

TEST_F(storefront_pages, LimitsAndCursors) {
  struct Case {
    const char* args;
    const char* answer;  // the number of listings and whether more follow, or the error
  };
  // A limit of 0 or less gives one listing a page, and both values null gives the same plain array
  // as no arguments. A cursor must be a number, a colon and a stamp compared as text, so 9999
  // follows every stamp and 0000 precedes them.
  const Case cases[] = {
      {R"({"limit":0})", "1 more"},
      {R"({"limit":-5})", "1 more"},
      {R"({"limit":9223372036854775807})", "12 end"},
      {R"({"after":null,"limit":null})", "12 whole"},
      {R"({"after":"1:9999"})", "12 end"},  // after every stamp: from the newest
      {R"({"after":"1:0000"})", "0 end"},
      {R"({"after":""})", "invalid input: not a storefront cursor: "},
      {R"({"after":"12"})", "invalid input: not a storefront cursor: 12"},
      {R"({"after":":2024-01-01"})", "invalid input: not a storefront cursor: :2024-01-01"},
      {R"({"after":"1x:2024-01-01"})", "invalid input: not a storefront cursor: 1x:2024-01-01"},
      {R"({"limit":"2"})",
       "invalid args `limit` for command `storefront_listings`: invalid type: string \"2\", expected i64"},
  };
  for (const Case& c : cases) {
    const auto r = db.call("storefront_listings", c.args);
    std::string got;
    // Errors read as their text, the plain array as a count and whole, and a page as its count and
    // whether next is set.
    if (!r.ok) got = r.error();
    else if (r.value().is_array()) got = std::to_string(r.value().size()) + " whole";
    else got = std::to_string(r.value()["listings"].size()) + (r.value()["next"].is_null() ? " end" : " more");
    EXPECT_EQ(got, c.answer) << c.args;
  }
}
