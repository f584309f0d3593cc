/*
 * Runs Pokémon, Yu-Gi-Oh! and Lorcana decks through validate_deck, with the game named per case.
 * Each case compares the verdict, the messages in order and the over-limit names, and none expects
 * off-colour names. It also tests yugioh_copy_limit, which reads a card's per-format copy limit
 * from its legality JSON.
 */
#include <gtest/gtest.h>

#include "deck_validation/rows.h"
#include "services/deck_validation/deck_stats.h"

namespace cv::deck_validation {
namespace {

using test::fillers;
using test::operator+;
using test::row;
using test::RowSpec;
using Rows = std::vector<decks::DeckCard>;

struct RuleCase {
  std::string name;
  std::string game;
  Rows rows;
  std::string format;
  bool legal;
  std::vector<std::string> messages;
  std::vector<std::string> over_limit = {};
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class GameRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(GameRules, GiveTheirVerdict) {
  const RuleCase& c = GetParam();
  const DeckValidation v = validate_deck(c.rows, c.format, c.game).legality;
  EXPECT_EQ(v.is_legal, c.legal);
  EXPECT_EQ(v.messages, c.messages);
  EXPECT_EQ(v.over_limit, c.over_limit);
  EXPECT_TRUE(v.off_color.empty());
}

// Passing non-Magic decks expect exactly this message, not the Magic one.
const std::string kLegal = "Deck is legal for this format.";
const std::string kStandardLegal = R"({"standard":"legal"})";

// Builds count standard-legal Pokémon rows named from "Mon ", so a case varies only what it adds.
Rows pokemon(int count) { return fillers(count, {.type = "Pokémon", .legalities = kStandardLegal}, "Mon "); }

// Sixty cards is both ceiling and floor, so 61 and 59 both fail. When no row has legality data the
// check says so and still fails on size, and basic energy may exceed four copies. Copy errors come
// out in name order, Abra before Zubat, whatever the row order. A card whose data lacks standard
// is reported as not legal, while a row with no data is not. A format that no row has data for
// passes with only the note.
INSTANTIATE_TEST_SUITE_P(
    Pokemon, GameRules,
    ::testing::Values(
        RuleCase{"pokemon_61", "pokemon", pokemon(61), "standard", false,
                 {"Pokémon decks may have at most 60 cards (currently 61)."}},
        RuleCase{"pokemon_59_no_data", "pokemon", fillers(59, {}), "standard", false,
                 {"Pokémon decks need at least 60 cards (currently 59).",
                  "No legality data for “standard” — only deck size and copy limits were checked."}},
        RuleCase{"pokemon_basic_energy_is_unlimited", "pokemon",
                 pokemon(55) + Rows{row({.quantity = 5, .name = "Fire Energy", .type = "Basic Energy"})}, "standard",
                 true, {kLegal}},
        RuleCase{"pokemon_copies_in_name_order", "pokemon",
                 pokemon(49) + Rows{row({.quantity = 5, .name = "Zubat", .legalities = kStandardLegal}),
                                    row({.quantity = 6, .name = "Abra", .legalities = kStandardLegal})},
                 "standard", false,
                 {"Too many copies of “Abra” (6/4).", "Too many copies of “Zubat” (5/4)."}, {"Abra", "Zubat"}},
        RuleCase{"pokemon_missing_key_is_not_legal", "pokemon",
                 pokemon(58) + Rows{row({.name = "Old Card", .legalities = R"({"expanded":"legal"})"}),
                                    row({.name = "No Data"})},
                 "standard", false, {"1 card is not legal in standard (rotated or banned): Old Card."}},
        RuleCase{"pokemon_other_format_has_no_data", "pokemon", pokemon(60), "glc", true,
                 {"No legality data for “glc” — only deck size and copy limits were checked."}}));

// Makes count filler rows on one board and of one type; the type is what the Main versus Extra
// Deck placement check reads.
Rows monsters(int count, const std::string& board = "mainboard", const std::string& type = "Effect Monster",
              const std::string& prefix = "Monster ") {
  return fillers(count, {.board = board, .type = type}, prefix);
}

// The Main Deck must hold 40–60 cards, and 15-card Extra and Side Decks pass. A Fusion in the
// main, a Normal Monster in the extra and a Token each get a placement message. A banned row is
// Forbidden and also listed over the limit, and a limit key of 1 wins over a banned status. An
// unreadable limit key lets three copies pass, while maybeboard copies add to the mainboard's, so
// 2+2 is tested against 3.
INSTANTIATE_TEST_SUITE_P(
    YuGiOh, GameRules,
    ::testing::Values(
        RuleCase{"yugioh_40_15_15", "yugioh",
                 monsters(40) + monsters(15, "extra", "Fusion Monster", "Fusion ") + monsters(15, "sideboard"),
                 "advanced", true, {kLegal}},
        RuleCase{"yugioh_61_main", "yugioh", monsters(61), "advanced", false,
                 {"The Main Deck must be 40–60 cards (currently 61)."}},
        RuleCase{"yugioh_wrong_decks", "yugioh",
                 monsters(38) + Rows{row({.name = "Big Fusion", .type = "Fusion Monster"}),
                                     row({.name = "Sheep Token", .type = "Token"}),
                                     row({.board = "extra", .name = "Plain", .type = "Normal Monster"})},
                 "advanced", false,
                 {"“Big Fusion” is an Extra Deck card but is in the Main Deck.",
                  "“Plain” is a Main Deck card but is in the Extra Deck.",
                  "“Sheep Token” is not a deck card and cannot be built into a deck."}},
        RuleCase{"yugioh_limits", "yugioh",
                 monsters(33) +
                     Rows{row({.name = "Banned", .legalities = R"({"advanced":"banned"})"}),
                          row({.quantity = 2, .name = "Limited",
                               .legalities = R"({"advanced":"banned","advanced_limit":"1"})"}),
                          row({.quantity = 3, .name = "Odd Limit", .legalities = R"({"advanced_limit":"x"})"}),
                          row({.quantity = 2, .name = "Spread"}),
                          row({.board = "maybeboard", .quantity = 2, .name = "Spread"})},
                 "advanced", false,
                 {"“Banned” is Forbidden in this format and cannot be played.", "Too many copies of “Limited” (2/1).",
                  "Too many copies of “Spread” (4/3)."},
                 {"Banned", "Limited", "Spread"}}));

// Core rotation compares set numbers as numbers, so sets 9 and 10 pass while set 1 rotates out.
// Copies add across rows, so 3+3 is tested against 4. The Prince text keeps Prince A's Steel out
// of the ink count, leaving four inks listed in sorted order. "Sealed" is case-folded and skips
// the copy and ink checks, and Sealed or Draft decks need 40 cards.
INSTANTIATE_TEST_SUITE_P(
    Lorcana, GameRules,
    ::testing::Values(
        RuleCase{"lorcana_core_rotation", "lorcana",
                 fillers(58, {.set = "10"}) + Rows{row({.name = "Old", .set = "1"}), row({.name = "New", .set = "9"})},
                 "core", false, {"1 card has rotated out of Core: Old."}},
        RuleCase{"lorcana_copies_over_two_rows", "lorcana",
                 fillers(54, {}) + Rows{row({.quantity = 3, .name = "Elsa"}), row({.quantity = 3, .name = "Elsa"})},
                 "core", false, {"Too many copies of “Elsa” (6/4)."}, {"Elsa"}},
        RuleCase{"lorcana_ink_exemption", "lorcana",
                 fillers(56, {.colors = R"(["Amber"])"}) +
                     Rows{row({.name = "Lord", .type = "Character • Prince", .colors = R"(["Ruby"])",
                               .text = "You can have other Prince characters in your deck regardless of ink type."}),
                          row({.name = "Prince A", .type = "Character • Prince", .colors = R"(["Steel"])"}),
                          row({.name = "Sapphire Item", .type = "Item", .colors = R"(["Sapphire"])"}),
                          row({.name = "Emerald Item", .type = "Item", .colors = R"(["Emerald"])"})},
                 "core", false, {"A Lorcana deck may use at most two inks (found 4: Amber, Emerald, Ruby, Sapphire)."}},
        RuleCase{"lorcana_sealed_ignores_copies_and_inks", "lorcana",
                 Rows{row({.quantity = 40, .name = "Same", .colors = R"(["A","B","C"])"})}, "Sealed", true, {kLegal}},
        RuleCase{"lorcana_draft_too_small", "lorcana", fillers(39, {}), "draft", false,
                 {"A Sealed or Draft deck needs at least 40 cards (currently 39)."}}));

struct LimitCase {
  std::optional<std::string> legalities;
  std::optional<int64_t> expected;
};

// A limit key is read as a signed integer and wins over the status. A limit key that fails to
// parse, including one beyond int64, yields no limit rather than falling back to the status.
// Without a limit key, banned gives 0, restricted gives 2 and other statuses give none. A
// non-string value elsewhere in the object also yields none.
TEST(YugiohCopyLimit, ReadsLimitKeyThenStatus) {
  const std::vector<LimitCase> cases{
      {std::nullopt, std::nullopt},
      {"{}", std::nullopt},
      {R"({"advanced_limit":"+2"})", 2},
      {R"({"advanced_limit":"-1"})", -1},
      {R"({"advanced_limit":"2x","advanced":"banned"})", std::nullopt},
      {R"({"advanced_limit":"99999999999999999999"})", std::nullopt},
      {R"({"advanced":"banned"})", 0},
      {R"({"advanced":"restricted"})", 2},
      {R"({"advanced":"semi"})", std::nullopt},
      {R"({"advanced":"banned","x":1})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(yugioh_copy_limit(c.legalities, "advanced"), c.expected) << c.legalities.value_or("-");
}

}  // namespace
}  // namespace cv::deck_validation
