/*
 * Tests parse_decklist, which turns pasted deck text into entries with a name, a quantity, an
 * optional set code and collector number, and a board. A parameterised table of single lines
 * covers count forms and set and number suffixes. Other tests cover lines that give no entry,
 * header and comment lines that switch boards, line endings, byte order marks and two exported
 * files from the shared data folder. board_order and deck_sections_in_order get the last test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <sstream>

#include "services/collection/card_list.h"

namespace cv::collection {
namespace {

// One line and what it must parse to; the set code and number default to nullopt, so the line must
// then give neither.
struct LineCase {
  std::string line;
  std::string name;
  int64_t quantity;
  std::optional<std::string> set_code = std::nullopt;
  std::optional<std::string> collector_number = std::nullopt;
};

// Test names show the line with its blanks and non-ASCII bytes escaped.
void PrintTo(const LineCase& c, std::ostream* os) {
  // gtest finds this PrintTo for LineCase parameters, so failures show the line with every byte
  // outside 0x20 to 0x7E written as \xHH; a tab prints as \x09.
  static const char* const hex = "0123456789ABCDEF";
  *os << '"';
  // Reading each byte as unsigned char keeps bytes of 0x80 and up from being negative, so ch >> 4
  // indexes the table correctly.
  for (unsigned char ch : c.line) {
    if (ch >= 0x20 && ch < 0x7F) {
      *os << ch;
    } else {
      *os << "\\x" << hex[ch >> 4] << hex[ch & 15];
    }
  }
  *os << '"';
}

class card_list_line : public ::testing::TestWithParam<LineCase> {};

// Each line must give exactly one entry, and with no header before it that entry is always on the
// mainboard.
TEST_P(card_list_line, ReadsCountNameSetAndNumber) {
  const LineCase& c = GetParam();
  const auto entries = parse_decklist(c.line);
  ASSERT_EQ(entries.size(), 1u) << c.line;
  EXPECT_EQ(entries[0].name, c.name);
  EXPECT_EQ(entries[0].quantity, c.quantity);
  EXPECT_EQ(entries[0].set_code, c.set_code);
  EXPECT_EQ(entries[0].collector_number, c.collector_number);
  EXPECT_EQ(entries[0].board, "mainboard");
}

// In these cases the count may carry an x or X suffix or be followed by a comma, a tab or a space.
// A zero or negative count falls back to 1 and drops the number, while a leading + is accepted. A
// count too long for int64, or an x before the digits, is kept as part of the name. Blanks,
// including non-ASCII ones, are trimmed at both ends.
INSTANTIATE_TEST_SUITE_P(
    CountForms, card_list_line,
    ::testing::Values(LineCase{"4 Lightning Bolt", "Lightning Bolt", 4}, LineCase{"4x Lightning Bolt", "Lightning Bolt", 4},
                      LineCase{"4X Lightning Bolt", "Lightning Bolt", 4}, LineCase{"4xX Lightning Bolt", "Lightning Bolt", 4},
                      LineCase{"4, Lightning Bolt", "Lightning Bolt", 4}, LineCase{"4x,Lightning Bolt", "Lightning Bolt", 4},
                      LineCase{"x4 Lightning Bolt", "x4 Lightning Bolt", 1}, LineCase{"0 Island", "Island", 1},
                      LineCase{"-3 Island", "Island", 1}, LineCase{"+2 Island", "Island", 2},
                      LineCase{"Island", "Island", 1}, LineCase{"4\tIsland", "Island", 4},
                      LineCase{"  \xE2\x80\x83" "3 Island \xC2\xA0", "Island", 3},
                      LineCase{"99999999999999999999 Island", "99999999999999999999 Island", 1},
                      LineCase{"Sorin, Imperious Bloodlord", "Sorin, Imperious Bloodlord", 1},
                      LineCase{"2 Sorin, Imperious Bloodlord", "Sorin, Imperious Bloodlord", 2},
                      LineCase{"/", "/", 1}, LineCase{"Sideboard (3)", "Sideboard (3)", 1},
                      // Two digits in parentheses read as a set code.
                      LineCase{"Sideboard (15)", "Sideboard", 1, "15"},
                      LineCase{"Sideboard :", "Sideboard :", 1}));

INSTANTIATE_TEST_SUITE_P(
    SetAndNumber, card_list_line,
    ::testing::Values(
        LineCase{"1 Kiki-Jiki, Mirror Breaker (SLD) 1659 *F*", "Kiki-Jiki, Mirror Breaker", 1, "sld", "1659"},
        LineCase{"Lightning Bolt (CMR) 162 *F*", "Lightning Bolt", 1, "cmr", "162"},
        LineCase{"1 Blasphemous Act (PLST) CMR-162 [Removal]", "Blasphemous Act", 1, "plst", "CMR-162"},
        LineCase{"1 Arcane Signet (SLD) 820\xE2\x98\x85 *F*", "Arcane Signet", 1, "sld", "820\xE2\x98\x85"},
        LineCase{"1 Arcane Signet (SLD) \xE2\x98\x85", "Arcane Signet", 1, "sld", std::nullopt},
        LineCase{"Negate (M20)", "Negate", 1, "m20", std::nullopt},
        LineCase{"3 Island (ltr) 264", "Island", 3, "ltr", "264"},
        LineCase{"Island(LTR) 264", "Island(LTR) 264", 1},
        LineCase{"Island (LT-R) 264", "Island (LT-R) 264", 1},
        LineCase{"Island (LTRLTRL) 264", "Island (LTRLTRL) 264", 1},
        LineCase{"Island (L) 264", "Island (L) 264", 1},
        LineCase{"Island (LTR 264", "Island (LTR 264", 1},
        LineCase{"Wall (Showcase Frame) (NEO) 12", "Wall (Showcase Frame) (NEO) 12", 1},
        LineCase{"Card Name *F*", "Card Name", 1},
        LineCase{"Daretti, Scrap Savant (CMM) 531 *E*", "Daretti, Scrap Savant", 1, "cmm", "531"}));

TEST(card_list, LinesWithoutACardYieldNothing) {
  // Lines holding only a count, a marker, a comment or a byte order mark give no entry; "# 4
  // Island" counts as a comment.
  for (const char* text : {"", "\n\n  \n", "4", "4x", "4,", "4, ", "*F*", "// just a comment", "# 4 Island", "\xEF\xBB\xBF"})
    EXPECT_TRUE(parse_decklist(text).empty()) << text;
}

TEST(card_list, HeadersAndCommentsSwitchBoards) {
  // A header sets the board of each line after it until the next header. Some comment lines switch
  // boards ("// Extra Deck (15)", "//Considering::", "# commander deck") and some do not ("# my
  // notes" leaves Swamp on the companion board). "sideboard (2)" is read as a card name. In the
  // Yu-Gi-Oh! part, "!side" switches the board but "!Opt" is a name.
  const auto entries = parse_decklist(
      "Commander\n1 Kenrith\nDeck\n4 Island\nSIDEBOARD:\n2 Negate\n## Maybeboard\n1 Opt\n"
      "// Extra Deck (15)\n1 Dark Magician\n# commander deck\n1 Forest\nCompanion\n1 Lurrus\n"
      "# my notes\n1 Swamp\nsideboard (2)\n//Considering::\n1 Shock\nmain deck\n1 Plains\n"
      "side deck\n1 Mountain\n// Sideboard (3)\n1 Duress\ncommanders\n1 Atraxa\n"
      // A Yu-Gi-Oh! deck file's sections; "!" before anything else is a name.
      "#extra\n1 Talker\n!side\n2 Droll\n!Opt\n!!Main:\n1 Ash\n");
  // Name and board pairs compare in a single EXPECT_EQ, so one failure shows the whole order.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : entries) got.emplace_back(e.name, e.board);
  const std::vector<std::pair<std::string, std::string>> want{
      {"Kenrith", "commander"},   {"Island", "mainboard"},       {"Negate", "sideboard"},
      {"Opt", "maybeboard"},      {"Dark Magician", "extra"},    {"Forest", "mainboard"},
      {"Lurrus", "companion"},    {"Swamp", "companion"},        {"sideboard (2)", "companion"},
      {"Shock", "maybeboard"},    {"Plains", "mainboard"},       {"Mountain", "sideboard"},
      {"Duress", "sideboard"},    {"Atraxa", "commander"},       {"Talker", "extra"},
      {"Droll", "sideboard"},     {"!Opt", "sideboard"},         {"Ash", "mainboard"}};
  EXPECT_EQ(got, want);
}

TEST(card_list, EveryBoardStartsAtMainboard) {
  EXPECT_EQ(parse_decklist("Sideboard\n1 Negate").at(0).board, "sideboard");
  EXPECT_EQ(parse_decklist("1 Negate").at(0).board, "mainboard");
}

TEST(card_list, LineEnds) {
  // CRLF ends a line like LF does, and the empty CRLF line gives no entry.
  const auto crlf = parse_decklist("4 Island\r\n2 Forest\r\n\r\n1 Swamp");
  ASSERT_EQ(crlf.size(), 3u);
  EXPECT_EQ(crlf[0].name, "Island");
  EXPECT_EQ(crlf[1].name, "Forest");
  EXPECT_EQ(crlf[2].name, "Swamp");

  // A lone CR ends no line.
  const auto cr = parse_decklist("4 Island\r2 Forest");
  ASSERT_EQ(cr.size(), 1u);
  EXPECT_EQ(cr[0].quantity, 4);
  EXPECT_EQ(cr[0].name, "Island\r2 Forest");
}

TEST(card_list, ByteOrderMarksAtTheStartOfAnyLineAreIgnored) {
  // Marks are stripped at the start of each line, even when two come in a row before the blank and
  // the count.
  const auto entries = parse_decklist("\xEF\xBB\xBF" "Sideboard\n\xEF\xBB\xBF\xEF\xBB\xBF 2 Negate\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Negate");
  EXPECT_EQ(entries[0].quantity, 2);
  EXPECT_EQ(entries[0].board, "sideboard");
}

// Reads in binary so CR bytes and byte order marks reach the parser as stored. A file that cannot
// be opened gives empty text, which then fails the size assertions.
std::string read_shared(const std::string& name) {
  std::ifstream in(std::string(CORVALUNDE_SHARED_DATA) + "/decklists/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The int64_t start value makes std::accumulate sum in int64_t rather than int.
int64_t total(const std::vector<DecklistEntry>& entries) {
  return std::accumulate(entries.begin(), entries.end(), int64_t{0},
                         [](int64_t s, const DecklistEntry& e) { return s + e.quantity; });
}

TEST(card_list, RealExports) {
  const auto arena = parse_decklist(read_shared("arena_export_standard_60.txt"));
  // 35 entries hold 63 cards, so some entries carry counts above one.
  ASSERT_EQ(arena.size(), 35u);
  EXPECT_EQ(total(arena), 63);
  EXPECT_EQ(arena[0].name, "Plains");
  EXPECT_EQ(arena[0].set_code, "sir");
  EXPECT_EQ(arena[0].collector_number, "279");

  const auto moxfield = parse_decklist(read_shared("moxfield_export_commander_kikijiki_foil_markers.txt"));
  ASSERT_EQ(moxfield.size(), 79u);
  EXPECT_EQ(total(moxfield), 100);
  // Returns the first entry with that name; if none exists it records a failure and returns an
  // empty entry, so the checks after it fail instead of reading out of range.
  const auto find = [&](const std::string& name) {
    for (const auto& e : moxfield)
      if (e.name == name) return e;
    ADD_FAILURE() << name;
    return DecklistEntry{};
  };
  const auto fable = find("Fable of the Mirror-Breaker // Reflection of Kiki-Jiki");
  EXPECT_EQ(fable.set_code, "pneo");
  EXPECT_EQ(fable.collector_number, "141s");
  EXPECT_EQ(find("Blasphemous Act").collector_number, "CMR-162");
  EXPECT_EQ(find("Mountain").quantity, 22);
}

TEST(card_list, BoardOrderAndSections) {
  // Judging by these cases, commander sorts first and token at 6, and a capitalised name sorts
  // after token. deck_sections_in_order drops duplicates, orders the sections by board, and takes
  // plain strings or any type with a category member, as Card shows.
  EXPECT_EQ(board_order("commander"), 0);
  EXPECT_EQ(board_order("token"), 6);
  EXPECT_GT(board_order("Sideboard"), 6);
  EXPECT_EQ(deck_sections_in_order({"sideboard", "mainboard", "mainboard", "commander", "acquire", "zzz"}),
            (std::vector<std::string>{"commander", "mainboard", "sideboard", "acquire", "zzz"}));
  struct Card {
    std::string category;
  };
  EXPECT_EQ(deck_sections_in_order(std::vector<Card>{{"token"}, {"maybeboard"}, {"token"}}),
            (std::vector<std::string>{"maybeboard", "token"}));
}

}  // namespace
}  // namespace cv::collection
