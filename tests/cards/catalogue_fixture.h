#pragma once

// The shared application fixture with a catalogue the test writes, and a
// dispatcher that answers the catalogue commands.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "commands/cards/card_commands.h"
#include "commands/images/image_commands.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/migrations/steps.h"
#include "support/app_fixture.h"

namespace cv::test {

// Any request a test forgets to point at a fake goes to a closed loopback port.
inline const bool kCardDataServiceIsLoopback = [] {
  setenv("CORVALUNDE_SCRYFALL_API", "http://127.0.0.1:9", 1);
  return true;
}();

struct TestCard {
  std::string oracle_id;
  std::string name;
  std::string game = "mtg";
  std::optional<std::string> all_parts = std::nullopt;
  std::optional<std::string> power = std::nullopt;
};

struct TestPrinting {
  std::string scryfall_id;
  std::string oracle_id;
  std::string name;
  std::optional<std::string> set_code = "tst";
  std::optional<std::string> collector_number = "1";
  std::optional<std::string> released_at = "2020-01-01";
  std::optional<std::string> rarity = "common";
  std::string game = "mtg";
  std::optional<std::string> image_small = std::nullopt;
  std::optional<std::string> image_normal = std::nullopt;
};

using Called = Reply;

// The catalogue commands over a catalogue the test writes.
class CatalogueDb : public AppFixture {
 public:
  CatalogueDb()
      : AppFixture([](Dispatcher& d) {
          commands::register_card_commands(d);
          commands::register_image_commands(d);
        }) {}

  void card(const TestCard& c) {
    auto conn = lock();
    auto st = conn->prepare("INSERT INTO cards (oracle_id, name, game, all_parts, power) VALUES (?1, ?2, ?3, ?4, ?5)");
    st.bind_all(c.oracle_id, c.name, c.game, c.all_parts, c.power);
    st.run();
  }

  void printing(const TestPrinting& p) {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, released_at, "
        "rarity, game, image_small, image_normal) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    std::optional<std::string> set_name;
    if (p.set_code) set_name = "Set " + *p.set_code;
    st.bind_all(p.scryfall_id, p.oracle_id, p.name, p.set_code, set_name, p.collector_number, p.released_at, p.rarity,
                p.game, p.image_small, p.image_normal);
    st.run();
  }

  // A card with one printing "<oracle>-p".
  void simple(const TestCard& c, std::string released = "2020-01-01") {
    card(c);
    printing({.scryfall_id = c.oracle_id + "-p", .oracle_id = c.oracle_id, .name = c.name, .released_at = released,
              .game = c.game});
  }

  void setting(const std::string& key, const std::string& value) {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2");
    st.bind_all(key, value);
    st.run();
  }

  // The representative printings, as the catalogue import leaves them.
  void finish() { exec(db::kRebuildDefaultPrinting); }
};

}  // namespace cv::test
