/*
 * Checks how deck snapshots are compared, stored and read back. Tallies of cards keyed by name go
 * through diff_snapshots, and the resulting lines are flattened to text or JSON so a whole diff
 * compares as one string. The fixture tests build tallies from real deck rows with
 * read_snapshot_rows and build_card_tally, and they write versions with write_deck_snapshot. The
 * last test reads both the object form and the array form of a stored snapshot, and it checks the
 * error text for malformed ones.
 */
#include <gtest/gtest.h>

#include "base/app_error.h"
#include "decks/deck_fixture.h"
#include "json/text_record.h"
#include "services/decks/deck_snapshots.h"

namespace cv::decks {
namespace {

// Fields go in the order label, quantity, printings, so a call without a label leaves the label
// unset.
CardTally tally(int64_t quantity, std::set<std::string> printings, std::optional<std::string> label = std::nullopt) {
  return {std::move(label), quantity, std::move(printings)};
}

// Renders each line as name:kind:before>after:old label>new label, with "-" for an absent label,
// then appends the net count. For example, one added card with no labels gives "New:added:0>3:->-
// net 3".
std::string lines_of(const VersionDiff& d) {
  std::string out;
  for (const auto& l : d.lines) {
    out += l.name + ":" + l.kind + ":" + std::to_string(l.before_qty) + ">" + std::to_string(l.after_qty) + ":" +
           l.before_printing.value_or("-") + ">" + l.after_printing.value_or("-") + " ";
  }
  return out + "net " + std::to_string(d.net_cards);
}

// One table row. The name is only used to tag a failing expectation.
struct DiffCase {
  std::string name;
  Tally before;
  Tally after;
  std::string expected;
};

// count_and_printing gives two lines for one card. The first is a quantity line without labels.
// The second is a printing line that shows both labels although they match, because the printings
// went from {a} to {a, b}. In added_and_removed, New sorts before Old and net is 3 - 2 = 1. In
// byte_order, Zebra comes before apple because 'Z' (0x5A) sorts before 'a' (0x61).
TEST(DiffSnapshots, ReportsCardsByNameOverAllBoards) {
  const std::vector<DiffCase> cases{
      {"fewer_copies", {{"Bolt", tally(4, {"a"}, "M10 #146")}}, {{"Bolt", tally(3, {"a"}, "M10 #146")}},
       "Bolt:quantity:4>3:->- net -1"},
      {"printing_swap", {{"Bolt", tally(4, {"a"}, "M10 #146")}}, {{"Bolt", tally(4, {"b"}, "2XM #117")}},
       "Bolt:printing:4>4:M10 #146>2XM #117 net 0"},
      {"count_and_printing", {{"Bolt", tally(4, {"a"}, "M10 #146")}}, {{"Bolt", tally(2, {"a", "b"}, "M10 #146")}},
       "Bolt:quantity:4>2:->- Bolt:printing:4>2:M10 #146>M10 #146 net -2"},
      {"added_and_removed", {{"Old", tally(2, {"o"}, "OLD")}}, {{"New", tally(3, {"n"})}},
       "New:added:0>3:->- Old:removed:2>0:OLD>- net 1"},
      {"byte_order", {}, {{"apple", tally(1, {"x"})}, {"Zebra", tally(1, {"y"})}},
       "Zebra:added:0>1:->- apple:added:0>1:->- net 2"},
      {"unchanged", {{"Same", tally(2, {"s"})}}, {{"Same", tally(2, {"s"})}}, "net 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(diff_snapshots(c.before, c.after)), c.expected) << c.name;
}

// Keys come out in field order, and an absent label is written as null rather than left out.
TEST(DiffSnapshots, JsonKeysInOrder) {
  const VersionDiff d = diff_snapshots({}, {{"New", tally(3, {"n"}, "SET #1")}});
  EXPECT_EQ(json::to_json(d),
            R"({"lines":[{"name":"New","kind":"added","before_qty":0,"after_qty":3,"before_printing":null,)"
            R"("after_printing":"SET #1"}],"net_cards":3})");
}

class Snapshots : public ::testing::Test {
 protected:
  // Two printings of Lightning Bolt share one oracle id. Plains has a set but no collector number.
  Snapshots() {
    db.simple("bolt-m10", "Lightning Bolt", {}, {.set = "m10", .number = "146"});
    db.printing_of("bolt-2xm", "o-bolt-m10", "Lightning Bolt", {.set = "2xm", .number = "117"});
    db.simple("plains", "Plains", {}, {.set = "lea", .number = std::nullopt});
    deck = db.deck("Burn");
  }
  test::DeckDb db;
  int64_t deck = 0;
};

// The first half moves every row to mainboard and expects no lines, since the tally merges boards
// by card name. The second half feeds rows in directly. The two Bolt printings add up to 1 + 2 = 3
// copies under one name, with both ids kept. Plains gets the bare upper-cased set code. An id with
// no catalogue row is keyed by that id and has no label.
TEST_F(Snapshots, MovingCopiesBetweenBoardsIsNoDifference) {
  db.deck_row(deck, "bolt-m10", "mainboard", 2);
  db.deck_row(deck, "bolt-m10", "sideboard", 2, "Burn", "a, b");
  db.deck_row(deck, "plains", "mainboard", 20);
  auto conn = db.lock();
  const auto before_rows = read_snapshot_rows(*conn, deck);
  conn->exec("UPDATE deck_cards SET category = 'mainboard'");
  const auto after_rows = read_snapshot_rows(*conn, deck);
  EXPECT_EQ(diff_snapshots(build_card_tally(*conn, before_rows), build_card_tally(*conn, after_rows)).lines.size(), 0u);

  const Tally t = build_card_tally(*conn, {{"bolt-m10", "mainboard", 1, {}, {}},
                                            {"bolt-2xm", "sideboard", 2, {}, {}},
                                            {"plains", "mainboard", 3, {}, {}},
                                            {"gone", "mainboard", 4, {}, {}}});
  EXPECT_EQ(t.at("Lightning Bolt").quantity, 3);
  EXPECT_EQ(t.at("Lightning Bolt").label, "M10 #146");
  EXPECT_EQ(t.at("Lightning Bolt").printings, (std::set<std::string>{"bolt-2xm", "bolt-m10"}));
  EXPECT_EQ(t.at("Plains").label, "LEA");
  EXPECT_EQ(t.at("gone").label, std::nullopt);
}

// A name or notes made only of spaces falls back to a default. The name becomes "Snapshot " plus
// the date part of created_at, and the notes become NULL; any other text is trimmed. The card
// count sums every board, token row included: 60 + 15 + 2 = 77.
TEST_F(Snapshots, WriteStoresTheRowsWithTheirCountNameAndNotes) {
  db.deck_row(deck, "bolt-m10", "mainboard", 60, "Burn", "Red, cheap");
  db.deck_row(deck, "plains", "sideboard", 15);
  db.deck_row(deck, "plains", "token", 2);
  auto conn = db.lock();
  const int64_t blank = write_deck_snapshot(*conn, deck, "   ", std::string("  "));
  const int64_t named = write_deck_snapshot(*conn, deck, "  Before the event ", std::string(" swap bolts "));
  auto st = conn->prepare("SELECT name, card_count, notes, snapshot, created_at FROM deck_versions ORDER BY id");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "Snapshot " + st.get_text(4).substr(0, 10));
  EXPECT_EQ(st.get_int(1), 77);
  EXPECT_TRUE(st.is_null(2));
  const std::string stored = st.get_text(3);
  // rfind(..., 0) == 0 checks that the stored JSON starts with the first row in object form, with
  // all five keys.
  EXPECT_EQ(stored.rfind(R"([{"scryfall_id":"bolt-m10","category":"mainboard","quantity":60,)"
                         R"("custom_category":"Burn","tags":"Red, cheap"},)", 0),
            0u);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "Before the event");
  EXPECT_EQ(st.get_text(2), "swap bolts");
  // The two writes get consecutive version ids.
  EXPECT_EQ(named, blank + 1);

  const auto back = parse_snapshot(stored);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].tags, "Red, cheap");
  EXPECT_EQ(back[2].custom_category, std::nullopt);
  EXPECT_THROW(write_deck_snapshot(*conn, 999, "x", std::nullopt), AppError);
}

// A row may be an object, where custom_category and tags may be missing or null. It may also be an
// array of three or five values in the same field order. snapshot_text writes the object form back
// with explicit nulls.
TEST(SnapCards, ReadOldAndNewForms) {
  const auto rows = parse_snapshot(R"([{"scryfall_id":"a","category":"mainboard","quantity":4},)"
                                   R"({"scryfall_id":"b","category":"x","quantity":1,"custom_category":null,"tags":null},)"
                                   R"(["c","sideboard",2],["d","token",1,"Cat","t1, t2"]])");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].custom_category, std::nullopt);
  EXPECT_EQ(rows[2].quantity, 2);
  EXPECT_EQ(rows[3].tags, "t1, t2");
  EXPECT_EQ(snapshot_text({rows[0]}), R"([{"scryfall_id":"a","category":"mainboard","quantity":4,)"
                                      R"("custom_category":null,"tags":null}])");

  // Returns the error text, or an empty string when parsing succeeds, so that the prefix checks
  // below then fail.
  auto error_of = [](const std::string& text) {
    try {
      parse_snapshot(text);
    } catch (const AppError& e) {
      return e.display();
    }
    return std::string();
  };
  // A two-value array is refused by its length. A missing field is named in the message, also when
  // it sits in a later row.
  EXPECT_EQ(error_of(R"([{"id":"a","category":"m","quantity":1}])").rfind("serialization error: missing field `scryfall_id` at line 1", 0), 0u);
  EXPECT_EQ(error_of(R"([["a","m"]])").rfind("serialization error: invalid length 2, expected struct SnapCard with 5 elements", 0), 0u);
  EXPECT_EQ(error_of(R"([{"scryfall_id":"a","category":"m","quantity":1},{"scryfall_id":"b","category":"m"}])")
                .rfind("serialization error: missing field `quantity`", 0),
            0u);
}

}  // namespace
}  // namespace cv::decks
