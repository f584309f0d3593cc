/*
 * Tests the collection CSV format at three layers. The record reader splits text into fields.
 * parse_collection_csv picks columns from a header, or guesses them without one, and turns cells
 * into rows. collection_csv_text and its helpers write rows back out. Reading cases cover line
 * endings, quoting, size limits, separator hints, and how skipped records are counted and located
 * by line. Cell cases pin each cell rule, and writing cases check escaping, formula guarding and a
 * round trip through the parser.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "services/collection/csv_format.h"
#include "services/collection/quantity.h"
#include "services/collection/csv_reader.h"

namespace cv::collection {
namespace {

CollectionCsv parse_ok(std::string_view text) {
  CollectionCsv csv = parse_collection_csv(text);
  // gtest evaluates the streamed message, and so the dereference, only when the expectation fails,
  // that is when an error is present.
  EXPECT_FALSE(csv.error) << *csv.error;
  return csv;
}

std::vector<std::string> names(const CollectionCsv& csv) {
  std::vector<std::string> out;
  for (const auto& r : csv.rows) out.push_back(r.name);
  return out;
}

// --- the record reader ------------------------------------------------------------------

std::vector<std::vector<std::string>> records(std::string_view text, int* unreadable = nullptr) {
  // next refills fields each call and reports End, Unreadable or a record. Unreadable records are
  // counted when asked and skipped, so reading continues past them.
  CsvRecordReader reader(text);
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> fields;
  for (;;) {
    auto s = reader.next(fields);
    if (s == CsvRecordReader::Status::End) break;
    if (s == CsvRecordReader::Status::Unreadable) {
      if (unreadable) ++*unreadable;
      continue;
    }
    // A copy is pushed because fields is reused by the next call.
    out.push_back(fields);
  }
  return out;
}

using Records = std::vector<std::vector<std::string>>;

TEST(csv_reader, LineEndsAndQuoting) {
  EXPECT_EQ(records("a,b\nc,d"), (Records{{"a", "b"}, {"c", "d"}}));
  // A bare CR ends a record like LF does, and a trailing one adds no empty record.
  EXPECT_EQ(records("a,b\rc,d\r"), (Records{{"a", "b"}, {"c", "d"}}));
  EXPECT_EQ(records("a,b\r\nc,d\r\n"), (Records{{"a", "b"}, {"c", "d"}}));
  EXPECT_EQ(records("\"Sorin, Imperious\",\"say \"\"hi\"\"\"\n"), (Records{{"Sorin, Imperious", "say \"hi\""}}));
  // Line breaks inside quotes stay in the field exactly as written, CR and CRLF alike.
  EXPECT_EQ(records("\"two\nlines\",\"cr\ronly\",\"crlf\r\nend\"\nnext"),
            (Records{{"two\nlines", "cr\ronly", "crlf\r\nend"}, {"next"}}));
  // Blank lines give no record, while commas alone give empty fields, so "a,," is three fields.
  EXPECT_EQ(records("a,,\n\n\n,b\n"), (Records{{"a", "", ""}, {"", "b"}}));
  // A quoted empty cell is one empty field, not a blank line.
  EXPECT_EQ(records("\"\"\n"), (Records{{""}}));
}

TEST(csv_reader, AnUnterminatedQuoteCostsOnlyItsLine) {
  int unreadable = 0;
  // The stray quote does not take the rest of the file with it. Only the record it starts is
  // dropped, and reading resumes at d,e.
  EXPECT_EQ(records("a,b\n\"broken,c\nd,e\n", &unreadable), (Records{{"a", "b"}, {"d", "e"}}));
  EXPECT_EQ(unreadable, 1);
}

// A record with a cell, or a number of cells, that no collection file holds
// is skipped and counted; what it held is not kept.
TEST(csv_reader, OversizedRecordsAreUnreadable) {
  // One byte over the cell limit.
  const std::string long_cell(cv::collection::kMaxCsvFieldBytes + 1, 'x');
  // kMaxCsvFields + 5 commas make kMaxCsvFields + 6 empty fields.
  const std::string wide(cv::collection::kMaxCsvFields + 5, ',');
  // The doubled-quote cell decodes to kMaxCsvFieldBytes + 1 quote characters, so the limit applies
  // to the decoded cell.
  const std::pair<std::string, std::string> cases[] = {
      {"a long quoted cell", "\"" + long_cell + "\",b"},
      {"a long plain cell", long_cell + ",b"},
      {"a long cell of doubled quotes", "\"" + std::string(2 * cv::collection::kMaxCsvFieldBytes + 2, '"') + "\""},
      {"too many cells", wide},
  };
  for (const auto& [what, record] : cases) {
    int unreadable = 0;
    // Compared whole rather than printed: the cells are long.
    EXPECT_TRUE(records("a,b\n" + record + "\nc,d\n", &unreadable) == (Records{{"a", "b"}, {"c", "d"}})) << what;
    EXPECT_EQ(unreadable, 1) << what;
  }
  // Up to the limits a record reads.
  const std::string longest(cv::collection::kMaxCsvFieldBytes, 'y');
  // A cell of exactly the limit is still read.
  EXPECT_TRUE(records(longest + "\n") == (Records{{longest}}));
}

TEST(csv_reader, SeparatorHint) {
  // The length counts the hint line with its line end: 7 characters plus CRLF gives 9.
  EXPECT_EQ(read_separator_hint("\"sep=,\"\r\nName").length, 9u);
  EXPECT_EQ(read_separator_hint("sep=;\nName").delimiter, ';');
  // The hint is matched regardless of case.
  EXPECT_EQ(read_separator_hint("SEP=,\n").length, 6u);
  // Anything after the separator, or a hint not at the start, means there is no hint, and the
  // length is 0.
  EXPECT_EQ(read_separator_hint("sep=,x\n").length, 0u);
  EXPECT_EQ(read_separator_hint("Name,sep=,\n").length, 0u);
}

// --- header recognition -------------------------------------------------------------------

TEST(csv_columns, OwnExportHeaderFindsEveryColumn) {
  // The estimated-value column at index 8 is not checked. With no id column, the scryfall_id
  // member is left empty.
  const auto c = choose_csv_columns({"name", "set", "collectornumber", "quantity", "condition", "foil", "language",
                                     "purchaseprice", "estimatedusd", "location", "notes"});
  EXPECT_EQ(c.name, 0u);
  EXPECT_EQ(c.set_code, 1u);
  EXPECT_EQ(c.collector_number, 2u);
  EXPECT_EQ(c.quantity, 3u);
  EXPECT_EQ(c.condition, 4u);
  EXPECT_EQ(c.foil, 5u);
  EXPECT_EQ(c.language, 6u);
  EXPECT_EQ(c.purchase_price, 7u);
  EXPECT_EQ(c.location, 9u);
  EXPECT_EQ(c.notes, 10u);
  EXPECT_FALSE(c.scryfall_id);
}

struct HeaderCase {
  std::string header_line;
  std::string data_line;
  std::string name;
  int64_t quantity;
  std::optional<std::string> set_code;
  std::optional<std::string> collector_number;
  bool foil;
};

// gtest uses this to name each case by its header line in failure output.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << '"' << c.header_line << '"'; }

class csv_header : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(csv_header, PicksTheColumns) {
  const HeaderCase& c = GetParam();
  const auto csv = parse_ok(c.header_line + "\n" + c.data_line + "\n");
  ASSERT_EQ(csv.rows.size(), 1u);
  const auto& row = csv.rows[0];
  EXPECT_EQ(row.name, c.name);
  EXPECT_EQ(row.quantity, c.quantity);
  EXPECT_EQ(row.set_code, c.set_code);
  EXPECT_EQ(row.collector_number, c.collector_number);
  EXPECT_EQ(row.foil, c.foil);
}

// Each case is a header, one data line and the values expected from it. A quantity of 1 where no
// quantity column is picked shows the default.
INSTANTIATE_TEST_SUITE_P(
    Aliases, csv_header,
    ::testing::Values(
        // Case and spaces around headers do not matter.
        HeaderCase{" NAME , Qty ,EDITION", "Island,3,ltr", "Island", 3, "ltr", std::nullopt, false},
        // The left one of two quantity aliases wins; tradelist counts are no quantity.
        HeaderCase{"Count,Tradelist Count,Name", "2,5,Island", "Island", 2, std::nullopt, std::nullopt, false},
        HeaderCase{"Tradelist Count,Name", "5,Island", "Island", 1, std::nullopt, std::nullopt, false},
        // A set name is neither the name nor the set code.
        HeaderCase{"Set Name,Card Name,Qty", "Lost Caverns,Abrade,2", "Abrade", 2, std::nullopt, std::nullopt,
                   false},
        // Card Number is the name column when nothing better names the card.
        HeaderCase{"Card Number,Qty", "131,2", "131", 2, std::nullopt, "131", false},
        HeaderCase{"Name,Printing", "Abrade,Foil", "Abrade", 1, std::nullopt, std::nullopt, true},
        HeaderCase{"Name,Printing", "Abrade,Normal", "Abrade", 1, std::nullopt, std::nullopt, false},
        HeaderCase{"Name,Multiverse Number,Number", "Abrade,123,131", "Abrade", 1, std::nullopt, "131", false},
        // A name cell is cut at " (".
        HeaderCase{"Name", "Hazmat Suit (Used)", "Hazmat Suit", 1, std::nullopt, std::nullopt, false},
        // TCGplayer writes set names under Set and codes under Set Code.
        HeaderCase{"Quantity,Name,Simple Name,Set,Card Number,Set Code,Printing,Condition,Language",
                   "2,Abrade,Abrade,The Lost Caverns of Ixalan,131,LCI,Foil,Near Mint,English", "Abrade", 2, "LCI",
                   "131", true},
        HeaderCase{"Edition,Edition Code,Name", "Ixalan,XLN,Opt", "Opt", 1, "XLN", std::nullopt, false},
        // A folder or binder name is no card name when a card-name column exists.
        HeaderCase{"Binder Name,Qty,CardName", "Trade binder,3,Opt", "Opt", 3, std::nullopt, std::nullopt, false},
        HeaderCase{"Folder Name,Card Name (EN),Card Number", "Red deck,Shock,12", "Shock", 1, std::nullopt, "12",
                   false},
        HeaderCase{"Deck Name,Card Title Name", "Burn,Shock", "Shock", 1, std::nullopt, std::nullopt, false}));

TEST(csv_parse, ScryfallIdAloneIsEnough) {
  // The ",4" record has neither id nor name, so it gives no row.
  const auto csv = parse_ok("Scryfall ID,Qty\nabc-123,2\n,4\n");
  ASSERT_EQ(csv.rows.size(), 1u);
  EXPECT_EQ(csv.rows[0].scryfall_id, "abc-123");
  EXPECT_EQ(csv.rows[0].name, "");
  EXPECT_EQ(csv.rows[0].quantity, 2);
}

TEST(csv_parse, ExcelSeparatorLineIsNoHeader) {
  // A byte-order mark and an Excel separator line come before the header, which is read from the
  // following line.
  const auto csv = parse_ok(
      "\xEF\xBB\xBF\"sep=,\"\r\nFolder Name,Quantity,Card Name,Set Code,Card Number\r\n"
      "A very long folder name indeed,2,Shock,M19,156\r\n");
  ASSERT_EQ(csv.rows.size(), 1u);
  EXPECT_EQ(csv.rows[0].name, "Shock");
  EXPECT_EQ(csv.rows[0].quantity, 2);
  EXPECT_EQ(csv.rows[0].set_code, "M19");

  // With a semicolon separator, the comma in "a, b" stays inside the notes cell.
  const auto semicolons = parse_ok("sep=;\nName;Qty;Notes\nShock;3;a, b\n");
  ASSERT_EQ(semicolons.rows.size(), 1u);
  EXPECT_EQ(semicolons.rows[0].quantity, 3);
  EXPECT_EQ(semicolons.rows[0].notes, "a, b");
}

TEST(csv_parse, DefaultsAndRaggedRecords) {
  // The Opt record has one cell, so every other column takes its default. Extra cells beyond the
  // header are ignored, and a record of empty cells gives no row.
  const auto csv = parse_ok(
      "Name,Qty,Condition,Foil,Language,Price,Set,Number,Location,Notes\n"
      "  Opt  \n"
      "Shock,2,LP,yes,de,1.50,M19,156,Box 1,  gift  ,extra,cells\n"
      ",,,\n");
  ASSERT_EQ(csv.rows.size(), 2u);
  const auto& bare = csv.rows[0];
  EXPECT_EQ(bare.name, "Opt");
  EXPECT_EQ(bare.quantity, 1);
  EXPECT_EQ(bare.condition, "NM");
  EXPECT_FALSE(bare.foil);
  EXPECT_EQ(bare.language, "en");
  EXPECT_FALSE(bare.purchase_price);
  EXPECT_FALSE(bare.set_code);
  EXPECT_FALSE(bare.collector_number);
  EXPECT_FALSE(bare.location);
  EXPECT_FALSE(bare.notes);
  EXPECT_FALSE(bare.scryfall_id);
  const auto& full = csv.rows[1];
  EXPECT_EQ(full.quantity, 2);
  EXPECT_EQ(full.condition, "LP");
  EXPECT_TRUE(full.foil);
  EXPECT_EQ(full.language, "de");
  EXPECT_EQ(full.purchase_price, 1.5);
  EXPECT_EQ(full.location, "Box 1");
  // Notes are trimmed of the spaces around "gift".
  EXPECT_EQ(full.notes, "gift");
}

// Each record that cannot be read is named by the file line it starts on:
// blank lines, a quoted line break and a "sep=" line all count as lines.
TEST(csv_parse, UnreadableRecordsAreSkippedCountedAndNamedByLine) {
  const auto csv = parse_ok("Name,Qty\nOpt,1\n\"Shock,2\nBolt,3\n");
  EXPECT_EQ(names(csv), (std::vector<std::string>{"Opt", "Bolt"}));
  EXPECT_EQ(csv.unreadable_records, 1);
  EXPECT_EQ(csv.unreadable_lines, (std::vector<int64_t>{3}));
  // Text that is not UTF-8 cannot be read either.
  const auto bad = parse_ok("sep=,\r\nName,Notes\r\nOpt,\"two\r\nlines\"\r\n\r\n\xFF\xFE\r\nShock\r\n\"Bolt\r\n");
  EXPECT_EQ(names(bad), (std::vector<std::string>{"Opt", "Shock"}));
  EXPECT_EQ(bad.unreadable_records, 2);
  // The lines are sep 1, header 2, Opt 3 and its quoted break 4, blank 5, the non-UTF-8 bytes 6,
  // Shock 7, and the unterminated "Bolt 8.
  EXPECT_EQ(bad.unreadable_lines, (std::vector<int64_t>{6, 8}));
  // Without a header they are named too.
  const auto headerless = parse_ok("Lightning Bolt,4\n\"Opt,2\nShock,1\n");
  EXPECT_EQ(names(headerless), (std::vector<std::string>{"Lightning Bolt", "Shock"}));
  EXPECT_EQ(headerless.unreadable_lines, (std::vector<int64_t>{2}));
}

// A record that holds anything at all and is not a row is counted and named,
// with and without a header; one of empty cells only is a blank line.
TEST(csv_parse, EveryRecordLeftOutIsCountedAndNamed) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> names;
    std::vector<int64_t> lines;
  } cases[] = {
      {"control characters in no card column",
       "Quantity,Name,Set\n1,Forest,ice\n\x00\x01garbage\n1,\"Bad \"quote\" here\",lea\n"s,
       {"Forest", "Bad quote\" here\""}, {3}},
      {"a count without a card", "Name,Qty\nOpt,1\n,4\nShock,2\n", {"Opt", "Shock"}, {3}},
      {"empty cells only", "Name,Qty\nOpt,1\n,\n , ,\nShock,2\n", {"Opt", "Shock"}, {}},
      {"no header, in file order", "Lightning Bolt,4\n,7\n\"Opt,2\n,,\nShock,1\n", {"Lightning Bolt", "Shock"},
       {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto csv = parse_ok(c.text);
    EXPECT_EQ(names(csv), c.names);
    EXPECT_EQ(csv.unreadable_records, static_cast<int64_t>(c.lines.size()));
    EXPECT_EQ(csv.unreadable_lines, c.lines);
  }
}

TEST(csv_parse, HeaderOnlyIsAnEmptyList) {
  const auto csv = parse_ok("Name,Quantity\r\n");
  EXPECT_TRUE(csv.rows.empty());
}

TEST(csv_parse, UnreadableHeaderFails) {
  const auto csv = parse_collection_csv("\"Name,Quantity\n");
  ASSERT_TRUE(csv.error);
  // rfind from position 0 checks that the error starts with the prefix.
  EXPECT_EQ(csv.error->rfind("could not read CSV header: ", 0), 0u) << *csv.error;
}

// --- header-less fallback ---------------------------------------------------------------

TEST(csv_parse, FallbackGuessesNameAndQuantity) {
  // No header alias matched, so the first line is data. Karte gets quantity 1 because Anzahl is no
  // integer. Four of five cells are integers, which makes 80 % and picks that column. " (Foil)" is
  // cut from the name.
  const auto csv = parse_ok("Karte,Anzahl\nLightning Bolt,4\nIsland,10\nOpt,1\nShock (Foil),2\n");
  EXPECT_EQ(names(csv), (std::vector<std::string>{"Karte", "Lightning Bolt", "Island", "Opt", "Shock"}));
  std::vector<int64_t> q;
  for (const auto& r : csv.rows) q.push_back(r.quantity);
  EXPECT_EQ(q, (std::vector<int64_t>{1, 4, 10, 1, 2}));

  // Below 80 % integers there is no quantity column.
  const auto few = parse_ok("Karte,Anzahl\nBolt,4\nIsland,x\n");
  for (const auto& r : few.rows) EXPECT_EQ(r.quantity, 1);
}

TEST(csv_parse, FallbackTakesTheLongestTextColumnAndTheRightOneOnATie) {
  // The middle column has the longest text, and the numeric third column is not text.
  EXPECT_EQ(names(parse_ok("x,Lightning Bolt,3\ny,Shock,1\n")), (std::vector<std::string>{"Lightning Bolt", "Shock"}));
  // Both columns are equally long, so the right one is taken.
  EXPECT_EQ(names(parse_ok("ab,cd\nef,gh\n")), (std::vector<std::string>{"cd", "gh"}));
}

TEST(csv_parse, FallbackErrors) {
  EXPECT_EQ(parse_collection_csv("").error, "CSV has no recognizable card-name column and no data rows");
  // A byte-order mark and blank lines count as no data at all.
  EXPECT_EQ(parse_collection_csv("\xEF\xBB\xBF\n\n").error, "CSV has no recognizable card-name column and no data rows");
  // Both columns are numeric, so rows exist but no column can hold names.
  EXPECT_EQ(parse_collection_csv("1,2\n3,4\n").error,
            "CSV has no recognizable card-name column (no header matched and no text column found)");
}

// --- cell rules ----------------------------------------------------------------------------

// The written forms of a whole number count as that number; a cell that
// holds none is one copy, like an empty one.
TEST(csv_cells, Quantity) {
  // Zero and negative counts become 1, as do fractions, exponents and thousands separators. The
  // largest int64 maps to kMaxQuantity, while a value past int64 becomes 1.
  const std::vector<std::pair<std::string, int64_t>> cases{
      {"4", 4},
      {"+4", 4},
      {" 3 ", 3},
      {"4x", 4},
      {"4X", 4},
      {"4 x", 4},
      {"x4", 4},
      {"\xC3\x97" "12", 12},  // ×12
      {"2.0", 2},
      {"3.00", 3},
      {"5.", 5},
      {"0", 1},
      {"-2", 1},
      {"-2.0x", 1},
      {"", 1},
      {"9223372036854775807", kMaxQuantity},
      {"2.5", 1},
      {"x", 1},
      {"4xx", 1},
      {"x4x", 1},
      {".0", 1},
      {"1e3", 1},
      {"1,000", 1},
      {"NaN", 1},
      {"four", 1},
      {"99999999999999999999", 1},
  };
  for (const auto& [cell, q] : cases) EXPECT_EQ(csv_quantity(cell), q) << cell;
}

TEST(csv_cells, Foil) {
  // Unrecognised text such as "2" or "maybe" counts as not foil.
  const std::vector<std::pair<std::string, bool>> cases{
      {"", false},       {"Non-foil", false}, {"nonfoil", false}, {"0", false},     {"no", false},
      {"FALSE", false},  {"Normal", false},   {"2", false},       {"maybe", false}, {"Foil", true},
      {"Etched", true},  {"Textured Foil", true}, {"Y", true},    {"1", true},      {"true", true},
      {"YES", true}};
  for (const auto& [cell, foil] : cases) EXPECT_EQ(csv_foil(cell), foil) << cell;
}

TEST(csv_cells, Condition) {
  // An unknown condition becomes NM. "EX" maps to NM while "Excellent" maps to LP.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "NM"},               {"Near Mint", "NM"},          {"near_mint", "NM"},       {"NearMint", "NM"},
      {"Mint", "NM"},           {"M", "NM"},                  {"nm", "NM"},              {"EX", "NM"},
      {"Lightly Played", "LP"}, {"light_played", "LP"},       {"LightPlayed", "LP"},     {"Light Played", "LP"},
      {"Slightly Played", "LP"}, {"lp", "LP"},                {"Excellent", "LP"},       {"excellent", "LP"},
      {"Moderately Played", "MP"}, {"moderately_played", "MP"}, {"MP", "MP"},            {"Very Good", "MP"},
      {"Good", "MP"},           {"Played", "MP"},             {"played", "MP"},          {"Heavily Played", "HP"},
      {"heavily_played", "HP"}, {"HeavilyPlayed", "HP"},      {"hp", "HP"},              {"Poor", "HP"},
      {"poor", "HP"},           {"Damaged", "DMG"},           {"damaged", "DMG"},        {"D", "DMG"},
      {"dmg", "DMG"},           {"unknown", "NM"}};
  for (const auto& [cell, code] : cases) EXPECT_EQ(csv_condition(cell), code) << cell;
}

TEST(csv_cells, Price) {
  // "1,50" reads as 150, so the comma is taken as a thousands separator. A space after the
  // currency sign gives no price. Non-finite and overflowing values give none either.
  const std::vector<std::pair<std::string, std::optional<double>>> cases{
      {"", std::nullopt},         {"1.99", 1.99},          {"$1,234.50", 1234.5},     {"1,50", 150.0},
      {"$ 5", std::nullopt},      {"\xE2\x82\xAC" "2.5", 2.5}, {"\xC2\xA3" "3", 3.0}, {"$$4", 4.0},
      {"-2.5", -2.5},             {"+3", 3.0},             {"1e2", 100.0},            {".5", 0.5},
      {"5.", 5.0},                {"abc", std::nullopt},   {"1.2.3", std::nullopt},   {"0x10", std::nullopt},
      {"inf", std::nullopt},      {"-inf", std::nullopt},  {"Infinity", std::nullopt}, {"NaN", std::nullopt},
      {"nan", std::nullopt},      {"1e999", std::nullopt}, {"$", std::nullopt},       {"e5", std::nullopt}};
  for (const auto& [cell, price] : cases) EXPECT_EQ(csv_price(cell), price) << cell;
}

// --- writing -------------------------------------------------------------------------------

CollectionItem item(std::string name, int64_t quantity) {
  // The helper fills only what the writer needs. All optional members stay empty and foil stays
  // false.
  CollectionItem it;
  it.card.name = std::move(name);
  it.quantity = quantity;
  it.condition = "NM";
  it.language = "en";
  return it;
}

TEST(csv_text, EmptyListIsTheHeaderLine) {
  // The header ends with a newline even when there are no rows.
  EXPECT_EQ(collection_csv_text({}),
            "Name,Set,CollectorNumber,Quantity,Condition,Foil,Language,PurchasePrice,EstimatedUSD,Location,Notes\n");
}

TEST(csv_text, Cells) {
  auto a = item("Sorin, Imperious Bloodlord", 2);
  a.card.set_code = "m20";
  a.card.collector_number = "115";
  a.condition = "LP";
  a.foil = true;
  a.language = "de";
  a.purchase_price = 1.5;
  a.card.usd = 3;
  a.location = "Box \"A\"";
  a.notes = "line\nbreak";
  auto b = item("Opt", -3);
  b.notes = "cr\ronly";
  const std::string text = collection_csv_text({a, b});
  // Foil is written yes or no and prices with two decimals. The negative quantity is written as
  // stored, and empty optional members give empty cells.
  EXPECT_EQ(text,
            "Name,Set,CollectorNumber,Quantity,Condition,Foil,Language,PurchasePrice,EstimatedUSD,Location,Notes\n"
            "\"Sorin, Imperious Bloodlord\",m20,115,2,LP,yes,de,1.50,3.00,\"Box \"\"A\"\"\",\"line\nbreak\"\n"
            "Opt,,,-3,NM,no,en,,,,\"cr\ronly\"\n");
}

TEST(csv_text, EscapingAndDecimals) {
  EXPECT_EQ(csv_escape("plain"), "plain");
  EXPECT_EQ(csv_escape("a,b"), "\"a,b\"");
  EXPECT_EQ(csv_escape("say \"hi\""), "\"say \"\"hi\"\"\"");
  // A bare CR alone makes the writer quote the cell.
  EXPECT_EQ(csv_escape("a\rb"), "\"a\rb\"");
  EXPECT_EQ(two_decimals(1.5), "1.50");
  EXPECT_EQ(two_decimals(3.0), "3.00");
  EXPECT_EQ(two_decimals(-0.5), "-0.50");
  EXPECT_EQ(two_decimals(std::nullopt), "");
  // Non-finite values are written as empty cells, like an absent price.
  EXPECT_EQ(two_decimals(INFINITY), "");
}

// A text the user typed is written so that a spreadsheet takes it as text
// and reads back as typed; the catalogue's names and codes stay as they are.
TEST(csv_text, TypedTextsAreNoFormulasAndReadBackAsTyped) {
  // A cell starting with =, +, -, @, tab, CR, space or ' gets one leading '. A ' elsewhere, or any
  // of these characters mid-text, is left alone.
  const std::pair<std::string, std::string> cases[] = {
      // typed, as written in the cell (before CSV quoting)
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1", "'+1"},
      {"-2 from the trade", "'-2 from the trade"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1+1", "'\t=1+1"},
      {"\r=1+1", "'\r=1+1"},
      {" =1+1", "' =1+1"},
      {"'", "''"},
      {"'quoted'", "''quoted'"},
      {"''=x", "'''=x"},
      {"-", "'-"},
      {"plain", "plain"},
      {"a=b, c-d", "a=b, c-d"},
      {"don't", "don't"},
  };
  for (const auto& [typed, cell] : cases) {
    SCOPED_TRACE(typed);
    // Name, set and collector number come from the catalogue and are written unguarded even though
    // they start with + - or =.
    auto it = item("+2 Mace", 1);
    it.card.set_code = "-ab";
    it.card.collector_number = "=1";
    it.condition = typed;
    it.language = typed;
    it.location = typed;
    it.notes = typed;
    const std::string written = csv_escape(cell);
    const std::string text = collection_csv_text({it});
    // Everything after the header line is compared. The typed condition, language, location and
    // notes each appear guarded and escaped.
    EXPECT_EQ(text.substr(text.find('\n') + 1),
              "+2 Mace,-ab,=1,1," + written + ",no," + written + ",,," + written + "," + written + "\n");
    const auto csv = parse_ok(text);
    ASSERT_EQ(csv.rows.size(), 1u);
    EXPECT_EQ(csv.rows[0].name, "+2 Mace");
    EXPECT_EQ(csv.rows[0].set_code, "-ab");
    EXPECT_EQ(csv.rows[0].collector_number, "=1");
    // Condition is not compared because reading maps it through the condition rules.
    EXPECT_EQ(csv.rows[0].language, typed);
    EXPECT_EQ(csv.rows[0].location, typed);
    EXPECT_EQ(csv.rows[0].notes, typed);
  }
}

// Of another tool's cell only a ' the writer would have put there is taken off.
TEST(csv_parse, OneGuardingQuoteIsTakenOff) {
  // A leading ' is removed only when what follows would have been guarded. That is why "'hello"
  // and a lone "'" stay as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"'hello", "'hello"}, {"'=A1", "=A1"}, {"''", "'"}, {"'", "'"}, {"''=A1", "'=A1"}, {"'a'", "'a'"},
  };
  for (const auto& [cell, notes] : cases) {
    const auto csv = parse_ok("Name,Notes\nOpt," + cell + "\n");
    ASSERT_EQ(csv.rows.size(), 1u);
    EXPECT_EQ(csv.rows[0].notes, notes) << cell;
  }
}

TEST(csv_text, ReadsBackWhatItWrites) {
  auto a = item("Opt", 4);
  a.card.set_code = "xln";
  a.card.collector_number = "65a";
  a.condition = "HP";
  a.foil = true;
  a.language = "ja";
  a.purchase_price = 0.125;
  a.location = "Binder, page 3";
  a.notes = "from \"Bob\"\r\nsecond line\rthird";
  // Quantity 0 is written as 0 but read back as 1, and the name loses " (Borderless)" on reading.
  auto b = item("Shock (Borderless)", 0);
  const auto csv = parse_ok(collection_csv_text({a, b}));
  ASSERT_EQ(csv.rows.size(), 2u);
  const auto& r = csv.rows[0];
  EXPECT_EQ(r.name, "Opt");
  EXPECT_EQ(r.set_code, "xln");
  EXPECT_EQ(r.collector_number, "65a");
  EXPECT_EQ(r.quantity, 4);
  EXPECT_EQ(r.condition, "HP");
  EXPECT_TRUE(r.foil);
  EXPECT_EQ(r.language, "ja");
  ASSERT_TRUE(r.purchase_price);
  // The price is written with two decimals, so the tolerance accepts either rounding of 0.125.
  EXPECT_NEAR(*r.purchase_price, 0.12, 0.011);
  EXPECT_EQ(r.location, "Binder, page 3");
  // Quoting keeps CRLF and a bare CR inside the notes through the round trip.
  EXPECT_EQ(r.notes, "from \"Bob\"\r\nsecond line\rthird");
  EXPECT_EQ(csv.rows[1].name, "Shock");
  EXPECT_EQ(csv.rows[1].quantity, 1);
}

}  // namespace
}  // namespace cv::collection
