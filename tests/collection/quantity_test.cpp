// Every path that sets or adds a quantity, given the largest numbers a
// call can carry: stacks saturate, and everything that reads or sums them
// (listings, summaries, the export, the trade binder) keeps working.

#include <gtest/gtest.h>

#include <functional>

#include "collection/collection_fixture.h"
#include "services/collection/quantity.h"

namespace {

using cv::collection::kMaxQuantity;
using cv::test::CollectionDb;

// kHuge is the decimal text of INT64_MAX and kMostNegative that of INT64_MIN, the widest integers
// the JSON calls can carry; every path below must bring them within ±kMaxQuantity instead of
// overflowing.
const std::string kHuge = "9223372036854775807";
const std::string kMostNegative = "-9223372036854775808";

// Runs one command and fails the test on an error answer, printing the command, its arguments and
// the reply; ASSERT_TRUE in a void helper returns only from the helper, so the caller's later
// checks still run.
void ok(CollectionDb& db, const std::string& name, const std::string& args) {
  const auto r = db.call(name, args);
  ASSERT_TRUE(r.ok) << name << " " << args << ": " << r.json;
}

// One way into a stack: a label for the trace, the calls that make or change it, the value every
// row of its table must hold once those calls have run twice, and that table.
struct Path {
  std::string what;
  std::function<void(CollectionDb&)> run;
  int64_t expected;  // the one stack's quantity afterwards
  std::string table = "collection_items";
};

TEST(Quantities, SaturateOnEveryPathThatAddsThem) {
  const Path paths[] = {
      {"add_collection_item",
       [](CollectionDb& db) {
         ok(db, "add_collection_item", R"({"item":{"scryfall_id":"bolt-m10","quantity":)" + kHuge + "}}");
       },
       kMaxQuantity},
      {"collect_card twice",
       [](CollectionDb& db) {
         // Two calls on one stack, with the path run twice, make four INT64_MAX requests whose
         // total must stop at kMaxQuantity.
         for (int i = 0; i < 2; ++i) ok(db, "collect_card", R"({"scryfallId":"bolt-m10","quantity":)" + kHuge + "}");
       },
       kMaxQuantity},
      {"update_collection_item",
       [](CollectionDb& db) {
         // The update sets the quantity of a stack seeded with 3 rather than adding to it, so the
         // huge value is clamped directly.
         const int64_t id = db.owned("bolt-m10", 3);
         ok(db, "update_collection_item", R"({"item":{"id":)" + std::to_string(id) + R"(,"quantity":)" + kHuge + "}}");
       },
       kMaxQuantity},
      {"update_collection_item below zero",
       [](CollectionDb& db) {
         const int64_t id = db.owned("bolt-m10", 3);
         // The expected value shows that a set below zero is clamped to -kMaxQuantity, not raised
         // to zero.
         ok(db, "update_collection_item", R"({"item":{"id":)" + std::to_string(id) + R"(,"quantity":)" + kMostNegative + "}}");
       },
       -kMaxQuantity},
      {"bulk_update_collection up, twice",
       [](CollectionDb& db) {
         // 3 plus INT64_MAX already leaves the range; the second delta and the second run must
         // keep the stack at kMaxQuantity.
         const int64_t id = db.owned("bolt-m10", 3);
         for (int i = 0; i < 2; ++i)
           ok(db, "bulk_update_collection",
              R"({"edit":{"ids":[)" + std::to_string(id) + R"(],"quantity_delta":)" + kHuge + "}}");
       },
       kMaxQuantity},
      {"bulk_update_collection down",
       [](CollectionDb& db) {
         // Expected 1: a delta of INT64_MIN on a stack of 3 stops at one copy, and the second run
         // leaves it there, so this delta does not empty the stack.
         const int64_t id = db.owned("bolt-m10", 3);
         ok(db, "bulk_update_collection",
            R"({"edit":{"ids":[)" + std::to_string(id) + R"(],"quantity_delta":)" + kMostNegative + "}}");
       },
       1},
      {"bulk_update_collection onto a stack stored by an older build",
       [](CollectionDb& db) {
         // The row starts at INT64_MAX, above kMaxQuantity; adding 5 must bring it back to
         // kMaxQuantity rather than wrap or grow.
         const int64_t id = db.owned("bolt-m10", INT64_MAX);
         ok(db, "bulk_update_collection", R"({"edit":{"ids":[)" + std::to_string(id) + R"(],"quantity_delta":5}})");
       },
       kMaxQuantity},
      {"import_collection_csv_text",
       [](CollectionDb& db) {
         // Each run imports one CSV row of INT64_MAX, so the table may end with one stack or two;
         // every row is checked either way.
         ok(db, "import_collection_csv_text",
            R"({"content":"Name,Quantity\nLightning Bolt,)" + kHuge + R"(\n"})");
       },
       kMaxQuantity},
      {"import_collection_list",
       [](CollectionDb& db) { ok(db, "import_collection_list", R"({"text":")" + kHuge + R"( Lightning Bolt\n"})"); },
       kMaxQuantity},
      {"move_wishlist_to_collection",
       [](CollectionDb& db) {
         const int64_t id = db.wished("bolt-m10", INT64_MAX);
         ok(db, "move_wishlist_to_collection", R"({"id":)" + std::to_string(id) + "}");
       },
       kMaxQuantity},
      {"add_wishlist_item",
       [](CollectionDb& db) {
         ok(db, "add_wishlist_item", R"({"item":{"scryfall_id":"bolt-m10","quantity":)" + kHuge + "}}");
       },
       kMaxQuantity, "wishlist_items"},
      {"import_wishlist",
       [](CollectionDb& db) { ok(db, "import_wishlist", R"({"text":")" + kHuge + R"( Lightning Bolt\n"})"); },
       kMaxQuantity, "wishlist_items"},
      {"create_listing",
       [](CollectionDb& db) {
         ok(db, "create_listing", R"({"listing":{"scryfall_id":"bolt-m10","price":1.5,"quantity":)" + kHuge + "}}");
       },
       kMaxQuantity, "marketplace_listings"},
      {"add_sealed_item",
       [](CollectionDb& db) { ok(db, "add_sealed_item", R"({"item":{"name":"Booster box","quantity":)" + kHuge + "}}"); },
       kMaxQuantity, "sealed_items"},
  };
  // Each path gets a freshly seeded database, so rows left by one path never reach another's
  // counts.
  for (const Path& p : paths) {
    SCOPED_TRACE(p.what);
    CollectionDb db;
    db.seed();
    p.run(db);
    // Twice over, as two such stacks (two rows of a file, say) would be.
    p.run(db);
    // typeof catches a sum that SQLite turned into a real on integer overflow, as well as any
    // integer other than the expected one; no row may be either.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM " + p.table + " WHERE typeof(quantity) <> 'integer' OR quantity <> " +
                       std::to_string(p.expected)),
              0);
    // Without at least one row the check above would pass on an empty table.
    EXPECT_GE(db.count("SELECT COUNT(*) FROM " + p.table), 1);
    // Every reader that lists or sums these quantities must still answer without error while
    // saturated stacks are present.
    for (const char* reader : {"list_collection", "trade_binder", "collection_summary", "collection_pnl",
                               "owned_oracle_quantities", "missing_cards", "list_wishlist", "wishlist_summary",
                               "list_sealed_items"}) {
      const auto r = db.call(reader);
      EXPECT_TRUE(r.ok) << reader << ": " << r.json;
    }
    const std::string csv = (db.dir() / "export.csv").string();
    EXPECT_TRUE(db.call("export_collection_csv", R"({"path":)" + cv::json::Value(csv).dump() + "}").ok);
  }
}

// Counts written as "4x", "x4", "2.0" or with spaces are those numbers, and a
// cell that holds no whole number is one copy: no row is lost for its count.
// Only a record the reader cannot take is left out, and the answer names its line.
TEST(Quantities, CsvCountsAreReadAsWrittenAndNoRowIsLostForOne) {
  CollectionDb db;
  db.seed();
  const auto r = db.call("import_collection_csv_text",
                         R"({"content":"Name,Quantity\nLightning Bolt,4x\nOpt,x4\nSol Ring,2.0\nCounterspell,\" 3 \"\n)"
                         R"(Lightning Bolt,99999999999999999999\nOpt,1e3\nSol Ring,NaN\n\"Opt,2\nLightning Bolt,\n"})");
  ASSERT_TRUE(r.ok) << r.json;
  const auto v = r.value();
  // total_rows counts the eight records read, not the rejected one, so it equals imported.
  EXPECT_EQ(v["total_rows"], 8);
  EXPECT_EQ(v["imported"], 8);
  EXPECT_EQ(v["unreadable_rows"], 1);
  EXPECT_EQ(v["unreadable_lines"], cv::json::Value::parse("[9]"));
  // Ordering by id puts the quantities in file order: 4,4,2,3 from the written counts, then 1 for
  // each of the four cells holding no whole number.
  EXPECT_EQ(db.text("SELECT group_concat(quantity, ',') FROM (SELECT quantity FROM collection_items ORDER BY id)"),
            "4,4,2,3,1,1,1,1");
}

}  // namespace
