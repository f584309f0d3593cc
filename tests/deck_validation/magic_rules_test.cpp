/*
 * Runs a table of Magic decks through validate_deck and compares the legality verdict, its
 * messages in order and the over-limit and off-colour name lists. The helpers build islands on a
 * chosen board and a single commander row whose identity and quantity a case can vary. Every case
 * expects rule_source to stay unset for Magic.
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

// One row of n basic islands, so a whole land base is a single row on any board.
Rows islands(int64_t n, const std::string& board = "mainboard") {
  return {row({.board = board, .quantity = n, .name = "Island", .type = "Basic Land — Island"})};
}

// The identity defaults to blue so islands fit it; passing quantity 0 keeps the commander row but
// stops it counting toward the deck size.
Rows commander(const std::optional<std::string>& identity = R"(["U"])", int64_t quantity = 1) {
  return {row({.board = "commander", .quantity = quantity, .name = "Boss", .type = "Legendary Creature",
               .identity = identity})};
}

struct MagicCase {
  std::string name;
  Rows rows;
  std::string format;
  bool legal;
  std::vector<std::string> messages;
  // Most cases expect no over-limit or off-colour names, so these default to empty.
  std::vector<std::string> over_limit = {};
  std::vector<std::string> off_color = {};
};

void PrintTo(const MagicCase& c, std::ostream* os) { *os << c.name; }

class MagicRules : public ::testing::TestWithParam<MagicCase> {};

TEST_P(MagicRules, GiveTheirVerdict) {
  const MagicCase& c = GetParam();
  // Only the legality part of the returned stats is compared, with messages in the order they are
  // produced.
  const DeckValidation v = validate_deck(c.rows, c.format, "mtg").legality;
  EXPECT_EQ(v.is_legal, c.legal);
  EXPECT_EQ(v.messages, c.messages);
  EXPECT_EQ(v.over_limit, c.over_limit);
  EXPECT_EQ(v.off_color, c.off_color);
  EXPECT_EQ(v.rule_source, std::nullopt);
}

// Expected alone when every checked rule passes. Size rules fixed by the cases: standard fails at
// 59 mainboard cards and at a 16-card sideboard made of four rows of four. Commander counts
// commander plus mainboard to 100 and ignores sideboard and companion boards. A zero-quantity
// commander row fails only on size, while no commander row at all fails only on the absent
// commander.
const std::string kPasses = "Deck passes all checked rules for this format.";

// Copy and identity rules: two rows of one name sum to ×2 and break the singleton rule, while
// Relentless Rats and snow basics pass at 40 and 24. A vintage-restricted pair fails with max 1,
// but in legacy a restricted card only adds a note. A banned card in two boards is listed once
// with its status, whereas not_legal entries carry none. A maybeboard row and a row lacking the
// format key are not reported. Identity joins both commanders as WUB, reads "colorless" for an
// empty one and ignores the sideboard.
INSTANTIATE_TEST_SUITE_P(
    Table, MagicRules,
    ::testing::Values(
        MagicCase{"standard_59", islands(59), "standard", false,
                  {"standard decks require at least 60 mainboard cards (currently 59)."}},
        MagicCase{"standard_sideboard_16", islands(60) + fillers(4, {.board = "sideboard", .quantity = 4}),
                  "standard", false, {"Sideboard may contain at most 15 cards (currently 16)."}},
        MagicCase{"commander_100", commander() + islands(99) + islands(5, "sideboard") + islands(1, "companion"),
                  "commander", true, {kPasses}},
        MagicCase{"commander_row_of_zero", commander(R"(["U"])", 0) + islands(99), "commander", false,
                  {"Commander decks must be exactly 100 cards (currently 99)."}},
        MagicCase{"no_commander", islands(100), "commander", false, {"No commander assigned."}},
        MagicCase{"two_printings_of_one_card",
                  commander() + islands(97) + Rows{row({.name = "Sol Ring", .type = "Artifact"}),
                                                   row({.name = "Sol Ring", .type = "Artifact"})},
                  "commander", false, {"1 card(s) exceed the singleton rule: Sol Ring ×2 (max 1)"}, {"Sol Ring"}},
        MagicCase{"unlimited_and_basic_copies",
                  Rows{row({.quantity = 40, .name = "Relentless Rats", .type = "Creature — Rat"})} + islands(20) +
                      Rows{row({.quantity = 24, .name = "Snow-Covered Island", .type = "Basic Snow Land — Island"})},
                  "modern", true, {kPasses}},
        MagicCase{"vintage_restricted_pair",
                  islands(58) + Rows{row({.quantity = 2, .name = "Black Lotus", .type = "Artifact",
                                          .legalities = R"({"vintage":"restricted"})"})},
                  "vintage", false, {"1 card(s) exceed the 4-copy limit: Black Lotus ×2 (max 1)"}, {"Black Lotus"}},
        MagicCase{"legacy_restricted_note",
                  islands(59) + Rows{row({.name = "Black Lotus", .type = "Artifact",
                                          .legalities = R"({"legacy":"restricted"})"})},
                  "legacy", true, {"Note: 1 restricted card(s) present."}},
        MagicCase{"banned_in_two_boards",
                  islands(60) + Rows{row({.name = "Bad Card", .legalities = R"({"modern":"banned"})"}),
                                     row({.board = "sideboard", .name = "Bad Card",
                                          .legalities = R"({"modern":"banned"})"}),
                                     row({.board = "maybeboard", .name = "Maybe", .legalities = R"({"modern":"x"})"}),
                                     row({.board = "sideboard", .name = "No Key", .legalities = R"({"legacy":"x"})"})},
                  "modern", false, {"1 card(s) not legal in modern: Bad Card (banned)"}},
        MagicCase{"nine_not_legal", islands(60) + fillers(9, {.legalities = R"({"modern":"not_legal"})"}, "Card "),
                  "modern", false,
                  {"9 card(s) not legal in modern: Card 1, Card 2, Card 3, Card 4, Card 5, Card 6, Card 7, Card 8, "
                   "…and 1 more"}},
        MagicCase{"colorless_commander",
                  commander(R"([])") + islands(97) +
                      Rows{row({.name = "Red Card", .identity = R"(["R"])"}),
                           row({.board = "sideboard", .name = "Side Card", .identity = R"(["G"])"})},
                  "commander", false,
                  {"Commander decks must be exactly 100 cards (currently 99).",
                   "1 card(s) fall outside the commander's color identity (colorless): Red Card"},
                  {}, {"Red Card"}},
        MagicCase{"two_colour_identity",
                  Rows{row({.board = "commander", .name = "A", .type = "Legendary", .identity = R"(["W","U"])"}),
                       row({.board = "commander", .name = "B", .type = "Legendary", .identity = R"(["U","B"])"}),
                       row({.name = "Wrong", .identity = R"(["W","R"])"})} +
                      islands(97),
                  "commander", false, {"1 card(s) fall outside the commander's color identity (WUB): Wrong"}, {},
                  {"Wrong"}},
        MagicCase{"casual_without_lands", fillers(3, {}), "casual", true,
                  {"Warning: deck contains no lands.", "Casual format — no legality constraints enforced."}},
        MagicCase{"lands_only_in_sideboard", fillers(15, {.quantity = 4}) + islands(1, "sideboard"), "standard", true,
                  {kPasses}}));

}  // namespace
}  // namespace cv::deck_validation
