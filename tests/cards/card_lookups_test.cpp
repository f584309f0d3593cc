/*
 * Drives the card lookup commands through CatalogueDb's call against a small catalogue. SetUp
 * stores two cards with no game given, one of them with three printings and one printing undated.
 * It also adds a card of another game whose printing shares a set number with one of them, and
 * four set rows. The tests check ordering, exact and trimmed matching, filtering by the
 * active_game setting, reading all_parts, and how database failures surface.
 */
#include <gtest/gtest.h>

#include "cards/catalogue_fixture.h"
#include "services/cards/card_lookups.h"

namespace {

using cv::json::Value;
using cv::test::CatalogueDb;

class cards_lookups : public ::testing::Test {
 protected:
  CatalogueDb db;
  void SetUp() override {
    db.card({.oracle_id = "o-bolt", .name = "Lightning Bolt", .power = "3"});
    db.printing({.scryfall_id = "bolt-lea", .oracle_id = "o-bolt", .name = "Lightning Bolt", .set_code = "lea",
                 .collector_number = "161", .released_at = "1993-08-05", .rarity = "common"});
    db.printing({.scryfall_id = "bolt-m10", .oracle_id = "o-bolt", .name = "Lightning Bolt", .set_code = "m10",
                 .collector_number = "146", .released_at = "2009-07-17", .rarity = "common",
                 .image_small = "https://img.example/bolt-m10.jpg"});
    // With no date and an empty rarity, this printing must sort last in get_printings and stay out
    // of list_rarities.
    db.printing({.scryfall_id = "bolt-undated", .oracle_id = "o-bolt", .name = "Lightning Bolt", .set_code = "pxx",
                 .collector_number = "123", .released_at = std::nullopt, .rarity = ""});
    db.card({.oracle_id = "o-snap", .name = "Snapcaster Mage"});
    db.printing({.scryfall_id = "snap-isd", .oracle_id = "o-snap", .name = "Snapcaster Mage", .set_code = "isd",
                 .collector_number = "78", .released_at = "2011-09-30", .rarity = "rare"});
    db.card({.oracle_id = "o-dm", .name = "Dark Magician", .game = "yugioh"});
    db.printing({.scryfall_id = "dm-lob", .oracle_id = "o-dm", .name = "Dark Magician", .set_code = "lob",
                 .collector_number = "005", .rarity = "ultra", .game = "yugioh"});
    // Another game's printing at the same set code and number as a Magic one.
    db.printing({.scryfall_id = "dm-isd", .oracle_id = "o-dm", .name = "Dark Magician", .set_code = "ISD",
                 .collector_number = "78", .rarity = "ultra", .game = "yugioh"});
    // Each set row stores its own card_count, which list_sets must ignore in favour of counting
    // printings; 'emp' has no printings and a NULL type and date.
    db.exec(
        "INSERT INTO sets (code, name, set_type, released_at, card_count, game) VALUES "
        "('lea', 'Limited Edition Alpha', 'core', '1993-08-05', 295, 'mtg'),"
        "('m10', 'Magic 2010', 'core', '2009-07-17', 249, 'mtg'),"
        "('emp', 'Empty', NULL, NULL, 10, 'mtg'),"
        "('lob', 'Legend of Blue Eyes', NULL, '2002-03-08', 126, 'yugioh')");
  }
  // Asserts that the call failed and returns its error text, so a test can compare the message in
  // one line.
  std::string error_of(const std::string& name, const std::string& args) {
    auto r = db.call(name, args);
    EXPECT_FALSE(r.ok) << r.json;
    return r.error();
  }
};

TEST_F(cards_lookups, GetCardFillsStatsAndComparesTheIdExactly) {
  auto r = db.call("get_card", R"({"scryfallId":"bolt-m10"})");
  ASSERT_TRUE(r.ok) << r.json;
  auto card = Value::parse(r.json);
  EXPECT_EQ(card["scryfall_id"], "bolt-m10");
  EXPECT_EQ(card["set_code"], "m10");
  EXPECT_EQ(card["power"], "3");
  EXPECT_EQ(card["game"], "mtg");
  // The upper-cased id must not match: lookup by id is case-sensitive, unlike find_by_set_number.
  EXPECT_EQ(error_of("get_card", R"({"scryfallId":"BOLT-M10"})"), "not found: BOLT-M10");
}

TEST_F(cards_lookups, PrintingsComeNewestFirstWithUndatedLast) {
  auto list = Value::parse(db.call("get_printings", R"({"oracleId":"o-bolt"})").json);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["scryfall_id"], "bolt-m10");
  EXPECT_EQ(list[1]["scryfall_id"], "bolt-lea");
  EXPECT_EQ(list[2]["scryfall_id"], "bolt-undated");
  EXPECT_TRUE(list[0]["power"].is_null()) << "only get_card fills the stats";
  EXPECT_EQ(db.call("get_printings", R"({"oracleId":"nobody"})").json, "[]");
}

TEST_F(cards_lookups, FindBySetNumberTrimsAndFoldsOnlyAsciiCase) {
  // Trimming also removes the ideographic space and the no-break space, but case folding is ASCII
  // only. "0123" does not find "123", so numbers are compared as text with leading zeros kept.
  struct Case {
    const char* set;
    const char* number;
    const char* expected;  // null: JSON null
  } cases[] = {
      {"  LEA\t", "161 ", "bolt-lea"},
      {"\u3000m10\u00a0", "146", "bolt-m10"},
      {"pxx", "0123", nullptr},
      {"lea", "999", nullptr},
  };
  for (const auto& c : cases) {
    Value args = {{"setCode", c.set}, {"number", c.number}};
    auto r = db.call("find_by_set_number", args.dump());
    ASSERT_TRUE(r.ok) << r.json;
    auto v = Value::parse(r.json);
    if (c.expected) EXPECT_EQ(v["scryfall_id"], c.expected) << c.set;
    else EXPECT_TRUE(v.is_null()) << c.set;
  }
}

TEST_F(cards_lookups, FindBySetNumberKeepsToTheGameWhenOneIsGiven) {
  // With a game given, only that game's printings match, and "ISD" still reaches dm-isd through
  // ASCII case folding; a null game searches every game.
  struct Case {
    const char* args;
    const char* expected;  // null: JSON null
  } cases[] = {
      {R"({"setCode":"isd","number":"78","game":"mtg"})", "snap-isd"},
      {R"({"setCode":"isd","number":"78","game":"yugioh"})", "dm-isd"},
      {R"({"setCode":"lob","number":"005","game":"mtg"})", nullptr},
      {R"({"setCode":"lob","number":"005","game":null})", "dm-lob"},
  };
  for (const auto& c : cases) {
    auto r = db.call("find_by_set_number", c.args);
    ASSERT_TRUE(r.ok) << r.json;
    auto v = Value::parse(r.json);
    if (c.expected) EXPECT_EQ(v["scryfall_id"], c.expected) << c.args;
    else EXPECT_TRUE(v.is_null()) << c.args;
  }
}

TEST_F(cards_lookups, SetLookupPassesADatabaseFailureUpButTheCommandAnswersNull) {
  db.exec("ALTER TABLE card_printings RENAME TO card_printings_gone");
  auto conn = db.state().db.lock();
  // lookup_by_set_number throws AppError on the renamed table, while find_by_set_number returns no
  // value instead of throwing.
  EXPECT_THROW(cv::cards::lookup_by_set_number(*conn, "lea", "161"), cv::AppError);
  EXPECT_FALSE(cv::cards::find_by_set_number(*conn, "lea", "161").has_value());
}

TEST_F(cards_lookups, SetsAndRaritiesBelongToTheActiveGame) {
  auto sets = Value::parse(db.call("list_sets").json);
  // Sets come newest first with undated last and include a set without printings; the 'lob' row is
  // left out because it belongs to another game.
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0]["code"], "m10");
  EXPECT_EQ(sets[0]["card_count"], 1) << "counted from printings, not the stored 249";
  EXPECT_EQ(sets[1]["code"], "lea");
  EXPECT_EQ(sets[2]["code"], "emp");
  EXPECT_EQ(sets[2]["card_count"], 0);
  EXPECT_TRUE(sets[2]["released_at"].is_null());
  // Finding the text at position 1, just after the opening bracket, checks that the first object
  // starts with these keys in this order.
  EXPECT_EQ(db.call("list_sets").json.find(R"({"code":"m10","name":"Magic 2010","set_type":"core")"), 1u);

  EXPECT_EQ(db.call("list_rarities").json, R"(["common","rare"])");
  db.setting("active_game", "yugioh");
  EXPECT_EQ(db.call("list_rarities").json, R"(["ultra"])");
  EXPECT_EQ(Value::parse(db.call("list_sets").json).size(), 1u);
  EXPECT_EQ(Value::parse(db.call("random_card").json)["oracle_id"], "o-dm") << "either printing of the one Yu-Gi-Oh! card";
  // A game with no cards makes random_card fail and list_sets return an empty array.
  db.setting("active_game", "lorcana");
  EXPECT_EQ(error_of("random_card", "{}"), "not found: no cards in database");
  EXPECT_EQ(db.call("list_sets").json, "[]");
}

TEST_F(cards_lookups, RelatedCardsReadAllParts) {
  db.card({.oracle_id = "o-meld", .name = "Bruna, the Fading Light",
           .all_parts = R"([
             {"name":"Bruna, the Fading Light","component":"combo_piece"},
             {"name":"Bruna, the Fading Light","component":"meld_part","type_line":"Legendary Creature"},
             {"name":"Lightning Bolt","type_line":""},
             {"name":"","component":"token"},
             {"component":"token"},
             "not an object",
             {"name":"Nowhere Token","component":"token","type_line":7}
           ])"});
  // Three of the seven entries survive. Nameless, empty-named and non-object entries are dropped,
  // and only one of the two Bruna entries is kept. A missing component reads as combo_piece, a
  // matched name brings the newest printing's id and image, and a non-string type_line becomes
  // null.
  auto list = Value::parse(db.call("related_cards", R"({"oracleId":"o-meld"})").json);
  ASSERT_EQ(list.size(), 3u) << list.dump();
  EXPECT_EQ(list[0]["component"], "meld_part");
  EXPECT_EQ(list[0]["type_line"], "Legendary Creature");
  EXPECT_EQ(list[1]["name"], "Lightning Bolt");
  EXPECT_EQ(list[1]["component"], "combo_piece");
  EXPECT_EQ(list[1]["type_line"], "");
  EXPECT_EQ(list[1]["scryfall_id"], "bolt-m10");
  EXPECT_EQ(list[1]["image_small"], "https://img.example/bolt-m10.jpg");
  EXPECT_TRUE(list[2]["scryfall_id"].is_null());
  EXPECT_TRUE(list[2]["type_line"].is_null());

  db.card({.oracle_id = "o-obj", .name = "X", .all_parts = R"({"name":"Y"})"});
  db.card({.oracle_id = "o-bad", .name = "Z", .all_parts = "[{"});
  // An all_parts object instead of an array, unparsable JSON, a card without all_parts and an
  // unknown oracle id each give an empty list, not an error.
  for (const char* id : {"o-obj", "o-bad", "o-snap", "missing"})
    EXPECT_EQ(db.call("related_cards", std::string(R"({"oracleId":")") + id + "\"}").json, "[]") << id;
}

TEST_F(cards_lookups, AMappingFailureIsADatabaseError) {
  // The X'' literal stores the collector number as a blob, so mapping that row fails, and
  // get_printings must report it with the database error prefix.
  db.exec("UPDATE card_printings SET collector_number = X'313631' WHERE scryfall_id = 'bolt-lea'");
  EXPECT_EQ(error_of("get_printings", R"({"oracleId":"o-bolt"})").rfind("database error: ", 0), 0u);
}

}  // namespace
