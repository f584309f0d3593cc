/*
 * Tests the statistics that validate_deck returns and their JSON form. It also tests two helpers:
 * join_limited, which caps name lists, and legality_status, which reads per-format legality JSON.
 * Each test passes rows, a format and a game name, then checks fields of the returned DeckStats;
 * the boards test traces which boards feed which counter.
 */
#include <gtest/gtest.h>

#include "deck_validation/rows.h"
#include "services/deck_validation/deck_stats.h"

namespace cv::deck_validation {
namespace {

using test::row;
using test::RowSpec;

// An empty casual deck still yields eight zero curve buckets, a legal verdict with only the casual
// message and the lowest power label.
TEST(DeckStats, EmptyCasualDeckCountsNothingAndSaysOnlyCasual) {
  const DeckStats s = validate_deck({}, "casual", "mtg");
  EXPECT_EQ(s.total_cards, 0);
  EXPECT_EQ(s.mana_curve, std::vector<int64_t>(8, 0));
  EXPECT_EQ(s.average_mana_value, 0.0);
  EXPECT_TRUE(s.color_identity.empty());
  EXPECT_TRUE(s.legality.is_legal);
  EXPECT_EQ(s.legality.messages, std::vector<std::string>{"Casual format — no legality constraints enforced."});
  EXPECT_EQ(s.power.label, "Exhibition / Casual");
}

TEST(DeckStats, BoardsDecideWhatCountsWhere) {
  const std::vector<decks::DeckCard> rows{
      row({.board = "mainboard", .quantity = 2, .name = "Angel", .type = "Creature — Angel", .cost = "{1}{W}{W}",
           .cmc = 3, .identity = R"(["W"])", .usd = 0.125}),
      row({.board = "mainboard", .quantity = 2, .name = "Hybrid", .type = "Instant", .cost = "{G/U}{G/U}", .cmc = 2,
           .identity = R"(["G","U"])"}),
      row({.board = "commander", .quantity = 1, .name = "Giant", .type = "Legendary Creature", .cmc = 9.5}),
      row({.board = "mainboard", .quantity = 4, .name = "Plains", .type = "Basic Land — Plains"}),
      row({.board = "sideboard", .quantity = 3, .name = "Swamp", .type = "Basic Land — Swamp", .identity = R"(["B"])",
           .usd = 1.0}),
      row({.board = "maybeboard", .quantity = 1, .name = "Trinket", .type = "Artifact", .cmc = 0.5}),
      row({.board = "mainboard", .quantity = -3, .name = "Broken", .type = "Sorcery", .cmc = 1}),
      row({.board = "token", .quantity = 5, .name = "Soldier", .type = "Token Creature", .identity = R"(["R"])",
           .usd = 9.0}),
  };
  // Tracing: the total is 2+2+1+4+3+1, with the token skipped and the negative row counted as 0.
  // mainboard_cards adds the commander to 2+2+4. Creatures are Angel ×2 and Giant, and
  // noncreatures are Hybrid ×2 and the maybeboard Trinket. The curve puts Giant's 9.5 in the last
  // bucket and leaves out Trinket and the lands, matching the average below.
  const DeckStats s = validate_deck(rows, "casual", "mtg");
  EXPECT_EQ(s.total_cards, 13);  // token skipped, -3 counts 0
  EXPECT_EQ(s.mainboard_cards, 9);
  EXPECT_EQ(s.land_count, 7);    // the sideboard's lands too
  EXPECT_EQ(s.creature_count, 3);
  EXPECT_EQ(s.noncreature_count, 3);
  EXPECT_EQ(s.mana_curve, (std::vector<int64_t>{0, 0, 2, 2, 0, 0, 0, 1}));
  EXPECT_DOUBLE_EQ(s.average_mana_value, 3.9);  // (2 × 3 + 2 × 2 + 9.5) / 5
  // Each hybrid {G/U} pip counts toward both green and blue, so two copies with two pips give 4 to
  // each; the sideboard Swamp has no cost and adds no black.
  EXPECT_EQ(s.color_distribution.w, 4);
  EXPECT_EQ(s.color_distribution.g, 4);
  EXPECT_EQ(s.color_distribution.u, 4);
  EXPECT_EQ(s.color_distribution.b, 0);
  EXPECT_TRUE(s.ink_distribution.empty());
  // Identity is sorted and takes in the sideboard Swamp's B but not the token's R.
  EXPECT_EQ(s.color_identity, (std::vector<std::string>{"B", "G", "U", "W"}));
  EXPECT_EQ(s.estimated_value_usd, 3.25);  // 2 × 0.125 + 3 × 1
}

// For a non-Magic game, inks are counted by quantity for each listed colour of mainboard rows. The
// sideboard row and the row whose colours are not JSON add nothing, and a {W} cost adds no white
// pip.
TEST(DeckStats, OtherGamesCountInksNotPips) {
  const std::vector<decks::DeckCard> rows{
      row({.quantity = 4, .name = "Elsa", .type = "Character", .cost = "{W}", .colors = R"(["Amethyst","Steel"])"}),
      row({.board = "sideboard", .quantity = 2, .name = "Side", .type = "Action", .colors = R"(["Ruby"])"}),
      row({.quantity = 1, .name = "Bad", .type = "Item", .colors = "not json"}),
  };
  const DeckStats s = validate_deck(rows, "casual", "lorcana");
  EXPECT_EQ(s.ink_distribution, (std::map<std::string, int64_t>{{"Amethyst", 4}, {"Steel", 4}}));
  EXPECT_EQ(s.color_distribution.w, 0);
}

// Only letter case is folded: a leading space keeps " standard" distinct in the stored format and
// the message text, yet the 60-card minimum still applies.
TEST(DeckStats, FormatIsLowerCasedButNotTrimmed) {
  EXPECT_EQ(validate_deck({}, "Standard", "mtg").legality.format, "standard");
  const DeckStats padded = validate_deck({}, " standard", "mtg");
  EXPECT_EQ(padded.legality.format, " standard");
  EXPECT_EQ(padded.legality.messages.front(), " standard decks require at least 60 mainboard cards (currently 0).");
}

// A game name without its own rule set falls through to the Lorcana checks.
TEST(DeckStats, UnknownGameUsesLorcanaRules) {
  EXPECT_EQ(validate_deck({}, "core", "starwars").legality.messages.front(),
            "Lorcana decks need at least 60 cards (currently 0).");
}

TEST(DeckStats, JsonKeysInOrder) {
  // rule_source is overwritten with a fixed string so the whole JSON can be matched; the power
  // block stays zeroed with an empty label for this Lorcana deck.
  DeckStats s = validate_deck({row({.colors = R"(["Ruby"])"})}, "casual", "lorcana");
  s.legality.rule_source = "2024-01-01T00:00:00+00:00";
  EXPECT_EQ(json::to_json(s),
            R"({"total_cards":1,"mainboard_cards":1,"land_count":0,"creature_count":0,"noncreature_count":1,)"
            R"("average_mana_value":0,"mana_curve":[1,0,0,0,0,0,0,0],)"
            R"("color_distribution":{"w":0,"u":0,"b":0,"r":0,"g":0,"c":0},"ink_distribution":{"Ruby":1},)"
            R"("color_identity":[],"estimated_value_usd":0,)"
            R"("legality":{"format":"casual","is_legal":true,)"
            R"("messages":["Casual format — no legality constraints enforced."],"over_limit":[],"off_color":[],)"
            R"("rule_source":"2024-01-01T00:00:00+00:00"},)"
            R"("power":{"bracket":0,"label":"","score":0,"signals":[]}})");
}

struct JoinCase {
  int count;
  size_t max;
  std::string expected;
};

// Up to max names are joined with commas; past that the first max are kept and the rest become a
// count, so 10 names with max 8 end in "…and 2 more".
TEST(JoinLimited, CutsLongListsWithTheirRest) {
  const std::vector<JoinCase> cases{
      {0, 8, ""},
      {3, 8, "n1, n2, n3"},
      {8, 8, "n1, n2, n3, n4, n5, n6, n7, n8"},
      {10, 8, "n1, n2, n3, n4, n5, n6, n7, n8, …and 2 more"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (int i = 1; i <= c.count; ++i) names.push_back("n" + std::to_string(i));
    EXPECT_EQ(join_limited(names, c.max), c.expected) << c.count;
  }
}

struct StatusCase {
  std::optional<std::string> legalities;
  LegalityStatus expected;
};

// Absent, empty, invalid or non-string data gives Unknown, and only the string "legal" gives
// Legal. An object that lists other formats but not this one counts as NotLegal, unlike the empty
// object.
TEST(LegalityStatus, ReadsTheFormatsKey) {
  const std::vector<StatusCase> cases{
      {std::nullopt, LegalityStatus::Unknown},
      {"{}", LegalityStatus::Unknown},
      {"not json", LegalityStatus::Unknown},
      {R"({"standard":1})", LegalityStatus::Unknown},
      {R"({"standard":"legal"})", LegalityStatus::Legal},
      {R"({"standard":"banned"})", LegalityStatus::NotLegal},
      {R"({"expanded":"legal"})", LegalityStatus::NotLegal},
  };
  for (const auto& c : cases) EXPECT_EQ(legality_status(c.legalities, "standard"), c.expected) << c.legalities.value_or("-");
}

}  // namespace
}  // namespace cv::deck_validation
