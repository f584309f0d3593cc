/*
 * Checks the two text folds against fixed cases and against ICU. fold lower-cases and replaces the
 * letters its table lists with plain spellings. ocrfold lower-cases the whole text, then collapses
 * letter pairs and classes of look-alike characters. One test walks every code point and compares
 * fold with ICU's full lower-case mapping, skipping only the range the table covers. Ill-formed
 * UTF-8 must come out as replacement characters in both folds.
 */
#include "base/text/fold.h"

#include <gtest/gtest.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using cv::text::fold;
using cv::text::ocrfold;

struct Case {
  std::string_view in;
  std::string_view want;
};

// The unsafe append does no range check, so c must be a valid scalar value, which the surrogate
// skip below ensures.
std::string utf8_of(UChar32 c) {
  char buf[U8_MAX_LENGTH];
  std::size_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  return std::string(buf, n);
}

// Counts code points by skipping continuation bytes (10xxxxxx); "Ææ" is four bytes but two code
// points.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(Fold, CardNamesAndNamedCases) {
  const Case cases[] = {
      {"Jötun Grunt", "jotun grunt"},
      {"Æther Vial", "aether vial"},
      {"Lim-Dûl", "lim-dul"},
      {"Þorn", "thorn"},
      {"Séance", "seance"},
      {"Dandân", "dandan"},
      {"ẞ", "ss"},
      {"Œ", "oe"},
      {"İ", "i\u0307"},  // several characters from one, and the dot stays
      {"", ""},
      {"LIGHTNING BOLT 1/2 #3!", "lightning bolt 1/2 #3!"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.in), c.want) << c.in;
}

// Every letter the fold table lists, in both cases: capitals must reach the
// table through lower-casing.
TEST(Fold, TableLettersInBothCases) {
  const Case rows[] = {
      {"ÀÁÂÃÄÅĀĂĄàáâãäåāăą", "a"}, {"Ææ", "ae"},  {"ÇĆČçćč", "c"},         {"ÐĎðď", "d"},
      {"ÈÉÊËĒĔĖĘĚèéêëēĕėęě", "e"}, {"ÌÍÎÏĪĬĮìíîïīĭįı", "i"},           {"Łł", "l"},
      {"ÑŃŇñńň", "n"},             {"ÒÓÔÕÖØŌŐòóôõöøōő", "o"},           {"Œœ", "oe"},
      {"Řř", "r"},                 {"ŚŞŠśşš", "s"},  {"ẞß", "ss"},      {"ŢŤţť", "t"},
      {"Þþ", "th"},                {"ÙÚÛÜŪŮŰùúûüūůű", "u"},            {"ÝŸýÿ", "y"},
      {"ŹŻŽźżž", "z"},
  };
  for (const auto& r : rows) {
    std::string want;
    // Each code point in a row folds to the same replacement, so the expected text repeats it once
    // per code point: "Ææ" wants "aeae".
    for (std::size_t i = code_points(r.in); i > 0; --i) want += r.want;
    EXPECT_EQ(fold(r.in), want) << r.in;
  }
}

TEST(Fold, LeavesWhatTheTableLacks) {
  const Case cases[] = {
      {"÷đĐħŋſ", "÷đđħŋſ"},
      {"e\u0301", "e\u0301"},  // decomposed: only precomposed letters lose marks
      {"ΣΟΦΟΣ", "σοφοσ"},      // no final sigma: no context
      {"Жар-птица", "жар-птица"},
      {"遊☆戯☆王 ✨", "遊☆戯☆王 ✨"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.in), c.want) << c.in;
}

// Lowering one code point at a time must equal ICU's full lower-case mapping
// of that code point alone, wherever the fold table does not step in.
TEST(Fold, MatchesFullLowerCaseMappingOfEachCodePoint) {
  int checked = 0;
  // Covers every Unicode scalar value; surrogates are skipped because they cannot be encoded on
  // their own.
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    const std::string one = utf8_of(c);
    std::string want;
    icu::StringByteSink<std::string> sink(&want);
    UErrorCode status = U_ZERO_ERROR;
    // Uses the empty (root) locale and no options, so no language-specific rule changes the
    // mapping.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(one), sink, nullptr, status);
    ASSERT_TRUE(U_SUCCESS(status));
    UChar32 first;
    std::size_t i = 0;
    U8_NEXT(want.data(), i, want.size(), first);
    // Skips single-code-point results within U+00DF..U+017E, where the fold table steps in. U+00C4
    // lowers to U+00E4 and is skipped, while U+0130 lowers to two code points and is still
    // checked.
    if (i == want.size() && first >= 0xDF && first <= 0x17E) continue;
    ASSERT_EQ(fold(one), want) << "U+" << std::hex << c;
    ++checked;
  }
  // More than a million checks shows the loop covered the range rather than skipping most of it.
  EXPECT_GT(checked, 1000000);
}

TEST(Fold, BufferFormReplacesContent) {
  // The buffer starts with longer content, so the test shows the result replaces it and does not
  // append to it.
  std::string buf = "an earlier and longer result";
  fold("Æ", buf);
  EXPECT_EQ(buf, "ae");
  ocrfold("Clan", buf);
  EXPECT_EQ(buf, "0an");
}

TEST(OcrFold, NamedCases) {
  const Case cases[] = {
      {"Clan", "0an"},
      {"Burn", "8um"},
      {"rnvv", "mw"},
      {"I11l|!", "111111"},
      {"Lightning Bolt", "116htn1n6 801t"},
      {"Ölvir", "ö1u1r"},  // diacritics stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ocrfold(c.in), c.want) << c.in;
}

TEST(OcrFold, PairsScanLeftWithoutOverlapBeforeClasses) {
  // Pairs match left to right and a character used by one pair cannot start another. In "rnn" the
  // first two become m and the last n stays. In "crnl" rn wins, so c and l never pair and l falls
  // to class 1. A space or newline between letters breaks a pair.
  const Case cases[] = {
      {"rrn", "rm"},   {"rnn", "mn"},   {"rnrn", "mm"}, {"vvv", "wu"},   {"vvvv", "ww"},
      {"ccl", "c0"},   {"clcl", "00"},  {"CL", "0"},    {"crnl", "cm1"}, {"c l", "c 1"},
      {"r\nn", "r\nn"},
  };
  for (const auto& c : cases) EXPECT_EQ(ocrfold(c.in), c.want) << c.in;
}

TEST(OcrFold, Classes) {
  const Case cases[] = {
      {"!1il|", "11111"}, {"$5s", "555"},  {"([c{", "cccc"}, {"+t", "tt"},    {"0doq", "0000"},
      {"2z", "22"},       {"69g", "666"},  {"8b", "88"},     {"ef", "ee"},    {"uv", "uu"},
      {")]}ahjkmnprwxy", ")]}ahjkmnprwxy"},
  };
  for (const auto& c : cases) EXPECT_EQ(ocrfold(c.in), c.want) << c.in;
}

TEST(OcrFold, LowerCasesTheWholeTextInContext) {
  // Lowering the whole text lets context rules apply, so a closing capital sigma becomes final
  // sigma, unlike in fold; the Kelvin sign lowers to k before the classes run.
  const Case cases[] = {
      {"ΟΔΟΣ", "οδος"},          // final sigma
      {"ΣΑ", "σα"},
      {"İ", "1\u0307"},          // i + dot, then i's class
      {"ẞ", "ß"},
      {"KELVIN\u212A", "ke1u1nk"},
  };
  for (const auto& c : cases) EXPECT_EQ(ocrfold(c.in), c.want) << c.in;
}

// The SQL function `ocrfold` folds first.
TEST(OcrFold, AfterFold) {
  const Case cases[] = {
      {"Ölvir", "01u1r"},
      {"Þorn", "th0m"},
      {"Dandân", "0an0an"},
  };
  for (const auto& c : cases) EXPECT_EQ(ocrfold(fold(c.in)), c.want) << c.in;
}

TEST(IllFormedUtf8, ReadsAsReplacementCharacter) {
  struct Row {
    std::string in, want_fold, want_ocr;
  };
  // Ill-formed bytes become U+FFFD while the valid letters around them still fold, and an embedded
  // NUL passes through, so those strings are built with explicit lengths.
  const Row rows[] = {
      {"\xFF", "\uFFFD", "\uFFFD"},
      {"A\xC3", "a\uFFFD", "a\uFFFD"},
      {"\xED\xA0\x80L", "\uFFFD\uFFFD\uFFFDl", "\uFFFD\uFFFD\uFFFD1"},  // encoded surrogate
      {"\xF0\x9F\x98S", "\uFFFDs", "\uFFFD5"},                          // truncated sequence
      {"\xC3\x96\x80\xC0\xAF", "o\uFFFD\uFFFD\uFFFD", "ö\uFFFD\uFFFD\uFFFD"},
      {std::string("A\0L", 3), std::string("a\0l", 3), std::string("a\0" "1", 3)},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(fold(r.in), r.want_fold);
    EXPECT_EQ(ocrfold(r.in), r.want_ocr);
  }
}

}  // namespace
