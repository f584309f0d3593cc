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
  };
  auto conn = db.state().db.lock();
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_card(*conn, c.name, c.set, c.number, "'mtg'"), c.expected)
        << c.name << " " << c.set.value_or("-") << " " << c.number.value_or("-");
  }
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
