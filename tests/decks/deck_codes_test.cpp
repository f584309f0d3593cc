/*
 * Tests share deck codes and importing them. encode_deck_code turns a ShareDeck into TQDECK1:
 * followed by padded base64 of compact JSON, and decode_deck_code reverses it. Text that is no
 * code gets one message, and a code that decodes to no deck gets another. The ShareRecords test
 * drives the strict JSON reader behind ShareCard and ShareDeck. The DeckCodeImport fixture runs
 * import_deck_code against a DeckDb to check which names match, which rows and boards are written,
 * and that a failure leaves no deck behind.
 */
#include <gtest/gtest.h>

#include "base/app_error.h"
#include "decks/deck_fixture.h"
#include "json/text_record.h"
#include "services/decks/deck_codes.h"

namespace cv::decks {
namespace {

// Answers the display text of the AppError thrown, or "" when the code decodes.
std::string decode_error(std::string_view code) {
  try {
    decode_deck_code(code);
  } catch (const AppError& e) {
    return e.display();
  }
  return "";
}

TEST(DeckCodes, RoundTripWithOrWithoutPrefix) {
  // The name carries a quote, a backslash, a non-ASCII letter and a newline to test escaping.
  // Counts of -1 and 0 come back unchanged.
  const ShareDeck deck{"Quote \" back\\slash Æther\n", "modern",
                       {{"Lightning Bolt", 4, "mainboard"}, {"Soldier", -1, "token"}, {"Opt", 0, "maybeboard"}}};
  const std::string code = encode_deck_code(deck);
  EXPECT_EQ(code.rfind("TQDECK1:", 0), 0u);
  // Eight is the length of the prefix; the rest must be whole four-character base64 groups.
  EXPECT_EQ((code.size() - 8) % 4, 0u);
  EXPECT_EQ(code.find_first_of(" \n\t"), std::string::npos);
  // Blanks and line breaks around the code are accepted, and so is a code without its prefix.
  for (const std::string& text : {code, "  " + code + "\n", code.substr(8), "\t" + code.substr(8) + "\r\n"}) {
    const ShareDeck back = decode_deck_code(text);
    EXPECT_EQ(back.name, deck.name);
    EXPECT_EQ(back.format, deck.format);
    ASSERT_EQ(back.cards.size(), 3u);
    EXPECT_EQ(back.cards[1].n, "Soldier");
    EXPECT_EQ(back.cards[1].q, -1);
    EXPECT_EQ(back.cards[2].c, "maybeboard");
  }
}

TEST(DeckCodes, TheExampleDeckEncodesItsCompactJson) {
  const std::string code = encode_deck_code({"Burn", "modern", {{"Lightning Bolt", 4, "mainboard"}}});
  // {"name":"Burn","format":"modern","cards":[{"n":"Lightning Bolt","q":4,"c":"mainboard"}]}
  EXPECT_EQ(code,
            "TQDECK1:eyJuYW1lIjoiQnVybiIsImZvcm1hdCI6Im1vZGVybiIsImNhcmRzIjpbeyJuIjoiTGlnaHRuaW5nIEJvbHQiLCJxIjo0LCJjIjoi"
            "bWFpbmJvYXJkIn1dfQ==");
}

TEST(DeckCodes, RefuseWhatIsNoCode) {
  const std::string bad = "invalid input: not a valid Corvalunde deck code";
  const std::string corrupt = "invalid input: deck code is corrupt";
  // bad marks text that is no base64 code at all; corrupt marks a code whose bytes decode but hold
  // no deck.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", corrupt},               // no bytes
      {"TQDECK1:", corrupt},
      {"e30=", corrupt},           // {} without the prefix
      {"tqdeck1:e30=", bad},       // the prefix is case-sensitive
      {"TQDECK1:TQDECK1:e30=", bad},
      {"TQDECK1:abc", bad},        // length not a multiple of four
      {"TQDECK1:eyJ=", bad},       // non-zero trailing bits
      {"TQDECK1:ey J9", bad},      // blank inside
      {"TQDECK1:e30", bad},        // padding missing
      {"TQDECK1:e30=", corrupt},   // {}: no name
      {"TQDECK1:W10=", corrupt},   // []: too short
      {"TQDECK1:bnVsbA==", corrupt},  // null
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(decode_error(code), expected) << code;
}

struct ReaderCase {
  std::string json;
  std::string error;  // empty: reads
};

// The reader's message without its position, which every message must carry.
template <class T>
std::string read_error(const std::string& text) {
  T value;
  auto err = json::read_text(text, value);
  if (!err) return "";
  // Finds the last " at line " and keeps the text before it; a message without one fails the test.
  const size_t at = err->rfind(" at line ");
  EXPECT_NE(at, std::string::npos) << *err;
  return err->substr(0, at);
}

TEST(ShareRecords, ReadTheStoredFormsStrictly) {
  // q must be an integer, not a float or a string. A repeated field on the card itself is refused,
  // while unknown fields are skipped even with repeated keys inside. The array form needs exactly
  // three items.
  const std::vector<ReaderCase> cases{
      {R"({"n":"A","q":-3,"c":"mainboard"})", ""},
      {R"(["A",2,"mainboard"])", ""},
      {R"({"n":"A","q":2.0,"c":"mainboard"})", "invalid type: floating point `2.0`, expected i64"},
      {R"({"n":"A","q":"2","c":"mainboard"})", "invalid type: string \"2\", expected i64"},
      {R"({"n":"A","x":[{"a":1,"a":2}],"q":1,"c":"b"})", ""},
      {R"({"n":"A","n":"B","q":1,"c":"b"})", "duplicate field `n`"},
      {R"({"n":"A","c":"b"})", "missing field `q`"},
      {R"(["A",2])", "invalid length 2, expected struct ShareCard with 3 elements"},
      {R"(["A",2,"b","d"])", "invalid length 4, expected fewer elements in array"},
      {R"("A")", "invalid type: string \"A\", expected struct ShareCard"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ShareCard>(c.json), c.error) << c.json;

  EXPECT_EQ(read_error<ShareDeck>(R"({"name":"D","format":"f","cards":[]})"), "");
  EXPECT_EQ(read_error<ShareDeck>(R"({"name":"D","format":"f"})"), "missing field `cards`");
  EXPECT_EQ(read_error<ShareDeck>(R"({"format":"f"})"), "missing field `name`");
  EXPECT_EQ(read_error<ShareDeck>(R"({"name":"D","format":"f","cards":[{"n":"A","q":1}]})"),
            "missing field `c`");
  // Trailing text after the value is refused, and so is nesting 200 arrays deep.
  EXPECT_NE(read_error<ShareDeck>(R"({"name":"D","format":"f","cards":[]} x)"), "");
  EXPECT_NE(read_error<ShareDeck>(std::string(200, '[') + std::string(200, ']')), "");
}

}  // namespace
}  // namespace cv::decks

namespace cv::decks {
namespace {

class DeckCodeImport : public ::testing::Test {
 protected:
  // Pikachu belongs to the pokemon game, so it matches only while that game is active.
  DeckCodeImport() {
    db.simple("bolt", "Lightning Bolt", {.identity = R"(["R"])"});
    db.simple("aether", "Æther Vial");
    db.simple("pika", "Pikachu", {.game = "pokemon"});
  }
  test::Reply import_text(const std::string& code) {
    return db.call("import_deck_code", json::to_json(json::Value{{"code", code}}));
  }
  test::Reply import(const ShareDeck& deck) { return import_text(encode_deck_code(deck)); }
  // Lists the deck's board names in sort_order, joined with commas.
  std::string boards(int64_t deck) {
    return db.text("SELECT group_concat(name, ',') FROM (SELECT name FROM deck_categories WHERE deck_id = " +
                   std::to_string(deck) + " ORDER BY sort_order)")
        .value_or("");
  }
  test::DeckDb db;
};

TEST_F(DeckCodeImport, CreatesTheDeckInTheActiveGame) {
  // Names match ignoring case and the Æ spelling. Nope and Pikachu stay unmatched, Pikachu because
  // mtg is the active game. The deck name is trimmed, and the board list gets the game's three
  // default boards, while the row keeps its own Side board.
  const ShareDeck code{"  Burn  ",
                       "Modern",
                       {{"lightning bolt", 4, "mainboard"},
                        {"Aether Vial", 1, "Side"},
                        {"Lightning Bolt", 2, "sideboard"},
                        {"Nope", 1, "mainboard"},
                        {"Nope", 1, "mainboard"},
                        {"Pikachu", 1, "mainboard"},
                        {"Lightning Bolt", 0, "mainboard"},
                        {"Lightning Bolt", -2, "sideboard"},
                        {"Lightning Bolt", 1, "mainboard"}}};
  // With or without its prefix, and with blanks or a line break around it.
  const std::string full = encode_deck_code(code);
  for (const std::string& text : {full, "\n  " + full + "\t", full.substr(8), " " + full.substr(8) + "\r\n"}) {
    const test::Reply r = import_text(text);
    ASSERT_TRUE(r.ok) << r.json;
    const int64_t id = r.value()["deck_id"].get<int64_t>();
    // imported counts the four rows kept; each unmatched name is listed once per row.
    EXPECT_EQ(r.json, R"({"deck_id":)" + std::to_string(id) +
                          R"(,"imported":4,"unmatched":["Nope","Nope","Pikachu"]})");
    // Counts below 1 are dropped, like a list line; a name repeated is a row of its own.
    EXPECT_EQ(db.rows(id), "mainboard:bolt:4 Side:aether:1 sideboard:bolt:2 mainboard:bolt:1");
    EXPECT_EQ(db.text("SELECT name || '|' || format || '|' || description || '|' || color_identity || '|' || game || "
                      "'|' || (updated_at >= created_at) FROM decks WHERE id = " + std::to_string(id)),
              R"(Burn|Modern||["R"]|mtg|1)");
    EXPECT_EQ(boards(id), "mainboard,sideboard,maybeboard");
  }

  // Under yugioh the default boards are mainboard, extra and sideboard, and an empty card list
  // still makes a deck.
  db.exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('active_game', 'yugioh')");
  const test::Reply empty = import({"YGO", "casual", {}});
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value()["unmatched"].dump(), "[]");
  EXPECT_EQ(boards(empty.value()["deck_id"].get<int64_t>()), "mainboard,extra,sideboard");

  db.exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('active_game', 'pokemon')");
  const test::Reply poke = import({"P", "standard", {{"Pikachu", 1, "mainboard"}, {"Lightning Bolt", 1, "mainboard"}}});
  EXPECT_EQ(poke.value()["unmatched"].dump(), R"(["Lightning Bolt"])");
}

TEST_F(DeckCodeImport, RefusalsAndFailuresWriteNothing) {
  EXPECT_EQ(db.call("import_deck_code", R"({"code":"TQDECK1:e30"})").error(),
            "invalid input: not a valid Corvalunde deck code");
  EXPECT_EQ(db.call("import_deck_code", R"({"code":"TQDECK1:e30="})").error(), "invalid input: deck code is corrupt");
  // The fault fires on the second card's insert, after the deck and first row are written. The
  // empty tables afterwards show all three writes are undone together.
  db.fault("INSERT", "deck_cards", "NEW.quantity = 2");
  EXPECT_NE(import({"Burn", "modern", {{"Lightning Bolt", 1, "mainboard"}, {"Lightning Bolt", 2, "sideboard"}}})
                .error()
                .find("injected fault"),
            std::string::npos);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM decks"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM deck_cards"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM deck_categories"), 0);
}

}  // namespace
}  // namespace cv::decks
