/*
 * Tests deck lists going in and out through the dispatcher. export_deck writes a deck to a file as
 * a commented plain list or as an Arena-style list. import_deck, import_collection_list and
 * import_deck_code turn text back into rows by matching names against the catalogue. The fixture
 * seeds three Magic cards, and burn() adds their rows sideboard first, so the export has to
 * reorder them. Later tests seed their own catalogue. Some read real export files with a regex
 * that works apart from the importer; others load the shared Scryfall samples. Each then compares
 * the printing ids it gets with the ones the text names.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "decks/deck_fixture.h"
#include "services/decks/deck_codes.h"
#include "support/scryfall_samples.h"

namespace cv::test {
namespace {

std::string read_file(const std::filesystem::path& p) {
  // The file is read in binary so that line endings are compared byte for byte.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes a JSON string literal, so paths and multi-line text can be embedded in a request body.
std::string quoted(const std::string& s) { return json::Value(s).dump(); }

class DeckLists : public ::testing::Test {
 protected:
  DeckLists() {
    db.simple("bolt", "Lightning Bolt", {}, {.set = "m10", .number = "146"});
    // With no collector number, the Arena form prints only "20 Mountain", dropping the set as
    // well.
    db.simple("mountain", "Mountain", {.type = "Basic Land — Mountain"}, {.set = "m10", .number = std::nullopt});
    db.simple("smash", "Smash to Smithereens", {}, {.set = "som", .number = "108"});
  }

  int64_t burn() {
    const int64_t id = db.deck("Burn", "modern");
    // deck() always stores a NULL description, so it is written here; it exports as "// fast".
    db.exec("UPDATE decks SET description = 'fast' WHERE id = " + std::to_string(id));
    db.deck_row(id, "smash", "sideboard", 2);
    db.deck_row(id, "mountain", "mainboard", 20);
    db.deck_row(id, "bolt", "mainboard", 4);
    return id;
  }

  // form is raw JSON with "null" as the default, so callers pass either null or a string with its
  // quotes.
  Reply export_to(int64_t deck, const std::filesystem::path& path, const std::string& form = "null") {
    return db.call("export_deck", R"({"deckId":)" + std::to_string(deck) + R"(,"path":)" + quoted(path.string()) +
                                      R"(,"format":)" + form + "}");
  }

  DeckDb db;
};

TEST_F(DeckLists, ExportsTheExampleDeckInBothForms) {
  const int64_t deck = burn();
  const auto out = db.dir() / "burn.txt";
  const std::string plain =
      "// Burn (modern)\n// fast\n\n// MAINBOARD\n4 Lightning Bolt\n20 Mountain\n\n// SIDEBOARD\n"
      "2 Smash to Smithereens\n";
  const std::string site = "Deck\n4 Lightning Bolt (M10) 146\n20 Mountain\n\nSideboard\n2 Smash to Smithereens (SOM) 108\n";
  // null, "text" and an empty string give the plain form. "MTGA", "Arena" and "moxfield" give the
  // Arena form, and later tests show that lower-case "arena" and "mtga" work too.
  const std::vector<std::pair<std::string, std::string>> forms{
      {"null", plain}, {R"("text")", plain}, {R"("")", plain},
      {R"("MTGA")", site}, {R"("Arena")", site}, {R"("moxfield")", site},
  };
  for (const auto& [form, expected] : forms) {
    // The same file is written on each pass, so each check reads only that pass's output.
    ASSERT_TRUE(export_to(deck, out, form).ok) << form;
    EXPECT_EQ(read_file(out), expected) << form;
  }
}

TEST_F(DeckLists, SectionsFollowTheBoardOrderWithOtherBoardsLast) {
  const int64_t deck = db.deck("Odd", "casual");
  // "Mainboard" counts as mainboard. The plain form orders sections commander, sideboard, token,
  // mainboard, then unknown boards in row order, upper-cased. Both sideboard rows fall under one
  // heading.
  for (const char* board : {"sideboard", "Zoo", "commander", "alpha", "token", "Mainboard", "sideboard"})
    db.deck_row(deck, "bolt", board, 1);
  const auto out = db.dir() / "odd.txt";
  ASSERT_TRUE(export_to(deck, out).ok);
  EXPECT_EQ(read_file(out),
            "// Odd (casual)\n\n// COMMANDER\n1 Lightning Bolt\n\n// SIDEBOARD\n1 Lightning Bolt\n1 Lightning Bolt\n\n"
            "// TOKEN\n1 Lightning Bolt\n\n// MAINBOARD\n1 Lightning Bolt\n\n// ZOO\n1 Lightning Bolt\n\n// ALPHA\n"
            "1 Lightning Bolt\n");
  // The Arena form drops the token row. It gives mainboard, Zoo and alpha each a separate "Deck"
  // heading, so five sections remain out of the plain form's six.
  ASSERT_TRUE(export_to(deck, out, R"("arena")").ok);
  EXPECT_EQ(read_file(out),
            "Commander\n1 Lightning Bolt (M10) 146\n\nSideboard\n1 Lightning Bolt (M10) 146\n1 Lightning Bolt (M10) 146\n"
            "\nDeck\n1 Lightning Bolt (M10) 146\n\nDeck\n1 Lightning Bolt (M10) 146\n\nDeck\n1 Lightning Bolt (M10) 146\n");
}

TEST_F(DeckLists, EmptyDecksAndFailures) {
  const int64_t deck = db.deck("Empty", "standard");
  const auto out = db.dir() / "empty.txt";
  ASSERT_TRUE(export_to(deck, out).ok);
  EXPECT_EQ(read_file(out), "// Empty (standard)\n");
  ASSERT_TRUE(export_to(deck, out, R"("mtga")").ok);
  // An empty deck writes only the header line in plain form and an empty file in Arena form.
  EXPECT_EQ(read_file(out), "");

  // The unknown deck fails before any file is created.
  EXPECT_EQ(export_to(999, db.dir() / "none.txt").error(), "database error: Query returned no rows");
  EXPECT_FALSE(std::filesystem::exists(db.dir() / "none.txt"));
  // A missing parent folder is reported as an io error; only the prefix is checked.
  EXPECT_EQ(export_to(deck, db.dir() / "missing" / "x.txt").error().rfind("io error: ", 0), 0u);
  EXPECT_EQ(export_to(deck, db.dir() / "corvalunde.db").error().rfind("invalid input: ", 0), 0u);
}

TEST_F(DeckLists, ImportKeepsUnknownNamesAndAllOrNothing) {
  // The name " New " is stored trimmed. The unmatched names come back in text order, and a deck is
  // still created with 0 cards imported.
  Reply r = db.call("import_deck", R"({"name":" New ","format":"modern","text":"Sideboard\n2 Nope\n1 Also Nope"})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"({"deck_id":1,"imported":0,"unmatched":["Nope","Also Nope"]})");
  // In SQLite, NULL || text yields NULL. The result here is "New|modern||[]", so the import stores
  // an empty description rather than NULL.
  EXPECT_EQ(db.text("SELECT name || '|' || format || '|' || description || '|' || color_identity FROM decks"),
            "New|modern||[]");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM deck_categories WHERE deck_id = 1"), 3);

  // A comment line and a heading with no card lines are refused, and no deck is created.
  EXPECT_EQ(db.call("import_deck", R"({"name":"x","format":"x","text":"// only a comment\nSideboard\n"})").error(),
            "invalid input: no cards found in decklist");
  // The trigger fails only the row with quantity 3, the second card line. The counts after show
  // that the deck and its three categories were undone with it.
  db.fault("INSERT", "deck_cards", "new.quantity = 3");
  EXPECT_FALSE(db.call("import_deck", R"({"name":"x","format":"x","text":"1 Mountain\n3 Lightning Bolt"})").ok);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM decks"), 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM deck_categories"), 3);
}

// An imported deck carries the colour identity of its rows, as a deck edited
// card by card would.
TEST_F(DeckLists, ImportStoresTheColourIdentityOfItsRows) {
  db.simple("helix", "Lightning Helix", {.identity = R"(["W","R"])"});
  db.simple("tarmo", "Tarmogoyf", {.identity = R"(["G"])"});
  // Identities are stored sorted: W,R becomes R,W, adding the sideboard's G gives G,R,W, and
  // Mountain or an unmatched name adds nothing.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"4 Lightning Helix\n20 Mountain", R"(["R","W"])"},
      {"4 Lightning Helix\nSideboard\n2 Tarmogoyf", R"(["G","R","W"])"},
      {"20 Mountain", "[]"},
      {"2 Nope", "[]"},
  };
  for (const auto& [text, identity] : cases) {
    const Reply r = db.call("import_deck", R"({"name":"I","format":"modern","text":)" + quoted(text) + "}");
    ASSERT_TRUE(r.ok) << r.json;
    const std::string id = std::to_string(r.value()["deck_id"].get<int64_t>());
    // In SQLite, updated_at >= created_at compares the two texts and yields 1 when it holds.
    EXPECT_EQ(db.text("SELECT color_identity || '|' || (updated_at >= created_at) FROM decks WHERE id = " + id),
              identity + "|1")
        << text;
    EXPECT_EQ(db.call("get_deck", R"({"deckId":)" + id + "}").value()["deck"]["color_identity"], identity) << text;
  }
}

TEST_F(DeckLists, ImportResolvesInTheActiveGameOnly) {
  // A yugioh card shares the Magic name. With yugioh active, the lower-case "lightning bolt"
  // matches it, while the Magic Mountain is reported as unmatched.
  db.simple("ygo-bolt", "Lightning Bolt", {.type = "Spell Card", .game = "yugioh"}, {.set = "ygo"});
  ASSERT_TRUE(db.call("set_active_game", R"({"game":"yugioh"})").ok);
  const Reply r = db.call("import_deck", R"({"name":"Y","format":"advanced","text":"2 lightning bolt\n1 Mountain"})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.value()["unmatched"], json::Value::parse(R"(["Mountain"])"));
  const int64_t deck = r.value()["deck_id"];
  EXPECT_EQ(db.rows(deck), "mainboard:ygo-bolt:2");
  // A yugioh deck gets an extra category between mainboard and sideboard.
  EXPECT_EQ(db.text("SELECT group_concat(name, ',') FROM deck_categories WHERE deck_id = " + std::to_string(deck)),
            "mainboard,extra,sideboard");
}

// The printings named by a real export, read independently of the card-list
// reader: "N Name (SET) number …". Each name also gets a newer printing in
// another set, which a name-only look-up would pick.
struct RealList {
  // lines counts matched lines, copies sums their quantities, and copies_by_printing is keyed by
  // the ids built in catalogue_from.
  int64_t lines = 0;
  int64_t copies = 0;
  std::map<std::string, int64_t> copies_by_printing;
};

RealList catalogue_from(DeckDb& db, const std::string& text) {
  // Captures the count, the name up to " (", the set code and the collector number. Anything after
  // the number, such as foil markers, is ignored, and lines that do not match are skipped.
  static const std::regex line(R"(^(\d+) (.+?) \(([A-Za-z0-9]+)\) (\S+))");
  RealList list;
  std::set<std::string> names;
  std::set<std::string> printings;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    const std::string name = m[2];
    std::string set = m[3];
    // "(M10)" becomes "m10", so the line "4 Lightning Bolt (M10) 146" gets the id "p-m10-146".
    for (char& c : set) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string number = m[4];
    const std::string id = "p-" + set + "-" + number;
    // On a name's first appearance it also gets a printing released in 2030 in set zzz. An
    // importer that ignored set and number would pick that one, and the per-printing totals would
    // then differ.
    if (names.insert(name).second) {
      db.card_with("o-" + name, name);
      db.printing_of("decoy-" + name, "o-" + name, name, {.set = "zzz", .number = "1", .released = "2030-01-01"});
    }
    // Each distinct set and number is inserted once, even when the list repeats the line.
    if (printings.insert(id).second)
      db.printing_of(id, "o-" + name, name, {.set = set, .number = number, .released = "2020-01-01"});
    ++list.lines;
    list.copies += std::stoll(m[1]);
    list.copies_by_printing[id] += std::stoll(m[1]);
  }
  return list;
}

// The list as Arena writes it: a card of several faces by its front face.
std::string front_faces(const std::string& text) {
  // The lazy match stays within a line and keeps the " (SET)" group. "1 A // B (SET) 12" becomes
  // "1 A (SET) 12".
  static const std::regex back(R"( // [^\n]*?( \([A-Za-z0-9]+\)))");
  return std::regex_replace(text, back, "$1");
}

TEST_F(DeckLists, ImportsTheRealMoxfieldAndArenaExports) {
  for (const char* file : {"moxfield_export_commander_kikijiki_foil_markers.txt", "arena_export_standard_60.txt"}) {
    const std::string full = read_file(std::filesystem::path(CORVALUNDE_SHARED_DATA) / "decklists" / file);
    const RealList expected = catalogue_from(db, full);
    // The Commander deck holds 100 cards; the "60-card" Arena sample adds up to 63.
    const bool moxfield = std::string(file).rfind("moxfield", 0) == 0;
    // These totals check that the sample was read in full before it is used.
    ASSERT_EQ(expected.copies, moxfield ? 100 : 63) << file;
    // The Moxfield sample names five cards of two faces in full; the same
    // list may name them by their front faces.
    if (moxfield) {
      // Makes sure the second pass really does name cards by their front faces.
      ASSERT_NE(front_faces(full), full);
    }
    for (const std::string& text : {full, front_faces(full)}) {
      const Reply r = db.call("import_deck", R"({"name":"Real","format":"casual","text":)" + quoted(text) + "}");
      ASSERT_TRUE(r.ok) << r.json;
      // Each matched line counts once as imported.
      EXPECT_EQ(r.value()["imported"], expected.lines) << file;
      EXPECT_EQ(r.value()["unmatched"], json::Value::array()) << file;

      const int64_t deck = r.value()["deck_id"];
      // The connection handle goes out of scope at the end of each pass, before the next import
      // call.
      auto conn = db.lock();
      auto st = conn->prepare("SELECT scryfall_id, SUM(quantity), MIN(category), MAX(category) FROM deck_cards "
                              "WHERE deck_id = ?1 GROUP BY scryfall_id");
      st.bind(1, deck);
      std::map<std::string, int64_t> got;
      int64_t copies = 0;
      while (st.step()) {
        got[st.get_text(0)] = st.get_int(1);
        copies += st.get_int(1);
        // MIN and MAX of the category both being mainboard means no row of that printing went to
        // another board.
        EXPECT_EQ(st.get_text(2), "mainboard");
        EXPECT_EQ(st.get_text(3), "mainboard");
      }
      EXPECT_EQ(got, expected.copies_by_printing) << file;
      EXPECT_EQ(copies, expected.copies) << file;
    }
  }
}

// Every English card of the real Scryfall samples, as the catalogue import
// stores them, named as Arena and Moxfield write a card line: its front face,
// set code and collector number. Each comes back as its own printing, in a
// deck and in the collection.
TEST_F(DeckLists, EveryRealCardByTheLineAppsWriteForIt) {
  import_scryfall_samples(db.state().database_path());
  std::string text;
  std::vector<std::string> printings;
  {
    auto conn = db.lock();
    auto st = conn->prepare("SELECT scryfall_id, name, set_code, collector_number FROM card_printings ORDER BY rowid");
    while (st.step()) {
      const std::string name = st.get_text(1);
      // The name is cut at " // " to its front face. For a name of one face, find returns npos and
      // substr keeps the whole name.
      text += "1 " + name.substr(0, name.find(" // ")) + " (" + st.get_text(2) + ") " + st.get_text(3) + "\n";
      printings.push_back(st.get_text(0));
    }
  }
  // Guards that the samples are large and include two cards of several faces, written with
  // lower-case set codes.
  ASSERT_GT(printings.size(), 250u);
  ASSERT_NE(text.find("\n1 Invasion of New Phyrexia (mom) 239\n"), std::string::npos);
  ASSERT_NE(text.find("\n1 Akki Lavarunner (chk) 153\n"), std::string::npos);

  const Reply deck =
      db.call("import_deck", R"({"name":"All","format":"casual","text":)" + quoted(std::as_const(text)) + "}");
  ASSERT_TRUE(deck.ok) << deck.json;
  EXPECT_EQ(deck.value()["unmatched"], json::Value::array());
  std::vector<std::string> rows;
  {
    auto conn = db.lock();
    auto st = conn->prepare("SELECT scryfall_id FROM deck_cards WHERE deck_id = ?1 ORDER BY id");
    st.bind(1, deck.value()["deck_id"].get<int64_t>());
    while (st.step()) rows.push_back(st.get_text(0));
  }
  // The same order, one row per printing, means no line was merged with another or resolved to a
  // different printing.
  EXPECT_EQ(rows, printings);

  const Reply owned = db.call("import_collection_list", json::to_json(json::Value{{"text", text}}));
  ASSERT_TRUE(owned.ok) << owned.json;
  EXPECT_EQ(owned.value()["unmatched"], json::Value::array());
  // The same text imported into the collection gives one item per printing.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM collection_items"), static_cast<int64_t>(printings.size()));
}

// Deck lists, the collection's card lists and deck codes resolve a front face
// alike: with the printing's set and number when the line has them, else the
// card's newest printing.
TEST_F(DeckLists, EveryImportTakesAFrontFace) {
  const std::string inv = "Invasion of New Phyrexia // Teferi Akosa of Zhalfir";
  db.card_with("o-inv", inv);
  db.printing_of("inv-mom", "o-inv", inv, {.set = "mom", .number = "239", .released = "2023-04-21"});
  // The promo is released later, so a line without set and number resolves to inv-promo.
  db.printing_of("inv-promo", "o-inv", inv, {.set = "pmom", .number = "239p", .released = "2023-05-01"});
  db.simple("akki", "Akki Lavarunner // Tok-Tok, Volcano Born", {}, {.set = "chk", .number = "153"});
  // The three lines resolve by set and number to inv-mom, by a lower-case front face to akki, and
  // by a bare front face to the newest printing.
  const std::string list = "1 Invasion of New Phyrexia (MOM) 239\n1 akki lavarunner\n1 Invasion of New Phyrexia\n";
  // A deck code carries names only, so both cards resolve to their newest printings.
  const std::string code = decks::encode_deck_code(
      {"Code", "casual", {{"Invasion of New Phyrexia", 1, "mainboard"}, {"Akki Lavarunner", 1, "mainboard"}}});

  struct Case {
    std::string command, args, rows;
  };
  const Case cases[] = {
      {"import_deck", R"({"name":"L","format":"casual","text":)" + quoted(list) + "}",
       "SELECT group_concat(scryfall_id, ' ') FROM (SELECT scryfall_id FROM deck_cards ORDER BY id)"},
      {"import_collection_list", R"({"text":)" + quoted(list) + "}",
       "SELECT group_concat(scryfall_id, ' ') FROM (SELECT scryfall_id FROM collection_items ORDER BY id)"},
      {"import_deck_code", R"({"code":)" + quoted(code) + "}",
       "SELECT group_concat(scryfall_id, ' ') FROM (SELECT scryfall_id FROM deck_cards ORDER BY id)"},
  };
  const std::string expected[] = {"inv-mom akki inv-promo", "inv-mom akki inv-promo", "inv-promo akki"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Clearing both tables lets each case's query see only its own rows.
    db.exec("DELETE FROM deck_cards; DELETE FROM collection_items");
    const Reply r = db.call(cases[i].command, cases[i].args);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.value()["unmatched"], json::Value::array()) << cases[i].command;
    EXPECT_EQ(db.text(cases[i].rows).value_or(""), expected[i]) << cases[i].command;
  }
}

// A Yu-Gi-Oh! deck file's three sections: "#main", "#extra" and "!side".
TEST_F(DeckLists, ImportReadsTheSectionsOfAYuGiOhDeckFile) {
  for (const auto& [id, name] : {std::pair{"ash", "Ash Blossom & Joyous Spring"},
                                 {"talker", "Accesscode Talker"}, {"droll", "Droll & Lock Bird"}})
    db.simple(id, name, {.type = "Monster", .game = "yugioh"});
  ASSERT_TRUE(db.call("set_active_game", R"({"game":"yugioh"})").ok);
  // "#created by…" is read as a comment. "#main", "#extra" and "!side" map to the mainboard, extra
  // and sideboard boards.
  const std::string text =
      "#created by a deck builder\n#main\n3 Ash Blossom & Joyous Spring\n#extra\n1 Accesscode Talker\n!side\n"
      "2 Droll & Lock Bird\n";
  const Reply r = db.call("import_deck", R"({"name":"Y","format":"advanced","text":)" + quoted(text) + "}");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.value()["unmatched"], json::Value::array());
  EXPECT_EQ(db.rows(r.value()["deck_id"].get<int64_t>()), "mainboard:ash:3 extra:talker:1 sideboard:droll:2");
}

}  // namespace
}  // namespace cv::test
