/*
 * Holds the catalogue fixture and the row types for its inserts. Catalogue is an AppFixture whose
 * dispatcher serves the search and games commands. Its helpers write straight into cards,
 * card_printings, prices and app_settings, each under its own lock of the fixture's connection.
 * Tests write cards and printings, alone or through simple, then prices, then call finish, which
 * derives the default printing and the price fallback that searches read. Settings take effect on
 * the next search and can change at any point.
 */
#pragma once

// The shared application fixture with a small catalogue written by the test,
// and a dispatcher that answers the search and games commands.

#include <memory>
#include <optional>
#include <string>

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "commands/cards/search_commands.h"
#include "commands/games/games_commands.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/migrations/steps.h"
#include "services/pricing/price_fallback.h"
#include "support/app_fixture.h"

namespace cv::test {

// Defaults describe a colourless Magic card of mana value 0 with no text, power, keywords or
// attributes.
struct CardRow {
  std::string oracle_id = {};
  std::string name = {};
  std::optional<std::string> type_line = std::nullopt;
  std::optional<double> cmc = 0.0;
  // "[]" rather than absent, so an unset card counts as colourless for c:c.
  std::optional<std::string> colors = "[]";
  std::optional<std::string> legalities = std::nullopt;
  std::optional<std::string> oracle_text = std::nullopt;
  std::optional<std::string> power = std::nullopt;
  std::string game = "mtg";
  std::optional<std::string> keywords = std::nullopt;
  std::optional<std::string> attributes = std::nullopt;
};

// Defaults put every printing in set tst, common, with one shared release date.
struct PrintingRow {
  std::string scryfall_id = {};
  std::string oracle_id = {};
  std::string name = {};
  std::string set_code = "tst";
  std::string rarity = "common";
  std::optional<std::string> released_at = "2020-01-01";
  std::string game = "mtg";
};

using CallResult = Reply;

class Catalogue : public AppFixture {
 public:
  Catalogue()
      : AppFixture([](Dispatcher& d) {
          commands::register_search_commands(d);
          commands::register_games_commands(d);
        }) {}

  // colors is bound once as ?5 and fills color_identity too, so the two always agree.
  void card(const CardRow& c) {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO cards (oracle_id, name, type_line, cmc, colors, color_identity, legalities, oracle_text, "
        "power, game, keywords, attributes) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    // Arguments follow the placeholders ?1 to ?11 in order.
    st.bind_all(c.oracle_id, c.name, c.type_line, c.cmc, c.colors, c.legalities, c.oracle_text, c.power, c.game,
                c.keywords, c.attributes);
    st.run();
  }

  // The collector number is always '1', finishes '["nonfoil"]', and set_name is "Set " plus the
  // code.
  void printing(const PrintingRow& p) {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, "
        "released_at, game, finishes) VALUES (?1, ?2, ?3, ?4, ?5, '1', ?6, ?7, ?8, '[\"nonfoil\"]')");
    st.bind_all(p.scryfall_id, p.oracle_id, p.name, p.set_code, "Set " + p.set_code, p.rarity, p.released_at,
                p.game);
    st.run();
  }

  // A card with one printing whose id is the oracle id with "-p".
  void simple(CardRow c, std::string set = "tst", std::string released = "2020-01-01") {
    card(c);
    printing({.scryfall_id = c.oracle_id + "-p", .oracle_id = c.oracle_id, .name = c.name, .set_code = set,
              .released_at = released, .game = c.game});
  }

  // Arguments are usd, usd_foil, eur, eur_foil and tix, in that order.
  void price(const std::string& scryfall_id, std::optional<double> usd, std::optional<double> usd_foil,
             std::optional<double> eur, std::optional<double> eur_foil, std::optional<double> tix) {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO prices (scryfall_id, usd, usd_foil, eur, eur_foil, tix) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    st.bind_all(scryfall_id, usd, usd_foil, eur, eur_foil, tix);
    st.run();
  }

  // Upsert: inserts a key once, then overwrites its value on each later call.
  void setting(const std::string& key, const std::string& value) {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2");
    st.bind_all(key, value);
    st.run();
  }

  // What the catalogue import does after writing cards and prices.
  void finish() {
    auto conn = lock();
    conn->exec(db::kRebuildDefaultPrinting);
    pricing::rebuild_oracle_price_fallback(*conn);
  }

};

}  // namespace cv::test
