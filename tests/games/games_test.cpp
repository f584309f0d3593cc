/*
 * Tests for the supported games and the active-game setting. read_active_game accepts only exact
 * lowercase keys from app_settings and falls back to mtg for anything else, including a missing
 * row or table, without rewriting the stored text. Dispatcher commands get and set the active game
 * and list the games with their labels, formats, card counts and active flag. Per-game last-sync
 * values are read with blank values treated as unset. Catalogue builds a test database whose calls
 * answer with an ok flag and JSON text.
 */
#include <gtest/gtest.h>

#include <string>

#include "search/catalogue.h"
#include "services/games/games.h"

namespace {

using cv::json::Value;
using cv::test::Catalogue;
namespace games = cv::games;

TEST(games_active, OnlyTheFourExactKeysCount) {
  Catalogue cat;
  struct Case {
    const char* stored;  // null: delete the row
    const char* read;
  };
  // Case and spacing matter: "MTG" and " mtg" match nothing and read as the mtg default, just like
  // unknown, empty and missing values.
  const Case cases[] = {{"pokemon", "pokemon"}, {"yugioh", "yugioh"}, {"lorcana", "lorcana"}, {"MTG", "mtg"},
                        {" mtg", "mtg"},        {"chess", "mtg"},      {"", "mtg"},            {nullptr, "mtg"}};
  for (const auto& c : cases) {
    if (c.stored) {
      cat.setting("active_game", c.stored);
    } else {
      cat.exec("DELETE FROM app_settings WHERE key = 'active_game'");
    }
    auto conn = cat.state().db.lock();
    EXPECT_EQ(games::read_active_game(*conn), c.read) << (c.stored ? c.stored : "(none)");
    if (c.stored) {  // the stored text is never corrected
      EXPECT_EQ(conn->query_text("SELECT value FROM app_settings WHERE key = 'active_game'"), c.stored);
    }
  }
  // The value is set to NULL and then set to yugioh again.
  cat.exec("UPDATE app_settings SET value = NULL WHERE key = 'active_game'");
  cat.setting("active_game", "yugioh");
  auto conn = cat.state().db.lock();
  // The literal is the key wrapped in single quotes, ready for SQL text.
  EXPECT_EQ(games::active_game_literal(*conn), "'yugioh'");
  // Even with the settings table dropped, the read falls back to mtg instead of failing.
  conn->exec("DROP TABLE app_settings");
  EXPECT_EQ(games::read_active_game(*conn), "mtg");
}

TEST(games_active, SetAndGetThroughTheDispatcher) {
  Catalogue cat;
  auto r = cat.call("get_active_game", "{}");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "\"mtg\"");

  // A key that differs only in case is refused, and the active game stays mtg.
  r = cat.call("set_active_game", R"({"game":"Pokemon"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"invalid input: unknown game 'Pokemon'\"");
  EXPECT_EQ(cat.call("get_active_game", "{}").json, "\"mtg\"");

  r = cat.call("set_active_game", R"({"game":"pokemon"})");
  EXPECT_TRUE(r.ok);
  // A successful set answers JSON null.
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(cat.call("get_active_game", "{}").json, "\"pokemon\"");

  // A non-string game fails argument parsing, and the error JSON parses to the message string.
  r = cat.call("set_active_game", R"({"game":7})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Value::parse(r.json),
            "invalid args `game` for command `set_active_game`: invalid type: integer `7`, expected a string");
}

TEST(games_supported, ListsTheTableWithCountsAndTheActiveGame) {
  Catalogue cat;
  Value empty = Value::parse(cat.call("list_supported_games", "{}").json);
  // All four games start with zero cards, and the first entry, mtg, is active by default.
  ASSERT_EQ(empty.size(), 4u);
  for (const auto& g : empty) EXPECT_EQ(g["card_count"], 0);
  EXPECT_EQ(empty[0]["active"], true);

  cat.simple({.oracle_id = "a", .name = "A"});
  cat.simple({.oracle_id = "pokemon:1", .name = "Pikachu", .game = "pokemon"});
  cat.simple({.oracle_id = "pokemon:2", .name = "Eevee", .game = "pokemon"});
  // A card with two printings counts once.
  cat.printing({.scryfall_id = "pokemon:2b", .oracle_id = "pokemon:2", .name = "Eevee", .game = "pokemon"});
  cat.setting("active_game", "pokemon");
  auto r = cat.call("list_supported_games", "{}");
  ASSERT_TRUE(r.ok);
  // The order is mtg, lorcana, pokemon, yugioh. card_count counts distinct oracle ids per game:
  // pokemon shows 2 for three printings, and mtg shows 1 for the card given no game.
  EXPECT_EQ(r.json,
            R"([{"id":"mtg","label":"Magic: The Gathering","short":"Magic","cost_label":"Mana value",)"
            R"("color_label":"Colors","formats":["commander","standard","pioneer","modern","legacy","vintage",)"
            R"("pauper","brawl","casual"],"syncable":true,"has_curve":true,"has_power":true,"card_count":1,)"
            R"("active":false},)"
            R"({"id":"lorcana","label":"Disney Lorcana","short":"Lorcana","cost_label":"Ink cost",)"
            R"("color_label":"Ink","formats":["core","infinity","sealed","draft","casual"],"syncable":true,)"
            R"("has_curve":true,"has_power":true,"card_count":0,"active":false},)"
            R"({"id":"pokemon","label":"Pokémon TCG","short":"Pokémon","cost_label":"HP","color_label":"Type",)"
            R"("formats":["standard","expanded","unlimited","casual"],"syncable":true,"has_curve":false,)"
            R"("has_power":false,"card_count":2,"active":true},)"
            R"({"id":"yugioh","label":"Yu-Gi-Oh!","short":"Yu-Gi-Oh!","cost_label":"Level",)"
            R"("color_label":"Attribute","formats":["advanced","traditional","casual"],"syncable":true,)"
            R"("has_curve":true,"has_power":true,"card_count":0,"active":false}])");

  // A catalogue that cannot be counted shows as empty, and the list still answers.
  cat.exec("PRAGMA foreign_keys = OFF; DROP TABLE cards");
  Value broken = Value::parse(cat.call("list_supported_games", "{}").json);
  ASSERT_EQ(broken.size(), 4u);
  // Index 2 is pokemon, which had 2 cards; with cards dropped, its count falls back to 0.
  EXPECT_EQ(broken[2]["card_count"], 0);
}

TEST(games_last_sync, KeysAndStoredValues) {
  // mtg keeps the bare key. Any other id is appended after an underscore with no case folding, as
  // "MTG" shows.
  EXPECT_EQ(games::last_sync_key("mtg"), "last_sync_at");
  EXPECT_EQ(games::last_sync_key("lorcana"), "last_sync_at_lorcana");
  EXPECT_EQ(games::last_sync_key("MTG"), "last_sync_at_MTG");

  Catalogue cat;
  struct Case {
    const char* stored;
    std::optional<std::string> read;
  };
  // A leading space is kept as stored, while values made only of whitespace, Unicode spaces
  // included, read as unset.
  const Case cases[] = {{"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
                        {" 2024-05-01T10:00:00Z", " 2024-05-01T10:00:00Z"},
                        {"", std::nullopt},
                        {"   ", std::nullopt},
                        {"\u00a0\u3000", std::nullopt}};
  for (const auto& c : cases) {
    cat.setting("last_sync_at_pokemon", c.stored);
    auto conn = cat.state().db.lock();
    EXPECT_EQ(games::read_last_sync_at(*conn, "pokemon"), c.read) << c.stored;
  }
  auto conn = cat.state().db.lock();
  // With no value stored for mtg, the read gives nullopt.
  EXPECT_EQ(games::read_last_sync_at(*conn, "mtg"), std::nullopt);
}

}  // namespace
