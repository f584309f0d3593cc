#include <gtest/gtest.h>

#include "cards/catalogue_fixture.h"
#include "services/cards/name_resolution.h"

namespace {

using cv::cards::resolve_card;
using cv::cards::resolve_card_by_name;

class cards_name_resolution : public ::testing::Test {
 protected:
  cv::test::CatalogueDb db;
  void SetUp() override {
    db.card({.oracle_id = "o-bolt", .name = "Lightning Bolt"});
    db.printing({.scryfall_id = "bolt-lea", .oracle_id = "o-bolt", .name = "Lightning Bolt", .set_code = "lea",
                 .collector_number = "161", .released_at = "1993-08-05"});
    db.printing({.scryfall_id = "bolt-lea-b", .oracle_id = "o-bolt", .name = "Lightning Bolt", .set_code = "lea",
                 .collector_number = "162", .released_at = "1993-09-01"});
    db.printing({.scryfall_id = "bolt-m10", .oracle_id = "o-bolt", .name = "Lightning Bolt", .set_code = "m10",
                 .collector_number = "146", .released_at = "2009-07-17"});
    db.card({.oracle_id = "o-jotun", .name = "Jötun Grunt"});
    db.printing({.scryfall_id = "jotun-csp", .oracle_id = "o-jotun", .name = "Jötun Grunt", .set_code = "csp"});
    // Cards of two faces, which apps name by their front face: one with two
    // printings, one that an art-series card (of another oracle id) begins
    // the same way, one that only an art-series card has, and a front face
    // that two playable cards share.
    const std::string inv = "Invasion of New Phyrexia // Teferi Akosa of Zhalfir";
    db.card({.oracle_id = "o-inv", .name = inv});
    db.printing({.scryfall_id = "inv-mom", .oracle_id = "o-inv", .name = inv, .set_code = "mom",
                 .collector_number = "239", .released_at = "2023-04-21"});
    db.printing({.scryfall_id = "inv-mul", .oracle_id = "o-inv", .name = inv, .set_code = "mul",
                 .collector_number = "82", .released_at = "2023-05-01"});
    const std::string delver = "Delver of Secrets // Insectile Aberration";
    const std::string art = "Delver of Secrets // Delver of Secrets";
    db.card({.oracle_id = "o-delver", .name = delver});
    db.printing({.scryfall_id = "delver-isd", .oracle_id = "o-delver", .name = delver, .set_code = "isd",
                 .collector_number = "51", .released_at = "2011-09-30"});
    db.card({.oracle_id = "o-delver-art", .name = art});
    db.printing({.scryfall_id = "delver-art", .oracle_id = "o-delver-art", .name = art, .set_code = "amid",
                 .collector_number = "9", .released_at = "2021-09-24"});
    db.card({.oracle_id = "o-aero-art", .name = "Aeromoeba // Aeromoeba"});
    db.printing({.scryfall_id = "aero-art", .oracle_id = "o-aero-art", .name = "Aeromoeba // Aeromoeba"});
    db.exec("UPDATE cards SET layout = 'art_series' WHERE oracle_id IN ('o-delver-art', 'o-aero-art')");
    for (const std::string back : {"One", "Two"}) {
      db.card({.oracle_id = "o-twin-" + back, .name = "Twin // " + back});
      db.printing({.scryfall_id = "twin-" + back, .oracle_id = "o-twin-" + back, .name = "Twin // " + back});
    }
    db.card({.oracle_id = "o-ybolt", .name = "Lightning Bolt", .game = "yugioh"});
    db.printing({.scryfall_id = "bolt-ygo", .oracle_id = "o-ybolt", .name = "Lightning Bolt",
                 .released_at = "2030-01-01", .game = "yugioh"});
  }
};

TEST_F(cards_name_resolution, ResolvesStepByStepWithinTheGame) {
  using O = std::optional<std::string>;
  struct Case {
    std::string name;
    O set, number;
    O expected;
  } cases[] = {
      {"lightning bolt", {}, {}, "bolt-m10"},
      {"LIGHTNING BOLT", {}, {}, "bolt-m10"},
      {"Jotun Grunt", {}, {}, "jotun-csp"},
      {"JOTUN GRUNT", {}, {}, "jotun-csp"},
      {"lightning bolt", "LEA", "161", "bolt-lea"},
      {"lightning bolt", "lea", "999", "bolt-lea-b"},
      {"lightning bolt", "zzz", "161", "bolt-m10"},
      {"lightning bolt", "", "161", "bolt-m10"},
      {"lightning bolt", {}, "161", "bolt-m10"},
      {"lightning bolt", "lea", "", "bolt-lea-b"},
      {" lightning bolt", {}, {}, {}},
      {"Lightning", {}, {}, {}},
      {"Unknown Card", "lea", "1", {}},
      // A front face, with its printing's set and number, with a set alone,
      // or without either (the newest printing); up to ASCII case.
      {"Invasion of New Phyrexia", "MOM", "239", "inv-mom"},
      {"invasion of new phyrexia", "mom", "999", "inv-mom"},
      {"Invasion of New Phyrexia", "zzz", "239", "inv-mul"},
      {"Invasion of New Phyrexia", {}, {}, "inv-mul"},
      {"Invasion of New Phyrexia // Teferi Akosa of Zhalfir", "mom", "239", "inv-mom"},
      {"Teferi Akosa of Zhalfir", {}, {}, {}},
      {"Invasion of New", {}, {}, {}},
      {"Invasion of New Phyrexia //", {}, {}, {}},
      // An art-series card counts only when no playable card has the face.
      {"Delver of Secrets", {}, {}, "delver-isd"},
      {"Delver of Secrets", "amid", "9", "delver-art"},
      {"Aeromoeba", {}, {}, "aero-art"},
      // Two cards with that front face: neither is chosen.
      {"Twin", {}, {}, {}},
      {"Twin", "tst", "1", {}},
  };
  auto conn = db.state().db.lock();
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_card(*conn, c.name, c.set, c.number, "'mtg'"), c.expected)
        << c.name << " " << c.set.value_or("-") << " " << c.number.value_or("-");
  }
  // By name alone (the collection CSV's last rule) a name is whole.
  EXPECT_EQ(resolve_card_by_name(*conn, "Invasion of New Phyrexia", "'mtg'"), std::nullopt);
  EXPECT_EQ(resolve_card_by_name(*conn, "lightning bolt", "'yugioh'"), "bolt-ygo");
  EXPECT_EQ(resolve_card_by_name(*conn, "Jötun Grunt", "'yugioh'"), std::nullopt);
}

// An import must not read a broken catalogue as a list of unknown cards.
TEST_F(cards_name_resolution, ADatabaseFailureIsRaisedNotTakenForAMiss) {
  auto conn = db.state().db.lock();
  conn->exec("ALTER TABLE card_printings RENAME TO card_printings_gone");
  EXPECT_THROW(resolve_card_by_name(*conn, "Lightning Bolt", "'mtg'"), cv::AppError);
  EXPECT_THROW(resolve_card(*conn, "Lightning Bolt", "lea", "161", "'mtg'"), cv::AppError);
  conn->exec("ALTER TABLE card_printings_gone RENAME TO card_printings");

  // A value that is not text is a failure too, not a miss.
  conn->exec("UPDATE card_printings SET scryfall_id = X'00' WHERE scryfall_id = 'jotun-csp'");
  EXPECT_THROW(resolve_card_by_name(*conn, "Jötun Grunt", "'mtg'"), cv::AppError);
}

}  // namespace
