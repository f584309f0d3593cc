/*
 * Checks that the SQL functions fold and ocrfold agree with the host functions in three ways: over
 * a shared list of inputs, against fixed results and rejected arguments, and in the folded column
 * that the name index stores. The SQL ocrfold folds its input first, so it is compared with the
 * host ocrfold applied to the host fold.
 */
#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "search/catalogue.h"
#include "base/text/fold.h"
#include "support/temp_dir.h"

namespace {

using cv::text::fold;
using cv::text::ocrfold;

// Stored names are folded by the SQL functions and compared with texts folded
// by the host, so the two must agree on every input.
const char* const kInputs[] = {
    "",           "Lightning Bolt", "Jötun Grunt", "Æther Vial",  "Lim-Dûl",   "Þorn",          "\u1E9E",
    "Œuvre",      "đ",              "e\u0301",     "\u0130stanbul", "Clan",    "Burn",          "rnvv",
    "I11l|!",     "Ölvir",          "Dandân",      "ΣΑΣ ΟΔΟΣ",    "STRASSE ß", "Ça Ira",        "日本語のカード",
    "ÀÁÂÃÄÅĀĂĄ",  "ČĆÇ ĎÐ ĚĘĖĒĔËÊÉÈ", "ÌÍÎÏĪĬĮı",   "ŁŃŇÑ",       "ÒÓÔÕÖØŌŐ",  "ŘŚŞŠŢŤ",        "ÙÚÛÜŪŮŰ ÝŸ ŹŻŽ",
    "÷ ħ ŋ ſ",    "$5(+0dq2z69b8ef", "Ach! Hans, Run!", "Borrowing 100,000 Arrows", "\t tab\n",
};

TEST(search_fold_sql, EqualsTheHostFunctions) {
  cv::test::TempDir dir;
  auto conn = cv::db::open_connection(dir / "f.db");
  auto st = conn.prepare("SELECT fold(?1), ocrfold(?1)");
  for (const char* in : kInputs) {
    // Reset before rebinding so that one prepared statement serves every input.
    st.reset();
    st.bind(1, std::string_view(in));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get_text(0), fold(in)) << in;
    EXPECT_EQ(st.get_text(1), ocrfold(fold(in))) << in;
  }
}

TEST(search_fold_sql, KnownResults) {
  cv::test::TempDir dir;
  auto conn = cv::db::open_connection(dir / "f.db");
  // A NULL result becomes <null>, so a NULL could not pass for an empty text.
  auto one = [&](const std::string& sql) { return conn.query_text(sql).value_or("<null>"); };
  EXPECT_EQ(one("SELECT fold('Jötun Grunt')"), "jotun grunt");
  EXPECT_EQ(one("SELECT ocrfold('Ölvir')"), "01u1r");
  EXPECT_EQ(one("SELECT ocrfold('Þorn')"), "th0m");
  EXPECT_EQ(one("SELECT ocrfold('Dandân')"), "0an0an");
  EXPECT_EQ(one("SELECT fold(NULL)"), "");
  EXPECT_EQ(one("SELECT ocrfold(NULL)"), "");
  // The host ocrfold does not fold first, so Ö survives here while the SQL call turns it into 0.
  EXPECT_EQ(ocrfold("Ölvir"), "ö1u1r");
  // Integers, reals and text that is not valid UTF-8 (a 0xff byte never is) raise AppError.
  EXPECT_THROW(conn.query_text("SELECT fold(42)"), cv::AppError);
  EXPECT_THROW(conn.query_text("SELECT fold(CAST(x'ff41' AS TEXT))"), cv::AppError);
  EXPECT_THROW(conn.query_text("SELECT ocrfold(1.5)"), cv::AppError);
}

TEST(search_fold_sql, NameIndexHoldsTheHostFold) {
  cv::test::Catalogue cat;
  for (const char* in : kInputs) {
    // The empty input gets no card, which is why one row fewer than the inputs is expected.
    if (!*in) continue;
    // The input's address gives each card a distinct oracle id.
    std::string id = "o" + std::to_string(reinterpret_cast<uintptr_t>(in));
    cat.simple({.oracle_id = id, .name = in});
  }
  auto conn = cat.state().db.lock();
  auto st = conn->prepare(
      "SELECT p.name, f.folded FROM card_printings p JOIN printing_name_fts f ON f.rowid = p.rowid");
  int rows = 0;
  while (st.step()) {
    ++rows;
    EXPECT_EQ(st.get_text(1), fold(st.get_text(0)));
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(kInputs)) - 1);
}

}  // namespace
