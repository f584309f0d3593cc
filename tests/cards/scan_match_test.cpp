/*
 * Tests the scan matcher at two levels: the pure text helpers (normalisation, code-point edit
 * distance, name similarity, LIKE escaping and limit clamping) and the `scan_match` command and
 * `scan_candidates_within` run against a small catalogue. The fixture fills the catalogue once per
 * test and reads results back as display names in ranked order. The cases pin the ranking rules: a
 * minimum score, shorter names first on ties, only the first four long words used to narrow the
 * search, and the active game only. Database failures must come back as errors rather than as an
 * empty list.
 */
#include <gtest/gtest.h>

#include "cards/catalogue_fixture.h"
#include "services/scan/scan_match.h"
#include "services/scan/scan_text.h"

namespace {

using cv::json::Value;
using namespace cv::scan;

TEST(cards_scan_text, NormalisesToLowerCaseWordsOfLettersAndDigits) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Urza's Saga,  ", "urza s saga"},
      {"  --Lightning   Bolt!! ", "lightning bolt"},
      {"ÆTHER VIAL", "æther vial"},
      {"İnan", "i\u0307nan"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"x² Ⅻ", "x² ⅻ"},
      {"!!! ... ???", ""},
      {"", ""},
      {"a_b%c\\d", "a b c d"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_scan_text(c.in), c.out) << c.in;
}

// Distances are counted in code points, not bytes: "jötun" against "jotun" is 1 although ö takes
// two bytes in UTF-8. "ab" against "ba" is 2, so a swap of neighbours costs two edits.
TEST(cards_scan_text, EditDistanceCountsCodePoints) {
  struct Case {
    std::string a, b;
    size_t d;
  } cases[] = {
      {"", "abc", 3}, {"abc", "", 3}, {"kitten", "sitting", 3}, {"ab", "ba", 2},
      {"jötun", "jotun", 1}, {"日本語", "日本", 1}, {"same", "same", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(edit_distance(c.a, c.b), c.d) << c.a << "/" << c.b;
}

TEST(cards_scan_text, SimilarityScoresAndBonuses) {
  EXPECT_DOUBLE_EQ(name_similarity("lightning bolt", "lightning bolt"), 1.0);
  // Edit distance 1 over the longer length 14 gives about 0.929. The prefix bonus of 0.2 lifts it
  // past 1, and the result is clamped back to 1.0.
  EXPECT_DOUBLE_EQ(name_similarity("lightning bol", "lightning bolt"), 1.0);  // prefix: 1 - 1/14 + 0.2, clamped
  // Two look-alike swaps (l for i, 0 for o) still score 0.97, well above the 1 - 2/14 that two
  // ordinary edits would give.
  EXPECT_DOUBLE_EQ(name_similarity("lightnlng b0lt", "lightning bolt"), 0.97);  // look-alikes only
  // "bolt" is 10 edits from the 14-character name, giving 1 - 10/14 ≈ 0.286, plus 0.1 for being
  // contained in it: about 0.386.
  EXPECT_NEAR(name_similarity("bolt", "lightning bolt"), 1.0 - 10.0 / 14.0 + 0.1, 1e-12);  // contained
  // A name inside the scan text earns nothing.
  EXPECT_NEAR(name_similarity("big lightning bolt", "lightning bolt"), 1.0 - 4.0 / 18.0, 1e-12);
  // All four characters differ, so the score is 1 - 4/4 = 0 and gains no bonus.
  EXPECT_DOUBLE_EQ(name_similarity("zzzz", "aaaa"), 0.0);
  // Backslash, percent and underscore each get a backslash in front, so a LIKE pattern built from
  // scan text matches them literally.
  EXPECT_EQ(escape_like(R"(a\b%c_d)"), R"(a\\b\%c\_d)");
}

// A missing limit means 8. Anything below 1 becomes 1 and anything above 25 becomes 25; the int64
// extremes check the clamp without overflow.
TEST(cards_scan_text, LimitIsClampedToOneToTwentyFive) {
  struct Case {
    std::optional<int64_t> in;
    int64_t out;
  } cases[] = {{std::nullopt, 8}, {0, 1}, {-7, 1}, {1, 1}, {12, 12}, {25, 25}, {26, 25}, {100, 25},
               {INT64_MIN, 1}, {INT64_MAX, 25}};
  for (const auto& c : cases) EXPECT_EQ(clamp_scan_limit(c.in), c.out);
}

class cards_scan : public ::testing::Test {
 protected:
  cv::test::CatalogueDb db;
  void SetUp() override {
    // Thirty matching Goblin names, so both the default of 8 and the cap of 25 can be reached.
    for (int i = 1; i <= 30; ++i) db.simple({.oracle_id = "o-gob" + std::to_string(i), .name = "Goblin " + std::to_string(i)});
    db.simple({.oracle_id = "o-bolt2", .name = "Lightning Bolt!"});
    db.simple({.oracle_id = "o-bolt", .name = "Lightning Bolt"});
    db.simple({.oracle_id = "o-thunder", .name = "Thunderbolt Sky Dragon of the North"});
    // The same name in another game, which searches of the active game must never return.
    db.simple({.oracle_id = "o-ygo", .name = "Lightning Bolt", .game = "yugioh"});
    db.simple({.oracle_id = "o-abcd", .name = "Ab Cd"});
    db.simple({.oracle_id = "o-eps", .name = "Epsilon"});
    db.simple({.oracle_id = "o-delta", .name = "Delta"});
    db.simple({.oracle_id = "o-jotun", .name = "Jötun Grunt"});
    // Called after cards are added and before any search; later tests call it again after adding
    // their own card.
    db.finish();
  }
  // Sends `text`, plus `limit` only when one is given, to the `scan_match` command. It expects
  // success and returns each result's `name` in the order the command ranked them.
  std::vector<std::string> names(const std::string& text, std::optional<int64_t> limit = std::nullopt) {
    Value args = {{"text", text}};
    if (limit) args["limit"] = *limit;
    auto r = db.call("scan_match", args.dump());
    EXPECT_TRUE(r.ok) << r.json;
    std::vector<std::string> out;
    for (const auto& c : Value::parse(r.json)) out.push_back(c["name"]);
    return out;
  }
};

// Thirty goblins match, so only the clamp caps the count: 8 by default, 1 for 0 and -3, 25 for
// 100.
TEST_F(cards_scan, TheLimitIsClampedByTheCommand) {
  EXPECT_EQ(names("goblin").size(), 8u);
  EXPECT_EQ(names("goblin", 0).size(), 1u);
  EXPECT_EQ(names("goblin", -3).size(), 1u);
  EXPECT_EQ(names("goblin", 100).size(), 25u);
  EXPECT_EQ(names("goblin", 3).size(), 3u);
}

TEST_F(cards_scan, OnlyScoresAboveTheThresholdAreKept) {
  ASSERT_GT(name_similarity("bolt", "lightning bolt"), kCatalogueMinScore);
  ASSERT_LT(name_similarity("bolt", "thunderbolt sky dragon of the north"), kCatalogueMinScore);
  auto found = names("bolt");
  // The yugioh card with the same name is absent, so only the active game is searched.
  EXPECT_EQ(found, (std::vector<std::string>{"Lightning Bolt", "Lightning Bolt!"}));
}

// Both names normalise to "lightning bolt" and score alike. The shorter display name comes first,
// although "Lightning Bolt!" was added earlier.
TEST_F(cards_scan, EqualScoresRankTheShorterNameFirst) {
  auto found = names("LIGHTNING BOLT");
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0], "Lightning Bolt");
  EXPECT_EQ(found[1], "Lightning Bolt!");
}

TEST_F(cards_scan, FoldedAndLookAlikeReadingsStillFindTheCard) {
  EXPECT_EQ(names("Lightnlng B0lt", 1), (std::vector<std::string>{"Lightning Bolt"}));
  EXPECT_EQ(names("JOTUN grunt", 1), (std::vector<std::string>{"Jötun Grunt"}));
  EXPECT_EQ(names("ab cd", 1), (std::vector<std::string>{"Ab Cd"})) << "short words search as one pattern";
}

TEST_F(cards_scan, OnlyTheFirstFourLongWordsFilter) {
  // Close enough to score well, but sharing only its last word with the text.
  db.simple({.oracle_id = "o-kqq", .name = "Kqqz Kqqy Kqqx Kqqw Epsilon"});
  db.finish();
  // The two names share only "epsilon", yet score above 0.8 on edit distance alone.
  ASSERT_GT(name_similarity("kqqa kqqb kqqc kqqd epsilon", "kqqz kqqy kqqx kqqw epsilon"), 0.8);
  // "epsilon" is the fifth long word here, so it is outside the first four. None of those four
  // appears in the card's name, and the card is never fetched to be scored.
  auto fifth = names("kqqa kqqb kqqc kqqd epsilon", 25);
  EXPECT_EQ(std::count(fifth.begin(), fifth.end(), "Kqqz Kqqy Kqqx Kqqw Epsilon"), 0);
  // "kq" is short and skipped, so the four filtering words are kqqa, kqqb, kqqc and epsilon, and
  // epsilon now reaches the card.
  auto fourth = names("kqqa kq kqqb kqqc epsilon kqqd", 25);
  EXPECT_EQ(std::count(fourth.begin(), fourth.end(), "Kqqz Kqqy Kqqx Kqqw Epsilon"), 1) << "short words are skipped";
}

TEST_F(cards_scan, SymbolsOnlyNeverTouchTheDatabaseButFailuresAreRaised) {
  db.exec("ALTER TABLE cards RENAME TO cards_gone");
  // Pure symbols normalise to empty text, which is answered with "[]" before any query; the
  // renamed table shows no query ran.
  EXPECT_EQ(db.call("scan_match", R"({"text":"?! -- ..."})").json, "[]");
  auto r = db.call("scan_match", R"({"text":"bolt"})");
  EXPECT_FALSE(r.ok);
  // Real text does query the missing table, and the failure surfaces with the "database error: "
  // prefix instead of as no matches.
  EXPECT_EQ(r.error().rfind("database error: ", 0), 0u) << r.json;
}

TEST_F(cards_scan, WithinGivenPrintingsScoresAboveTheGivenMinimum) {
  db.printing({.scryfall_id = "bolt-second", .oracle_id = "o-bolt", .name = "Lightning Bolt"});
  auto conn = db.state().db.lock();
  // Two ids here belong to the same Lightning Bolt card and give one result. The yugioh printing
  // gives the second, "unknown" gives nothing, and the Thunderbolt card scores below 0.34.
  std::vector<std::string> ids = {"o-ygo-p", "bolt-second", "o-bolt-p", "unknown", "o-thunder-p"};
  ASSERT_LT(name_similarity("lightning bolt", "thunderbolt sky dragon of the north"), 0.34);
  auto cards = scan_candidates_within(*conn, "lightning bolt", ids, 10, 0.34);
  ASSERT_EQ(cards.size(), 2u) << "another game's printing counts; one result per card";
  EXPECT_EQ(cards[0].name, "Lightning Bolt");
  EXPECT_EQ(cards[1].name, "Lightning Bolt");
  EXPECT_NE(cards[0].oracle_id, cards[1].oracle_id);

  // The minimum is exclusive.
  double exact = name_similarity("goblin", "goblin 1");
  // A score exactly equal to the minimum is left out; one a hair below it lets the card in.
  EXPECT_TRUE(scan_candidates_within(*conn, "goblin", {"o-gob1-p"}, 5, exact).empty());
  EXPECT_EQ(scan_candidates_within(*conn, "goblin", {"o-gob1-p"}, 5, exact - 1e-9).size(), 1u);
  // No ids gives no results. An ellipsis normalises to empty text, which also gives none.
  EXPECT_TRUE(scan_candidates_within(*conn, "goblin", {}, 5, 0).empty());
  EXPECT_TRUE(scan_candidates_within(*conn, "…", ids, 5, 0).empty());
}

}  // namespace
