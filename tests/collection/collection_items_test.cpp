/*
 * Exercises the collection-item commands through a test database fixture. Each test calls a
 * command by name with JSON arguments through `db.call`. It then checks the returned JSON or error
 * text, or reads the stored rows back with SQL through `db.count` and `db.text`. The fixture is
 * seeded before every test, so printings such as "sol-c21" and "bolt-m10" exist, while "nope" and
 * the id 999 match nothing. One test skips the command layer and calls the service functions on a
 * locked connection. The last test checks that a dispatcher knows each command of the collection
 * group.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/app_error.h"
#include "collection/collection_fixture.h"
#include "support/denied_reads.h"
#include "services/collection/collection_items.h"

namespace {

using cv::test::CollectionDb;

// gtest builds a new fixture for every test, so each test gets its own CollectionDb and no rows
// carry over between tests.
class collection_items : public ::testing::Test {
 protected:
  // Seeding runs before each test body, so the owned rows a test adds always sit on top of the
  // seeded catalogue.
  void SetUp() override { db.seed(); }

  // The names and ids of `list_collection` with the given arguments.
  std::vector<std::string> listed_names(const std::string& args = "{}") {
    // A failed call marks the test as failed but still returns whatever names were collected. Each
    // listed item nests its card under "card", and the names are kept in the order the command
    // returned them.
    auto r = db.call("list_collection", args);
    EXPECT_TRUE(r.ok) << r.json;
    std::vector<std::string> names;
    for (const auto& item : r.value()) names.push_back(item["card"]["name"].get<std::string>());
    return names;
  }

  CollectionDb db;
};

// `db.count` is used here to read any single integer column, not only COUNT(*).
TEST_F(collection_items, AddStoresAtLeastOneCopyAndTheDefaults) {
  struct Case {
    int64_t given;
    int64_t stored;
  };
  // A quantity of zero or below is stored as one copy, and positive quantities are kept as given.
  // For example, -3 is stored as 1 and 7 is stored as 7.
  for (Case c : {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{7, 7}}) {
    auto r = db.call("add_collection_item",
                     R"({"item":{"scryfall_id":"sol-c21","quantity":)" + std::to_string(c.given) + "}}");
    ASSERT_TRUE(r.ok) << r.json;
    // The command returns the new row's id as a bare JSON integer, which the SQL reads below use
    // to find that row.
    const int64_t id = r.value().get<int64_t>();
    EXPECT_EQ(db.count("SELECT quantity FROM collection_items WHERE id = " + std::to_string(id)), c.stored)
        << c.given;
    // All six defaults are joined into one string so a single comparison checks them. COALESCE
    // turns each NULL into the text null, because one NULL would make the whole concatenation
    // NULL.
    EXPECT_EQ(db.text("SELECT condition || '/' || foil || '/' || language || '/' || "
                      "COALESCE(purchase_price, 'null') || '/' || COALESCE(notes, 'null') || '/' || "
                      "COALESCE(location, 'null') FROM collection_items WHERE id = " + std::to_string(id)),
              "NM/0/en/null/null/null");
  }
  // The stamp is the program's own RFC 3339 UTC text.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM collection_items WHERE added_at LIKE '____-__-__T__:__:__%+00:00'"), 4);
}

TEST_F(collection_items, AddStoresTextsAsGivenAndRefusesUnknownPrintings) {
  // The array form gives the item's members by position: printing, quantity, condition, foil,
  // language, price, notes and location. A string where the foil boolean belongs is refused before
  // anything is stored.
  auto r = db.call("add_collection_item",
                   R"({"item":["opt-xln",2,"weird","true" ,"de",1.25,"n","box"]})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "invalid args `item` for command `add_collection_item`: invalid type: string \"true\", "
                       "expected a boolean");
  // The same array with a real boolean and an empty language is accepted. The unknown condition
  // "weird" and the empty language are stored as given, not replaced by NM or en.
  r = db.call("add_collection_item", R"({"item":["opt-xln",2,"weird",true,"",1.25,"n","box"]})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(db.text("SELECT condition || '/' || foil || '/' || language || '/' || purchase_price || '/' || notes || "
                    "'/' || location FROM collection_items"),
            "weird/1//1.25/n/box");

  // An unknown printing gets past argument checking and is refused by the database's foreign key.
  // That is why the error reads as a database error.
  r = db.call("add_collection_item", R"({"item":{"scryfall_id":"nope","quantity":1}})");
  EXPECT_EQ(r.error(), "database error: FOREIGN KEY constraint failed");
  r = db.call("add_collection_item", R"({"item":{"quantity":2}})");
  EXPECT_EQ(r.error(), "invalid args `item` for command `add_collection_item`: missing field `scryfall_id`");
  // An empty array fails the length check of the eight-position form instead of reporting a
  // missing field.
  r = db.call("add_collection_item", R"({"item":[]})");
  EXPECT_EQ(r.error(), "invalid args `item` for command `add_collection_item`: invalid length 0, expected struct "
                       "NewCollectionItem with 8 elements");
}

TEST_F(collection_items, CollectCardMergesOnlyIntoTheOldestPlainRow) {
  // Rows that are not plain are never touched.
  const int64_t lp = db.owned("sol-c21", 1, "LP");
  const int64_t foil = db.owned("sol-c21", 1, "NM", true);
  const int64_t paid = db.owned("sol-c21", 1, "NM", false, 2.0);
  // This row is inserted directly with a location and a placeholder added_at. The count of five
  // and the quantity checks below show that collect_card does not merge into it either.
  db.exec("INSERT INTO collection_items (scryfall_id, quantity, location, added_at) VALUES ('sol-c21', 1, 'box', 'x')");

  // No plain row exists yet, so the first call inserts one. The second call has a null quantity,
  // adds one copy like the default, and merges into that new row.
  ASSERT_TRUE(db.call("collect_card", R"({"scryfallId":"sol-c21"})").ok);
  ASSERT_TRUE(db.call("collect_card", R"({"scryfallId":"sol-c21","quantity":null})").ok);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM collection_items"), 5);
  // Only the row created by collect_card has an id above the directly inserted one, and 1 + 1
  // copies give 2.
  EXPECT_EQ(db.count("SELECT quantity FROM collection_items WHERE id > " + std::to_string(paid + 1)), 2);
  for (int64_t id : {lp, foil, paid})
    EXPECT_EQ(db.count("SELECT quantity FROM collection_items WHERE id = " + std::to_string(id)), 1);

  // Two plain rows: the lower id gets the copies, even with notes and a trade mark.
  const int64_t first = db.owned("bolt-m10", 1);
  const int64_t second = db.owned("bolt-m10", 1);
  db.exec("UPDATE collection_items SET notes = 'mine', for_trade = 1 WHERE id = " + std::to_string(first));
  ASSERT_TRUE(db.call("collect_card", R"({"scryfallId":"bolt-m10","quantity":3})").ok);
  // A negative quantity counts as one copy. The first row goes 1 + 3 + 1 = 5, and the second plain
  // row is never touched.
  ASSERT_TRUE(db.call("collect_card", R"({"scryfallId":"bolt-m10","quantity":-4})").ok);
  EXPECT_EQ(db.count("SELECT quantity FROM collection_items WHERE id = " + std::to_string(first)), 5);
  EXPECT_EQ(db.count("SELECT quantity FROM collection_items WHERE id = " + std::to_string(second)), 1);

  // An unknown printing fails at the foreign key here as well, so no row is created for it.
  EXPECT_EQ(db.call("collect_card", R"({"scryfallId":"nope"})").error(),
            "database error: FOREIGN KEY constraint failed");
}

TEST_F(collection_items, CollectCardFailsWhenItCannotReadTheRowsRatherThanAddASecondOne) {
  db.owned("bolt-m10", 1);
  {
    cv::db::Connection& conn = *db.state().db.lock();  // the connection outlives the lock
    // For the life of this block, reads of collection_items on this connection are refused, as the
    // expected error text shows.
    cv::test::DeniedReads denied(conn, "collection_items");
    // collect_card has to look for an existing plain row before deciding to insert. That lookup is
    // what fails here.
    EXPECT_EQ(db.call("collect_card", R"({"scryfallId":"bolt-m10"})").error(),
              "database error: access to collection_items.id is prohibited");
  }
  // The failed lookup did not fall through to an insert: there is still one row holding one copy.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM collection_items"), 1);
  EXPECT_EQ(db.count("SELECT quantity FROM collection_items"), 1);
}

TEST_F(collection_items, UpdateChangesOnlyTheGivenMembersAndStoresTheQuantityAsGiven) {
  // The arguments are printing, quantity, condition, foil and price paid, so the row starts as 4
  // LP foil copies bought at 1.5.
  const int64_t id = db.owned("bolt-m10", 4, "LP", true, 1.5);
  db.exec("UPDATE collection_items SET location = 'binder' WHERE id = " + std::to_string(id));
  // Notes are coalesced because the row starts with NULL notes, which would otherwise empty the
  // whole text.
  const std::string row = "SELECT quantity || '/' || condition || '/' || foil || '/' || language || '/' || "
                          "purchase_price || '/' || COALESCE(notes, 'null') || '/' || location "
                          "FROM collection_items WHERE id = " + std::to_string(id);

  // Only notes is given. Every other member keeps its stored value, including the location set
  // directly above.
  ASSERT_TRUE(db.call("update_collection_item", R"({"item":{"id":)" + std::to_string(id) + R"(,"notes":"hi"}})").ok);
  EXPECT_EQ(db.text(row), "4/LP/1/en/1.5/hi/binder");
  // A null location is treated like an absent member, so the row still reads binder afterwards
  // instead of being cleared.
  ASSERT_TRUE(db.call("update_collection_item", R"({"item":{"id":)" + std::to_string(id) +
                                                    R"(,"quantity":9,"condition":"MP","foil":false,"language":"ja",)"
                                                    R"("purchase_price":2,"location":null}})")
                  .ok);
  // The integer price 2 reads back as 2.0, showing it is stored as a real number.
  EXPECT_EQ(db.text(row), "9/MP/0/ja/2.0/hi/binder");

  // Unlike an added row, an edited one takes 0 and below as they are.
  for (int q : {0, -2}) {
    ASSERT_TRUE(db.call("update_collection_item",
                        R"({"item":{"id":)" + std::to_string(id) + R"(,"quantity":)" + std::to_string(q) + "}}")
                    .ok);
    EXPECT_EQ(db.count("SELECT quantity FROM collection_items WHERE id = " + std::to_string(id)), q) << q;
  }

  // An update whose id matches no row still succeeds.
  EXPECT_TRUE(db.call("update_collection_item", R"({"item":{"id":999,"quantity":3}})").ok);
  // Argument types are checked before the id is looked at, so the integer 1 for foil is refused
  // whatever row it names.
  EXPECT_EQ(db.call("update_collection_item", R"({"item":{"id":1,"foil":1}})").error(),
            "invalid args `item` for command `update_collection_item`: invalid type: integer `1`, expected a boolean");
}

TEST_F(collection_items, PricesThatAreNotFiniteAreRefused) {
  // JSON cannot carry them, but callers inside the host can.
  auto conn = db.lock();
  // A valid row is added first so the updates below aim at an existing id.
  const int64_t id = [&] {
    cv::collection::NewCollectionItem item{.scryfall_id = "sol-c21", .quantity = 1};
    return cv::collection::add_collection_item(*conn, item);
  }();
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    // Each non-finite price must throw AppError on add with the input message shown. The update of
    // the existing row must throw as well.
    cv::collection::NewCollectionItem add{.scryfall_id = "sol-c21", .quantity = 1, .purchase_price = bad};
    try {
      cv::collection::add_collection_item(*conn, add);
      // This line is reached only if the add did not throw.
      ADD_FAILURE() << "added a price of " << bad;
    } catch (const cv::AppError& e) {
      EXPECT_EQ(e.display(), "invalid input: purchase_price must be a finite number");
    }
    cv::collection::UpdateCollectionItem upd{.id = id, .purchase_price = bad};
    EXPECT_THROW(cv::collection::update_collection_item(*conn, upd), cv::AppError);
  }
  // Only the first row remains, and no failed update left a price on it.
  EXPECT_EQ(conn->query_int("SELECT COUNT(*) FROM collection_items"), 1);
  EXPECT_EQ(conn->query_int("SELECT COUNT(*) FROM collection_items WHERE purchase_price IS NOT NULL"), 0);
}

TEST_F(collection_items, RemoveDeletesOneRowAndIgnoresUnknownIds) {
  const int64_t a = db.owned("sol-c21", 1);
  db.owned("opt-xln", 1);
  EXPECT_TRUE(db.call("remove_collection_item", "{\"id\":" + std::to_string(a) + "}").ok);
  // Removing an id that matches no row is not an error.
  EXPECT_TRUE(db.call("remove_collection_item", R"({"id":999})").ok);
  // Of the two rows, only the opt-xln row remains.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM collection_items"), 1);
}

TEST_F(collection_items, ListFiltersTheActiveGameByName) {
  db.owned("sol-c21", 1);
  db.owned("bolt-m10", 2);
  db.owned("opt-xln", 1);
  // pika-1 belongs to another game, so it stays out of the list until that game is made active
  // below.
  db.owned("pika-1", 1);
  // Names come back in alphabetical order for the active game.
  const std::vector<std::string> all = {"Lightning Bolt", "Opt", "Sol Ring"};
  EXPECT_EQ(listed_names(), all);
  EXPECT_EQ(listed_names(R"({"filter":null})"), all);
  // A filter of whitespace only acts as no filter.
  EXPECT_EQ(listed_names(R"({"filter":"  \t "})"), all);
  // The filter is trimmed, including the ideographic space U+3000. It then matches part of the
  // name regardless of case.
  EXPECT_EQ(listed_names(R"({"filter":"  bolt \u3000"})"), std::vector<std::string>{"Lightning Bolt"});
  // Here _ matches the o of Sol and the inner space is kept, so the pattern matches the "Sol R" in
  // "Sol Ring".
  EXPECT_EQ(listed_names(R"({"filter":"s_l r"})"), std::vector<std::string>{"Sol Ring"});  // LIKE wildcards stay
  EXPECT_EQ(db.call("list_collection", R"({"filter":3})").error(),
            "invalid args `filter` for command `list_collection`: invalid type: integer `3`, expected a string");

  // After the game switch, only the other game's card is listed.
  ASSERT_TRUE(db.call("set_active_game", R"({"game":"pokemon"})").ok);
  EXPECT_EQ(listed_names(), std::vector<std::string>{"Pikachu"});
}

TEST_F(collection_items, ListWritesTheRowAndItsCardInTheCurrency) {
  const int64_t id = db.owned("bolt-m10", 2, "LP", true, 1.5);
  db.exec("UPDATE collection_items SET notes = 'n', for_trade = 1 WHERE id = " + std::to_string(id));
  // There is one row, so at(0) is that row.
  auto item = db.call("list_collection").value().at(0);
  EXPECT_EQ(item["id"], id);
  EXPECT_EQ(item["quantity"], 2);
  EXPECT_EQ(item["condition"], "LP");
  EXPECT_EQ(item["foil"], true);
  EXPECT_EQ(item["language"], "en");
  EXPECT_EQ(item["purchase_price"], 1.5);
  EXPECT_EQ(item["notes"], "n");
  EXPECT_TRUE(item["location"].is_null());
  EXPECT_EQ(item["for_trade"], true);
  // The stamp is the fixed text that owned() stores, not the clock, which is why an exact value
  // can be compared.
  EXPECT_EQ(item["added_at"], "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(item["card"]["scryfall_id"], "bolt-m10");
  // A card with no power is written as a JSON null, not left out.
  EXPECT_TRUE(item["card"]["power"].is_null());
  // Member order is the record's declaration order.
  const std::string text = db.call("list_collection").json;
  EXPECT_LT(text.find("\"for_trade\""), text.find("\"added_at\""));
  EXPECT_LT(text.find("\"added_at\""), text.find("\"card\""));

  struct Case {
    const char* currency;
    double usd;
    double usd_foil;
  };
  // The usd and usd_foil slots carry the chosen currency's plain and foil prices. For tix both
  // read 0.25, the card's single tix price.
  for (Case c : {Case{"usd", 2.0, 5.0}, Case{"eur", 1.5, 4.0}, Case{"tix", 0.25, 0.25}}) {
    ASSERT_TRUE(db.call("set_setting", std::string(R"({"key":"currency","value":")") + c.currency + "\"}").ok);
    auto card = db.call("list_collection").value().at(0)["card"];
    EXPECT_EQ(card["usd"], c.usd) << c.currency;
    EXPECT_EQ(card["usd_foil"], c.usd_foil) << c.currency;
    EXPECT_EQ(card["eur"], 1.5) << c.currency;  // the last slot is always euros
  }
}

// The long lists ask for a first page and then for every row, both lean: the
// page must be the start of the whole list, ties included, and a lean row
// must say of the row and its card what the whole record says.
TEST_F(collection_items, ListInPagesOfLeanRows) {
  // bolt-2x2 and bolt-m10 are two printings of the same card, so three rows share the name
  // Lightning Bolt.
  const int64_t sol = db.owned("sol-c21", 1);
  const int64_t bolt_a = db.owned("bolt-2x2", 2);
  const int64_t opt = db.owned("opt-xln", 1);
  const int64_t bolt_b = db.owned("bolt-m10", 3, "LP", true, 1.5);
  const int64_t bolt_c = db.owned("bolt-2x2", 1);
  db.owned("pika-1", 1);
  db.exec("UPDATE collection_items SET notes = 'n', location = 'box', for_trade = 1 WHERE id = " +
          std::to_string(bolt_b));
  auto ids = [&](const std::string& args) {
    auto r = db.call("list_collection", args);
    EXPECT_TRUE(r.ok) << r.json;
    std::vector<int64_t> out;
    for (const auto& item : r.value()) out.push_back(item["id"].get<int64_t>());
    return out;
  };
  // The list is ordered by card name. The three Bolt rows from two printings come out in the order
  // they were added, then Opt, then Sol Ring, and pika-1 is left out as another game.
  const std::vector<int64_t> whole = {bolt_a, bolt_b, bolt_c, opt, sol};
  EXPECT_EQ(ids(R"({"lean":true})"), whole);
  EXPECT_EQ(ids(R"({"filter":null,"limit":null,"lean":true})"), whole);
  // n runs from 0 to one past the row count. A limit of 0 gives an empty list and a limit of 6
  // gives all five rows, both for lean rows and for whole records.
  for (size_t n = 0; n <= whole.size() + 1; ++n) {
    // The cast gives a signed count for iterator arithmetic, and min keeps it within the list.
    const std::vector<int64_t> start(whole.begin(), whole.begin() + static_cast<long>(std::min(n, whole.size())));
    EXPECT_EQ(ids(R"({"limit":)" + std::to_string(n) + R"(,"lean":true})"), start) << n;
    EXPECT_EQ(ids(R"({"limit":)" + std::to_string(n) + "}"), start) << n << " whole records";
  }
  // The limit applies after filtering, so the first two Bolt rows come back.
  EXPECT_EQ(ids(R"({"filter":" bolt ","limit":2,"lean":true})"), (std::vector<int64_t>{bolt_a, bolt_b}));
  EXPECT_EQ(ids(R"({"filter":"ring","lean":true})"), std::vector<int64_t>{sol});

  // Lean rows: the row's own members whole, the card's listed members only, with the same values.
  const std::vector<std::string> listed = {"scryfall_id",      "oracle_id",   "name",         "mana_cost",
                                           "type_line",        "rarity",      "set_code",     "collector_number",
                                           "image_small",      "image_normal", "usd",         "usd_foil"};
  for (const char* currency : {"usd", "tix"}) {
    ASSERT_TRUE(db.call("set_setting", std::string(R"({"key":"currency","value":")") + currency + "\"}").ok);
    // A limit of 10 exceeds the five rows, so this is the full list of whole records.
    auto full = db.call("list_collection", R"({"limit":10})").value();
    auto lean = db.call("list_collection", R"({"lean":true})").value();
    ASSERT_EQ(lean.size(), full.size());
    for (size_t i = 0; i < lean.size(); ++i) {
      std::vector<std::string> keys;
      // The card's keys come back in sorted order, so the expected list is sorted before
      // comparing.
      for (auto it = lean[i]["card"].begin(); it != lean[i]["card"].end(); ++it) keys.push_back(it.key());
      std::vector<std::string> sorted = listed;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(keys, sorted);
      for (const auto& key : listed) EXPECT_EQ(lean[i]["card"][key], full[i]["card"][key]) << key << " " << currency;
      // Once the card is removed, a lean row must equal the whole row member for member.
      auto own = lean[i];
      auto whole_own = full[i];
      own.erase("card");
      whole_own.erase("card");
      EXPECT_EQ(own, whole_own) << currency;
    }
  }
  // Written in the record's order, card members as in the whole card.
  const std::string text = db.call("list_collection", R"({"limit":1,"lean":true})").json;
  size_t at = 0;
  for (const auto& key : listed) {
    // Each key is searched from where the previous one was found, so finding all of them proves
    // they appear in the listed order.
    const size_t next = text.find("\"" + key + "\":", at);
    EXPECT_NE(next, std::string::npos) << key;
    at = next;
  }

  // limit is an unsigned 32-bit value, so -1 is refused by argument checking.
  EXPECT_EQ(db.call("list_collection", R"({"limit":-1})").error(),
            "invalid args `limit` for command `list_collection`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(db.call("list_collection", R"({"lean":"yes"})").error(),
            "invalid args `lean` for command `list_collection`: invalid type: string \"yes\", expected a boolean");
}

TEST_F(collection_items, TradeBinderAndTradeMarks) {
  const int64_t sol = db.owned("sol-c21", 1);
  const int64_t bolt = db.owned("bolt-m10", 1);
  db.owned("opt-xln", 1);
  // No row is marked yet, so the binder is an empty JSON array.
  EXPECT_EQ(db.call("trade_binder").json, "[]");

  // The command returns a count. An empty id list gives 0.
  EXPECT_EQ(db.call("set_collection_trade", R"({"ids":[],"on":true})").json, "0");
  const std::string ids = std::to_string(sol) + "," + std::to_string(sol) + ",999," + std::to_string(bolt);
  // Four ids give 3: the repeated sol id counts twice and 999 matches no row.
  EXPECT_EQ(db.call("set_collection_trade", R"({"ids":[)" + ids + R"(],"on":true})").json, "3");
  auto binder = db.call("trade_binder").value();
  ASSERT_EQ(binder.size(), 2u);
  // Binder rows are ordered by card name, like the collection list.
  EXPECT_EQ(binder[0]["card"]["name"], "Lightning Bolt");
  EXPECT_EQ(binder[1]["card"]["name"], "Sol Ring");

  // Unmarking one row returns 1 and leaves only Sol Ring in the binder.
  EXPECT_EQ(db.call("set_collection_trade", "{\"ids\":[" + std::to_string(bolt) + "],\"on\":false}").json, "1");
  EXPECT_EQ(db.call("trade_binder").value().size(), 1u);
  EXPECT_EQ(db.call("set_collection_trade", R"({"ids":[1],"on":1})").error(),
            "invalid args `on` for command `set_collection_trade`: invalid type: integer `1`, expected a boolean");

  // With every row marked, the binder is the same text as the full collection list.
  db.exec("UPDATE collection_items SET for_trade = 1");
  EXPECT_EQ(db.call("trade_binder").json, db.call("list_collection").json);
}

TEST(collection_commands, EveryCommandOfTheGroupIsRegistered) {
  // The list covers the collection, wishlist and sealed-item commands, and each must be known
  // after registration.
  cv::Dispatcher d;
  cv::register_all_commands(d);
  for (const char* name :
       {"add_collection_item", "collect_card", "update_collection_item", "remove_collection_item", "list_collection",
        "trade_binder", "set_collection_trade", "bulk_update_collection", "bulk_remove_collection",
        "bulk_move_to_wishlist", "collection_summary", "collection_pnl", "missing_cards", "owned_oracle_quantities",
        "list_wishlist", "wishlist_summary", "add_wishlist_item", "set_wishlist_target", "remove_wishlist_item",
        "wishlist_alert_count", "move_wishlist_to_collection", "add_sealed_item", "list_sealed_items",
        "delete_sealed_item", "search_sealed_products"})
    EXPECT_TRUE(d.has(name)) << name;
}

}  // namespace
