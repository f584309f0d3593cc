/*
 * Tests the bulk collection commands (update, remove, move to wishlist and the trade flag) by
 * calling them through the CollectionDb dispatcher with JSON arguments, as the interface would.
 * SetUp seeds the catalogue and writes three owned rows, a, b and c, which every test edits. row()
 * turns one row into a single string, so one expectation checks quantity, condition, foil,
 * language and location together. The last test adds a trigger that fails part way through each
 * multi-row command and checks that the stored rows match a snapshot taken before the call.
 */
#include <gtest/gtest.h>

#include "collection/collection_fixture.h"

namespace {

using cv::test::CollectionDb;

// Builds a JSON array of ids, adding a comma only once something follows the opening bracket:
// {3,1} gives "[3,1]" and an empty list gives "[]".
std::string id_list(std::initializer_list<int64_t> ids) {
  std::string out = "[";
  for (int64_t id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
  return out + "]";
}

// SetUp writes a as 3 sol-c21 and c as 2 opt-xln, both NM and non-foil, and b as 1 NM foil
// bolt-m10.
class collection_bulk_edits : public ::testing::Test {
 protected:
  void SetUp() override {
    db.seed();
    a = db.owned("sol-c21", 3);
    b = db.owned("bolt-m10", 1, "NM", true);
    c = db.owned("opt-xln", 2);
  }
  // Gives "quantity/condition/foil/language/location" with a null location written as "null", so a
  // fresh row reads like "3/NM/0/en/null"; a deleted id has no row and gives "gone".
  std::string row(int64_t id) {
    return db.text("SELECT quantity || '/' || condition || '/' || foil || '/' || language || '/' || "
                   "COALESCE(location, 'null') FROM collection_items WHERE id = " + std::to_string(id))
        .value_or("gone");
  }

  CollectionDb db;
  int64_t a = 0, b = 0, c = 0;
};

TEST_F(collection_bulk_edits, UpdateSetsTheGivenMembersOnEveryRow) {
  // Only the condition is given, so quantity and foil keep their stored values and the count
  // covers all three ids.
  auto r = db.call("bulk_update_collection", R"({"edit":{"ids":)" + id_list({a, b, c}) + R"(,"condition":"LP"}})");
  EXPECT_EQ(r.json, "3");
  EXPECT_EQ(row(a), "3/LP/0/en/null");
  EXPECT_EQ(row(b), "1/LP/1/en/null");
  EXPECT_EQ(row(c), "2/LP/0/en/null");

  r = db.call("bulk_update_collection",
              R"({"edit":{"ids":)" + id_list({b, b, 999}) + R"(,"foil":false,"language":"de","location":"box"}})");
  EXPECT_EQ(r.json, "2");  // a repeated id counts each time, an unknown one not at all
  EXPECT_EQ(row(b), "1/LP/0/de/box");
  // Absent members keep the stored values: a location is never cleared.
  db.call("bulk_update_collection", R"({"edit":{"ids":)" + id_list({b}) + R"(,"location":null}})");
  EXPECT_EQ(row(b), "1/LP/0/de/box");
}

TEST_F(collection_bulk_edits, QuantityDeltaNeverTakesARowBelowOne) {
  struct Case {
    int64_t delta;
    int64_t after;
  };
  // Each case resets a to quantity 3 first, so a clamp in one case never carries into the next: -5
  // gives 1, not -2, while +2 gives 5 and 0 leaves 3.
  for (Case t : {Case{-5, 1}, Case{2, 5}, Case{-2, 1}, Case{0, 3}}) {
    db.exec("UPDATE collection_items SET quantity = 3 WHERE id = " + std::to_string(a));
    auto r = db.call("bulk_update_collection",
                     R"({"edit":{"ids":)" + id_list({a}) + R"(,"quantity_delta":)" + std::to_string(t.delta) + "}}");
    ASSERT_EQ(r.json, "1");
    EXPECT_EQ(db.count("SELECT quantity FROM collection_items WHERE id = " + std::to_string(a)), t.after) << t.delta;
  }
  // Any bulk update raises a stored quantity below 1.
  db.exec("UPDATE collection_items SET quantity = 0 WHERE id = " + std::to_string(c));
  // The edit is given as a JSON array with the ids first and five nulls; every other member is
  // absent, yet the zero quantity still comes back as 1.
  db.call("bulk_update_collection", R"({"edit":[)" + id_list({c}) + ",null,null,null,null,null]}");
  EXPECT_EQ(row(c), "1/NM/0/en/null");
}

TEST_F(collection_bulk_edits, RemoveDeletesTheKnownIds) {
  // Only ids that exist are counted and deleted, so 999 adds nothing and b is left untouched.
  EXPECT_EQ(db.call("bulk_remove_collection", R"({"ids":)" + id_list({a, 999, c}) + "}").json, "2");
  EXPECT_EQ(row(a), "gone");
  EXPECT_EQ(row(b), "1/NM/1/en/null");
  EXPECT_EQ(row(c), "gone");
}

TEST_F(collection_bulk_edits, MoveMakesOneWishPerRowAndDropsTheRest) {
  // Gives b a quantity, notes, location and price before the move, so the check below can show
  // which values the new wish takes.
  db.exec("UPDATE collection_items SET quantity = 2, notes = 'keep', location = 'binder', purchase_price = 9 "
          "WHERE id = " + std::to_string(b));
  db.wished("bolt-m10");  // an existing wish of the printing is not merged
  EXPECT_EQ(db.call("bulk_move_to_wishlist", R"({"ids":)" + id_list({b, 999}) + "}").json, "1");
  EXPECT_EQ(row(b), "gone");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM wishlist_items"), 2);
  EXPECT_EQ(db.text("SELECT scryfall_id || '/' || quantity || '/' || foil || '/' || priority || '/' || notes || '/' "
                    "|| COALESCE(target_price, 'null') FROM wishlist_items ORDER BY id DESC LIMIT 1"),
            "bolt-m10/2/1/0/keep/null");
  // Both wishes, the one written by wished() and the one the move made, carry an added_at ending
  // in +00:00.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM wishlist_items WHERE added_at LIKE '%+00:00'"), 2);

  // A list with only unknown ids answers 0 and adds no wish.
  EXPECT_EQ(db.call("bulk_move_to_wishlist", R"({"ids":[999]})").json, "0");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM wishlist_items"), 2);
}

TEST_F(collection_bulk_edits, EmptyIdListsAnswerZero) {
  // The snapshot shows that the three empty calls wrote nothing; the last two calls show that a
  // wrongly typed id or ids value is rejected with a message naming the argument and the command.
  const std::string before = db.snapshot();
  EXPECT_EQ(db.call("bulk_update_collection", R"({"edit":{"ids":[],"condition":"HP"}})").json, "0");
  EXPECT_EQ(db.call("bulk_remove_collection", R"({"ids":[]})").json, "0");
  EXPECT_EQ(db.call("bulk_move_to_wishlist", R"({"ids":[]})").json, "0");
  EXPECT_EQ(db.snapshot(), before);
  EXPECT_EQ(db.call("bulk_update_collection", R"({"edit":{"ids":["1"]}})").error(),
            "invalid args `edit` for command `bulk_update_collection`: invalid type: string \"1\", expected i64");
  EXPECT_EQ(db.call("bulk_remove_collection", R"({"ids":4})").error(),
            "invalid args `ids` for command `bulk_remove_collection`: invalid type: integer `4`, expected a sequence");
}

// A failure at the second row of any multi-row change leaves every row as it was.
TEST_F(collection_bulk_edits, AFailurePartWayChangesNothing) {
  struct Case {
    const char* command;
    std::string args;
    std::string event;  // the statement that fails at row `b`
    std::string table;
  };
  // Every case acts on all three rows, so the fault at b strikes after a has already been handled.
  const std::string ids = id_list({a, b, c});
  // Picks row b by its old id for UPDATE and DELETE triggers; a wishlist INSERT has no stored id
  // yet, so that case matches the new row's printing instead.
  const std::string on_b = "OLD.id = " + std::to_string(b);
  const Case cases[] = {
      {"set_collection_trade", R"({"on":true,"ids":)" + ids + "}", "UPDATE", "collection_items"},
      {"bulk_update_collection", R"({"edit":{"condition":"DMG","quantity_delta":4,"ids":)" + ids + "}}", "UPDATE",
       "collection_items"},
      {"bulk_remove_collection", R"({"ids":)" + ids + "}", "DELETE", "collection_items"},
      {"bulk_move_to_wishlist", R"({"ids":)" + ids + "}", "DELETE", "collection_items"},
      {"bulk_move_to_wishlist", R"({"ids":)" + ids + "}", "INSERT", "wishlist_items"},
  };
  for (const Case& t : cases) {
    // A fresh database per case keeps one case's temp trigger out of the next; its rows are
    // written in SetUp's order, so they get the ids that ids and on_b were built from.
    CollectionDb fresh;
    fresh.seed();
    fresh.owned("sol-c21", 3);
    fresh.owned("bolt-m10", 1, "NM", true);
    fresh.owned("opt-xln", 2);
    fresh.fault(t.event, t.table, t.table == "wishlist_items" ? "NEW.scryfall_id = 'bolt-m10'" : on_b);
    const std::string before = fresh.snapshot();
    auto r = fresh.call(t.command, t.args);
    EXPECT_FALSE(r.ok) << t.command << " " << t.event;
    // The RAISE message reaches the caller wrapped as a database error.
    EXPECT_EQ(r.error(), "database error: injected fault") << t.command;
    EXPECT_EQ(fresh.snapshot(), before) << t.command << " " << t.event;
  }
}

}  // namespace
