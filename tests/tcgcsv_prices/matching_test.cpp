/*
 * Tables of cases pin down the tcgcsv matching helpers: how a collector number becomes a
 * comparison key per game, how set names reduce to word sets and a similarity, how a products
 * answer becomes a key-to-product map, and how a catalogue set picks one group. Each loop feeds
 * every row to the function under test and streams the row's inputs into the failure message, so a
 * broken row names itself. The group helpers build groups whose keys are plain decimal numbers.
 */
#include "services/tcgcsv_prices/matching.h"

#include <gtest/gtest.h>

namespace cv::tcgcsv {
namespace {

// The rows expect leading zeros dropped (025/198 gives 25, 000 gives 0), the part from the slash
// on dropped, spaces trimmed, letters lowercased and hyphens removed; an empty part before the
// slash gives an empty key. For yugioh a hyphenated code keeps its hyphen but loses the region
// letters and the digits' leading zeros, so LOB-EN001 and LOB-001 both give lob-1, while the same
// code under mtg gives loben001.
TEST(NumberKeys, CollectorNumbersOnBothSides) {
  struct Case {
    const char* game;
    const char* number;
    const char* key;
  };
  const Case cases[] = {
      {"pokemon", "025/198", "25"},   {"pokemon", "25", "25"},         {"mtg", "0", "0"},
      {"mtg", "000", "0"},            {"mtg", "", ""},                 {"mtg", "/5", ""},
      {"mtg", " 12a ", "12a"},        {"mtg", "CMR-162", "cmr162"},    {"mtg", "820★", "820"},
      {"mtg", "ⅻ", "ⅻ"},             {"lorcana", "204a/204", "204a"}, {"pokemon", "SWSH001", "swsh001"},
      {"pokemon", "TG05/TG30", "tg05"},
      {"yugioh", "LOB-EN001", "lob-1"},     {"yugioh", "LOB-001", "lob-1"},  {"yugioh", "lob-en000", "lob-0"},
      {"yugioh", "SDK-EN", "sdk-"},         {"yugioh", "RA01-EN054", "ra01-54"},
      {"yugioh", "00123", "123"},  // no hyphen: the plain rule
      {"mtg", "LOB-EN001", "loben001"},
  };
  for (const auto& c : cases) EXPECT_EQ(tcgcsv_number_key(c.game, c.number), c.key) << c.game << " " << c.number;
}

// The expected values fit shared words over all distinct words: Modern Horizons 3 and Modern
// Horizons 2 share two of four words, giving 0.5. The rows also expect a prefix ending in a colon,
// a lone hyphen and the word set to be dropped, and case to be folded for accented letters too; a
// side with no words scores 0.
TEST(SetNames, WordsAndSimilarity) {
  struct Case {
    const char* a;
    const char* b;
    double similarity;
  };
  const Case cases[] = {
      {"SV01: Brilliant Stars", "Brilliant Stars", 1.0},
      {"Base Set", "Base", 1.0},
      {"Base Set 2", "Base", 0.5},
      {"SV: Shrouded Fable", "Shrouded Fable", 1.0},
      {"Modern Horizons 3", "Modern Horizons 2", 0.5},
      {"XY - Evolutions", "Evolutions", 0.5},
      {"Set", "Base", 0.0},  // a name of only "set" has no words
      {"", "Base", 0.0},
      {"Pokémon GO", "POKÉMON go", 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(set_name_similarity(c.a, c.b), c.similarity) << c.a << " / " << c.b;
  EXPECT_EQ(set_name_words("SWSH12: Silver Tempest"), (std::unordered_set<std::string>{"silver", "tempest"}));
  // Only the text up to the first colon goes; a later colon separates words, so A:B: C keeps b and
  // c.
  EXPECT_EQ(set_name_words("A:B: C"), (std::unordered_set<std::string>{"b", "c"}));
}

// Products 1 and 2 both key to 25, and the first one keeps it. Every other product but 9 is
// skipped: an empty key from ///, a number that is not a string, no Number entry, a lowercase
// name, a negative id or one beyond 32 bits. Product 9 carries two Number entries and only the
// first, 29, is read.
TEST(ProductNumbers, FirstProductPerKeyAndOnlyUsableNumbers) {
  const std::string doc = R"({"results":[
    {"productId":1,"extendedData":[{"name":"Rarity","value":"Rare"},{"name":"Number","value":"025/198"}]},
    {"productId":2,"extendedData":[{"name":"Number","value":"25"}]},
    {"productId":3,"extendedData":[{"name":"Number","value":"///"}]},
    {"productId":4,"extendedData":[{"name":"Number","value":26}]},
    {"productId":5,"extendedData":[]},
    {"productId":6},
    {"productId":-7,"extendedData":[{"name":"Number","value":"27"}]},
    {"productId":8,"extendedData":[{"name":"number","value":"28"}]},
    {"productId":9,"extendedData":[{"name":"Number","value":"29"},{"name":"Number","value":"30"}]},
    {"productId":4294967296,"extendedData":[{"name":"Number","value":"31"}]}
  ]})";
  EXPECT_EQ(read_tcgcsv_product_numbers(doc, "pokemon"), (NumberMap{{"25", 1}, {"29", 9}}));
  const std::string ygo = R"({"results":[{"productId":11,"extendedData":[{"name":"Number","value":"LOB-EN001"}]}]})";
  // Keys are built with the game's rule, here the yugioh one.
  EXPECT_EQ(read_tcgcsv_product_numbers(ygo, "yugioh"), (NumberMap{{"lob-1", 11}}));
}

// A group holding the numbers 1..n (as keys), named `name`.
GroupNumbers group(uint32_t id, const std::string& name, std::vector<int> numbers) {
  GroupNumbers g{id, name, {}};
  for (int n : numbers) g.numbers.emplace(std::to_string(n), 1000 + n);
  return g;
}
std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i <= to; ++i) out.push_back(i);
  return out;
}
std::vector<std::string> keys(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
  return out;
}

// Each row gives an expected index into groups, or nullopt. A group needs at least half of the
// set's distinct keys: with ten keys, Alpha's 1..5 gives 5/10 and Beta's 3..10 gives 8/10, so Beta
// at index 1 wins. Equal shares fall to the closer name, then to the earlier group. A set needs
// four printings; the distinct-key row passes with four entries though only two keys differ, and
// its one-key group holds half of them.
TEST(SetMatching, OverlapThenNameThenOrder) {
  const auto ten = keys(1, 10);
  struct Case {
    const char* what;
    std::string set_name;
    std::vector<std::string> keys;
    std::vector<GroupNumbers> groups;
    std::optional<size_t> want;
  };
  const Case cases[] = {
      {"three printings are never matched, even a perfect fit", "Alpha", keys(1, 3),
       {group(1, "Alpha", range(1, 3))}, std::nullopt},
      {"four printings are enough", "Alpha", keys(1, 4), {group(1, "Alpha", range(1, 4))}, 0},
      {"5 of 10 in A and 8 of 10 in B: B", "Alpha", ten,
       {group(1, "Alpha", range(1, 5)), group(2, "Beta", range(3, 10))}, 1},
      {"5 and 5: the group whose name is more like the set's", "Shrouded Fable", ten,
       {group(1, "Twilight Masquerade", range(1, 5)), group(2, "SV: Shrouded Fable", range(6, 10))}, 1},
      {"5 and 5, names alike: the earlier group", "Gamma", ten,
       {group(1, "Gamma", range(1, 5)), group(2, "Gamma", range(6, 10))}, 0},
      {"exactly half qualifies", "Alpha", ten, {group(1, "Zeta", range(6, 10))}, 0},
      {"under half never does", "Alpha", ten, {group(1, "Alpha", range(1, 4)), group(2, "Alpha", range(7, 10))},
       std::nullopt},
      {"the share counts distinct keys", "Alpha", {"1", "1", "1", "2"}, {group(1, "Alpha", {1})}, 0},
      {"no groups", "Alpha", ten, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(match_set_to_group(c.set_name, c.keys, c.groups), c.want) << c.what;
}

}  // namespace
}  // namespace cv::tcgcsv
