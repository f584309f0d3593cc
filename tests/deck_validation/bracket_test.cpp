/*
 * Checks estimate_bracket against a table of decks and average mana values, each row giving the
 * expected bracket, label, score and signal list. It also checks the fixed game-changer name list.
 * Traced through the table, scores map to brackets this way: 0 and 1 give 1, 2 and 3 give 2, 4
 * gives 3, 9 gives 4 and 21 gives 5.
 */
#include <gtest/gtest.h>

#include "deck_validation/rows.h"
#include "services/deck_validation/deck_stats.h"

namespace cv::deck_validation {
namespace {

using test::row;
using test::operator+;
using Rows = std::vector<decks::DeckCard>;

// Builds one row per name, all on the same board, so a case can list cards by name alone; the
// board defaults to mainboard.
Rows named(std::initializer_list<std::string> names, const std::string& board = "mainboard") {
  Rows out;
  for (const auto& n : names) out.push_back(row({.board = board, .name = n}));
  return out;
}

struct BracketCase {
  std::string name;
  Rows rows;
  double average;
  int64_t bracket;
  std::string label;
  int64_t score;
  std::vector<std::string> signals;
};

// gtest calls this to print a parameter, so failures and test listings show the case name instead
// of dumping its rows.
void PrintTo(const BracketCase& c, std::ostream* os) { *os << c.name; }

class Bracket : public ::testing::TestWithParam<BracketCase> {};

TEST_P(Bracket, ScoresSignals) {
  const BracketCase& c = GetParam();
  const BracketEstimate e = estimate_bracket(c.rows, c.average);
  EXPECT_EQ(e.bracket, c.bracket);
  EXPECT_EQ(e.label, c.label);
  EXPECT_EQ(e.score, c.score);
  EXPECT_EQ(e.signals, c.signals);
}

const std::string kQuiet = "No strong power signals detected.";

// Traced cases: at average 2.19 the low-curve signal fires and scores 2, while 2.2 scores 1 with
// no signal and an empty deck at 0 scores nothing. A name in both mainboard and commander counts
// once. Three high-impact cards score 9 and seven score 21, with the signal naming six and then
// the rest as a count. Land denial counts only in the mainboard. Extra-turn text matches in any
// letter case, but not with a hyphen or a cut-off word.
INSTANTIATE_TEST_SUITE_P(
    Table, Bracket,
    ::testing::Values(
        BracketCase{"quiet_deck", named({"Bear"}), 3.1, 1, "Exhibition / Casual", 0, {kQuiet}},
        BracketCase{"empty_deck", {}, 0, 1, "Exhibition / Casual", 0, {kQuiet}},
        BracketCase{"average_2_2", {}, 2.2, 1, "Exhibition / Casual", 1, {kQuiet}},
        BracketCase{"average_2_19", {}, 2.19, 2, "Core", 2, {"low mana curve (avg MV 2.19)"}},
        BracketCase{"average_2_8", {}, 2.8, 1, "Exhibition / Casual", 0, {kQuiet}},
        BracketCase{"same_card_twice", named({"sol ring"}) + named({"sol ring"}, "commander"), 3, 2, "Core", 3,
                    {"1 high-impact card(s): sol ring"}},
        BracketCase{"three_high_impact", named({"Sol Ring", "Mana Crypt", "Demonic Tutor"}), 3, 4, "Optimized", 9,
                    {"3 high-impact card(s): Sol Ring, Mana Crypt, Demonic Tutor"}},
        BracketCase{"seven_high_impact",
                    named({"Sol Ring", "Mana Crypt", "Mana Vault", "Chrome Mox", "Mox Diamond", "Jeweled Lotus",
                           "Grim Monolith"}),
                    3, 5, "cEDH / Competitive", 21,
                    {"7 high-impact card(s): Sol Ring, Mana Crypt, Mana Vault, Chrome Mox, Mox Diamond, Jeweled "
                     "Lotus, …and 1 more"}},
        BracketCase{"land_denial_board_matters", named({"Armageddon"}, "sideboard"), 3, 1, "Exhibition / Casual", 0,
                    {kQuiet}},
        BracketCase{"land_denial_main", named({"Armageddon"}), 3, 2, "Core", 2, {"mass land denial: Armageddon"}},
        BracketCase{"extra_turns",
                    Rows{row({.name = "Time Walk", .text = "Take an extra turn after this one."}),
                         row({.name = "Temporal", .text = "Take an EXTRA TURN."})},
                    3, 3, "Upgraded", 4, {"2 extra-turn spell(s)"}},
        BracketCase{"extra_turn_in_any_case_only",
                    Rows{row({.name = "Kelvin", .text = "Take an eXtra Turn (\u212A)."}),
                         row({.name = "Hyphen", .text = "Skip your extra-turn step."}),
                         row({.name = "Short", .text = "extra tur"})},
                    3, 2, "Core", 2, {"1 extra-turn spell(s)"}}));

// Only the size and three positions are pinned, so moving the first, seventeenth or last name
// breaks this test even if the set of names stays the same.
TEST(GameChangerNames, AreThe32InTheirOrder) {
  const auto& names = game_changer_names();
  ASSERT_EQ(names.size(), 32u);
  EXPECT_EQ(names.front(), "Sol Ring");
  EXPECT_EQ(names[16], "Thassa's Oracle");
  EXPECT_EQ(names.back(), "Grand Arbiter Augustin IV");
}

}  // namespace
}  // namespace cv::deck_validation
