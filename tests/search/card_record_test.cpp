/*
 * Tests the card record mapping. card_columns_for builds the column list, whose last three price
 * columns depend on the currency. map_card_row reads one row by position and rejects wrong storage
 * types with a Database AppError. fill_card_stats adds power, toughness, loyalty, game and
 * attributes from the cards table by oracle id. Mapping rows are literal SELECT values on a fresh
 * database in a temporary directory, so those tests need no tables.
 */
#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "search/catalogue.h"
#include "services/cards/card_record.h"
#include "support/temp_dir.h"

namespace {

using cv::cards::Card;
using cv::cards::card_columns_for;
using cv::cards::map_card_row;

// The 18 columns every currency shares, ending in ", " so each expectation only appends the three
// price columns; 18 plus 3 gives the 21 columns map_card_row reads.
const std::string kHead =
    "p.scryfall_id, p.oracle_id, p.name, c.mana_cost, c.cmc, c.type_line, c.oracle_text, c.colors, "
    "c.color_identity, c.keywords, c.legalities, p.rarity, p.set_code, p.set_name, p.collector_number, "
    "p.image_small, p.image_normal, p.finishes, ";

// Only the first two price columns change and the third is always pr.eur: "eur" gives the euro
// pair, "tix" repeats pr.tix, and the match is case-sensitive, so "EUR" falls back to the dollar
// pair.
TEST(search_card_columns, PricePairByCurrency) {
  EXPECT_EQ(card_columns_for("usd"), kHead + "pr.usd, pr.usd_foil, pr.eur");
  EXPECT_EQ(card_columns_for("eur"), kHead + "pr.eur, pr.eur_foil, pr.eur");
  EXPECT_EQ(card_columns_for("tix"), kHead + "pr.tix, pr.tix, pr.eur");
  EXPECT_EQ(card_columns_for("EUR"), kHead + "pr.usd, pr.usd_foil, pr.eur");
}

class search_card_row : public ::testing::Test {
 protected:
  // Runs a SELECT of 21+ literal columns and maps its one row.
  Card map(const std::string& columns) {
    // A SELECT with no FROM yields exactly one row, so step() must return true once.
    auto st = conn.prepare("SELECT " + columns);
    EXPECT_TRUE(st.step());
    return map_card_row(st);
  }
  // Builds the 21 values in kHead's order: cmc is the 5th, collector number the 15th, the usd slot
  // the 19th and eur (0.5) the 21st; extra lands after the 21st.
  static std::string row(const std::string& cmc, const std::string& collector, const std::string& usd,
                         const std::string& extra = "") {
    return "'s1', 'o1', 'Opt', '{U}', " + cmc + ", 'Instant', NULL, '[\"U\"]', '[\"U\"]', '[]', NULL, 'common', "
           "'xln', 'Ixalan', " + collector + ", NULL, NULL, '', " + usd + ", NULL, 0.5" + extra;
  }
  cv::test::TempDir dir;
  // Declared after dir, so the temporary directory exists before the connection opens a file in
  // it.
  cv::db::Connection conn = cv::db::open_connection(dir / "c.db");
};

TEST_F(search_card_row, ReadsTheColumnsByPosition) {
  // Two extra trailing columns are ignored, and mapping leaves the stats fields (power, game)
  // unset.
  Card c = map(row("NULL", "'65'", "3", ", 'extra', 42"));
  EXPECT_EQ(c.scryfall_id, "s1");
  EXPECT_EQ(c.name, "Opt");
  EXPECT_EQ(c.cmc, 0.0);  // NULL mana value reads as 0
  EXPECT_EQ(c.colors, "[\"U\"]");
  EXPECT_EQ(c.oracle_text, std::nullopt);
  EXPECT_EQ(c.finishes, "");  // empty text stays empty, not absent
  EXPECT_EQ(c.collector_number, "65");
  EXPECT_EQ(c.usd, 3.0);  // an integer price reads as a number
  EXPECT_EQ(c.usd_foil, std::nullopt);
  EXPECT_EQ(c.eur, 0.5);
  EXPECT_EQ(c.power, std::nullopt);
  EXPECT_EQ(c.game, std::nullopt);
}

TEST_F(search_card_row, RefusesUnexpectedColumnTypes) {
  // Each bad row changes one column's type from a good row; the last drops the first six
  // characters "'s1', " and puts NULL in the id column.
  const std::string bad[] = {
      row("1", "65", "NULL"),             // integer collector number
      row("'x'", "'65'", "NULL"),         // text mana value
      row("1", "'65'", "'1.50'"),         // text price
      row("1", "CAST(x'ff' AS TEXT)", "NULL"),  // not UTF-8
      "NULL, " + row("1", "'65'", "NULL").substr(6),  // NULL printing id
  };
  for (const auto& cols : bad) {
    try {
      map(cols);
      ADD_FAILURE() << "mapped: " << cols;
    } catch (const cv::AppError& e) {
      EXPECT_EQ(e.kind(), cv::AppError::Kind::Database) << cols;
    }
  }
  // Only three columns: mapping must throw rather than read past the row; the error kind is not
  // checked here.
  auto short_row = conn.prepare("SELECT 's', 'o', 'n'");
  ASSERT_TRUE(short_row.step());
  EXPECT_THROW(map_card_row(short_row), cv::AppError);
}

// fill_card_stats fills the fields only when every read of the row succeeds; an unreadable value
// or an unknown oracle id leaves every field empty without throwing.
TEST(search_card_stats, FilledOnlyWhenAllFiveRead) {
  cv::test::Catalogue cat;
  cat.simple({.oracle_id = "bear", .name = "Grizzly Bears", .power = "2"});
  cat.simple({.oracle_id = "odd", .name = "Odd Stats"});
  cat.exec("UPDATE cards SET toughness = '2', attributes = '{\"x\":1}' WHERE oracle_id = 'bear'");
  // A blob in power makes the odd card's whole fill fail, game included.
  cat.exec("UPDATE cards SET power = x'33' WHERE oracle_id = 'odd'");
  auto conn = cat.state().db.lock();

  Card bear;
  bear.oracle_id = "bear";
  cv::cards::fill_card_stats(*conn, bear);
  EXPECT_EQ(bear.power, "2");
  EXPECT_EQ(bear.toughness, "2");
  EXPECT_EQ(bear.loyalty, std::nullopt);
  EXPECT_EQ(bear.game, "mtg");
  EXPECT_EQ(bear.attributes, "{\"x\":1}");

  Card odd;
  odd.oracle_id = "odd";
  cv::cards::fill_card_stats(*conn, odd);
  EXPECT_EQ(odd.power, std::nullopt);
  EXPECT_EQ(odd.game, std::nullopt);

  Card missing;
  missing.oracle_id = "nope";
  cv::cards::fill_card_stats(*conn, missing);
  EXPECT_EQ(missing.game, std::nullopt);
}

}  // namespace
