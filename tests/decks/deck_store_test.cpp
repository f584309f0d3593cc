/*
 * Drives the deck commands through DeckDb::call, which takes a command name and JSON arguments and
 * returns a Reply, then checks the rows they leave in the database. The tests cover creating,
 * duplicating, listing, updating, opening and deleting decks. They check the defaults a new deck
 * gets, and that create and duplicate roll back as a whole when an injected fault stops them. They
 * also check the replies for unknown decks.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "decks/deck_fixture.h"

namespace cv::test {
namespace {

class DeckStore : public ::testing::Test {
 protected:
  // Every test starts from the seeded database.
  DeckStore() { db.seed(); }

  // Lists the deck's categories as name=sort_order in insertion order, for example "mainboard=0
  // sideboard=1 ".
  std::string categories(int64_t deck_id) {
    auto conn = db.lock();
    auto st = conn->prepare("SELECT name, sort_order FROM deck_categories WHERE deck_id = ?1 ORDER BY id");
    st.bind(1, deck_id);
    std::string out;
    while (st.step()) out += st.get_text(0) + "=" + st.get_text(1) + " ";
    return out;
  }

  DeckDb db;
};

// Each game gets its own default boards. Only yugioh has an extra board, at sort order 1, which
// pushes sideboard to 2. The name is trimmed, the active game is stamped on the deck, and a new
// deck has created_at equal to updated_at.
TEST_F(DeckStore, NewDecksGetTheirGamesDefaultCategories) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"mtg", "mainboard=0 sideboard=1 maybeboard=2 "},
      {"yugioh", "mainboard=0 extra=1 sideboard=2 "},
      {"lorcana", "mainboard=0 sideboard=1 maybeboard=2 "},
      {"pokemon", "mainboard=0 sideboard=1 maybeboard=2 "},
  };
  for (const auto& [game, expected] : cases) {
    ASSERT_TRUE(db.call("set_active_game", R"({"game":")" + game + R"("})").ok);
    const Reply r = db.call("create_deck", R"({"deck":{"name":"  Burn  ","format":"Modern"}})");
    ASSERT_TRUE(r.ok) << r.json;
    const auto deck = r.value();
    EXPECT_EQ(deck["name"], "Burn");
    EXPECT_EQ(deck["format"], "Modern");
    EXPECT_EQ(deck["game"], game);
    EXPECT_EQ(deck["color_identity"], "[]");
    EXPECT_TRUE(deck["description"].is_null());
    EXPECT_EQ(deck["created_at"], deck["updated_at"]);
    EXPECT_EQ(categories(deck["id"].get<int64_t>()), expected) << game;
  }
}

TEST_F(DeckStore, CreateRefusesABlankNameAndWritesNothing) {
  // The name is a space, an em space (U+2003) and a space, so the blank check must trim more than
  // ASCII spaces.
  const Reply r = db.call("create_deck", R"({"deck":{"name":" \u2003 ","format":"casual","description":"x"}})");
  EXPECT_EQ(r.error(), "invalid input: deck name is required");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM decks"), 0);
}

TEST_F(DeckStore, CreateAndDuplicateAreAllOrNothing) {
  // The fault fails the insert of the third default category, sort order 2. By then the deck row
  // and two categories are already written, so the two zero counts show that those are undone too.
  db.fault("INSERT", "deck_categories", "new.sort_order = 2");
  EXPECT_FALSE(db.call("create_deck", R"({"deck":{"name":"Burn","format":"modern"}})").ok);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM decks"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM deck_categories"), 0);

  const int64_t id = db.deck("Burn", "modern");
  db.deck_row(id, "bolt-m10", "mainboard", 4);
  db.deck_row(id, "sol-c21", "mainboard", 1);
  // The condition spares the original deck's rows, so the fault fires only while the copy's second
  // row is inserted. Afterwards the original deck and its two rows must be all that remain.
  db.fault("INSERT", "deck_cards", "new.scryfall_id = 'sol-c21' AND new.deck_id <> " + std::to_string(id));
  EXPECT_FALSE(db.call("duplicate_deck", R"({"deckId":)" + std::to_string(id) + "}").ok);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM decks"), 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM deck_cards"), 2);
}

TEST_F(DeckStore, DuplicateCopiesRowsAndCategoriesButNotTheCover) {
  const int64_t id = db.deck("Burn", "modern");
  db.exec("UPDATE decks SET description = 'fast', cover_image = '/tmp/x.png' WHERE id = " + std::to_string(id));
  db.exec("INSERT INTO deck_categories (deck_id, name, sort_order) VALUES (" + std::to_string(id) + ", 'mainboard', 0)");
  db.deck_row(id, "bolt-m10", "mainboard", 4, "Burn spells", "Cheap, Red");
  db.deck_row(id, "sol-c21", "sideboard", 1);
  const Reply r = db.call("duplicate_deck", R"({"deckId":)" + std::to_string(id) + "}");
  ASSERT_TRUE(r.ok) << r.json;
  const auto copy = r.value();
  const int64_t copy_id = copy["id"].get<int64_t>();
  EXPECT_EQ(copy["name"], "Burn (copy)");
  EXPECT_EQ(copy["description"], "fast");
  EXPECT_TRUE(copy["cover_image"].is_null());
  // The copy holds the same rows, custom categories and tags as the original, while the cover path
  // is dropped.
  EXPECT_EQ(db.rows(copy_id), db.rows(id));
  EXPECT_EQ(db.rows(copy_id), "mainboard:bolt-m10:4[Burn spells]{Cheap, Red} sideboard:sol-c21:1");
  EXPECT_EQ(categories(copy_id), "mainboard=0 ");

  // An unknown deck surfaces the database layer's error for a query that found no row.
  EXPECT_EQ(db.call("duplicate_deck", R"({"deckId":999})").error(), "database error: Query returned no rows");
}

TEST_F(DeckStore, ListShowsTheActiveGamesDecksNewestFirst) {
  // The last argument sets created_at. The pokemon deck is left out of the list, and the two
  // others come back newest first.
  db.deck("Old", "casual", "mtg", "2024-01-01T00:00:00+00:00");
  db.deck("New", "casual", "mtg", "2024-03-01T00:00:00+00:00");
  db.deck("Pika", "casual", "pokemon", "2024-05-01T00:00:00+00:00");
  const auto list = db.call("list_decks").value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "New");
  EXPECT_EQ(list[1]["name"], "Old");
}

TEST_F(DeckStore, UpdateKeepsWhatIsNotGivenAndAlwaysStamps) {
  const int64_t id = db.deck("Burn", "modern");
  const std::string sid = std::to_string(id);
  // Arguments naming no field change no column but still change updated_at.
  ASSERT_TRUE(db.call("update_deck", R"({"deckId":)" + sid + "}").ok);
  EXPECT_EQ(db.text("SELECT name || '/' || format FROM decks WHERE id = " + sid), "Burn/modern");
  EXPECT_NE(db.text("SELECT updated_at FROM decks WHERE id = " + sid), "2024-01-01T00:00:00+00:00");
  // A given empty name is stored as is, unlike create's blank check. A null format keeps the old
  // format, and the description is set.
  ASSERT_TRUE(db.call("update_deck", R"({"deckId":)" + sid + R"(,"name":"","format":null,"description":"d"})").ok);
  EXPECT_EQ(db.text("SELECT name || '/' || format || '/' || description FROM decks WHERE id = " + sid), "/modern/d");
  // An unknown deck is no error here; the reply is JSON null.
  EXPECT_EQ(db.call("update_deck", R"({"deckId":999})").json, "null");
}

TEST_F(DeckStore, ADeckWithoutAFormatOpensAsCasual) {
  // A deck stored with a NULL format reads as casual in the deck, in its legality stats and in the
  // list, and it can still be edited.
  const int64_t id = db.deck("Old edition", std::nullopt);
  db.deck_row(id, "bolt-m10", "mainboard", 1);
  const Reply r = db.call("get_deck", R"({"deckId":)" + std::to_string(id) + "}");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.value()["deck"]["format"], "casual");
  EXPECT_EQ(r.value()["stats"]["legality"]["format"], "casual");
  EXPECT_EQ(db.call("list_decks").value()[0]["format"], "casual");
  EXPECT_TRUE(db.call("increment_deck_card", R"({"deckId":)" + std::to_string(id) +
                                                 R"(,"scryfallId":"bolt-m10","category":"mainboard","delta":1})")
                  .ok);
}

// The cover copy stays: a backup made before still names it.
TEST_F(DeckStore, DeletingADeckTakesItsRowsAndLeavesItsCoverCopy) {
  const int64_t id = db.deck("Burn");
  db.deck_row(id, "bolt-m10", "mainboard", 4);
  // One cover lies in the deck_covers folder and one outside it, so both places a cover path may
  // point to are checked.
  const auto covers = db.dir() / "deck_covers";
  std::filesystem::create_directories(covers);
  std::ofstream(covers / "deck_1_5.png") << "png";
  std::ofstream(db.dir() / "elsewhere.png") << "png";
  db.exec("UPDATE decks SET cover_image = '" + (covers / "deck_1_5.png").string() + "' WHERE id = " +
          std::to_string(id));
  const int64_t other = db.deck("Other");
  db.exec("UPDATE decks SET cover_image = '" + (db.dir() / "elsewhere.png").string() + "' WHERE id = " +
          std::to_string(other));

  ASSERT_TRUE(db.call("delete_deck", R"({"deckId":)" + std::to_string(id) + "}").ok);
  ASSERT_TRUE(db.call("delete_deck", R"({"deckId":)" + std::to_string(other) + "}").ok);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM decks"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM deck_cards"), 0);
  EXPECT_TRUE(std::filesystem::exists(covers / "deck_1_5.png"));
  EXPECT_TRUE(std::filesystem::exists(db.dir() / "elsewhere.png"));
  // Deleting an unknown deck also answers null.
  EXPECT_EQ(db.call("delete_deck", R"({"deckId":999})").json, "null");
}

}  // namespace
}  // namespace cv::test
