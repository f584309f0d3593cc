#pragma once

// The collection CSV: the fixed eleven-column layout the export writes, and
// the reader that takes that layout back as well as the exports of other
// collection tools, recognised by their headers, or guessed from the cells
// when no header names a card column. Neither direction touches the database.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/collection/records.h"

namespace cv::collection {

inline constexpr std::string_view kCollectionCsvHeader =
    "Name,Set,CollectorNumber,Quantity,Condition,Foil,Language,PurchasePrice,EstimatedUSD,Location,Notes";

// One data row of a collection CSV, every cell read by its rule.
struct CsvCollectionRow {
  std::string name;
  std::optional<std::string> scryfall_id;
  std::optional<std::string> set_code;
  std::optional<std::string> collector_number;
  int64_t quantity = 1;
  bool foil = false;
  std::string condition = "NM";
  std::string language = "en";
  std::optional<double> purchase_price;
  std::optional<std::string> location;
  std::optional<std::string> notes;
};

// The most line numbers of unreadable records that a read names; the count
// goes on past them.
inline constexpr size_t kMaxListedUnreadableLines = 1000;

struct CollectionCsv {
  std::vector<CsvCollectionRow> rows;
  // Records that could not be read (a quote that never closes, text that is
  // not UTF-8, a cell that is too long) or that hold cells but no card name
  // nor Scryfall id; they are skipped, not imported and not in `rows`.
  // Records of empty cells only are blank lines and not counted.
  int64_t unreadable_records = 0;
  // The line of the file on which each of them starts (counted from 1, the
  // header and an Excel "sep=" line included), in file order; the first
  // kMaxListedUnreadableLines of them.
  std::vector<int64_t> unreadable_lines;
  // Set instead of the rows when the text is no readable collection CSV.
  std::optional<std::string> error;
};

// --- writing ---------------------------------------------------------------------

// The header line, then one line per item; every line ends with LF.
std::string collection_csv_text(const std::vector<CollectionItem>& items);
// Quoted when the cell holds a comma, a double quote, an LF or a CR.
std::string csv_escape(std::string_view cell);
// "1.50"; empty for no value or one that is not finite.
std::string two_decimals(std::optional<double> value);

// The texts the user gives an item (condition, language, location, notes)
// are written so that a spreadsheet opening the file reads them as text,
// never as a formula: a cell that starts with a tab or a CR, or whose first
// character after leading white space is =, +, -, @ or ', gets one ' in
// front. The ' is among them so that a text that starts with one reads back
// whole. The reader takes off one leading ' only where the rest is a text the
// writer guards, so each of these texts reads back as written, up to the
// white space every cell loses at its ends. Card names, set codes and
// collector numbers come from the catalogue and are written as they are:
// other programs match them ("+2 Mace" is a card). A cell of white space
// alone is no formula and is written as it is.
bool needs_formula_guard(std::string_view text);
std::string guard_typed_text(std::string_view text);
// The text a trimmed cell of one of those columns stands for.
std::string_view unguard_typed_text(std::string_view cell);

// --- reading ---------------------------------------------------------------------

// A file may hold no more rows than this: every row read costs memory (its
// name, when it matches nothing, is in the answer), however short it is.
inline constexpr int64_t kMaxCsvRows = 1'000'000;

// What reading a collection CSV row by row came to.
struct CsvReadOutcome {
  int64_t rows = 0;  // handed over
  // As in CollectionCsv.
  int64_t unreadable_records = 0;
  std::vector<int64_t> unreadable_lines;
  // The text is no readable collection CSV (no row was handed over then), or
  // it holds more than kMaxCsvRows rows (the rows handed over are to be
  // dropped).
  std::optional<std::string> error;
};
using CsvRowSink = std::function<void(CsvCollectionRow&&)>;

// Reads the text and hands each row over as soon as it is read, so that no
// more than one row is held at a time.
CsvReadOutcome read_collection_csv(std::string_view text, const CsvRowSink& on_row);

// Every row at once (none when the text is unreadable).
CollectionCsv parse_collection_csv(std::string_view text);

// The lower-case form of each header field, in column order (not trimmed).
std::vector<std::string> csv_record_fields(const std::vector<std::string>& header);

// The chosen column among lower-cased `headers`: the leftmost header equal to
// an alias and holding no exclusion word, else the leftmost that contains an
// alias and no exclusion word.
std::optional<size_t> find_csv_column(const std::vector<std::string>& headers,
                                      std::span<const std::string_view> aliases,
                                      std::span<const std::string_view> exclusions);

// The columns chosen for a header row (lower-cased and trimmed).
struct CsvColumns {
  std::optional<size_t> scryfall_id, name, quantity, set_code, collector_number, foil, condition, language,
      purchase_price, location, notes;
};
CsvColumns choose_csv_columns(const std::vector<std::string>& headers);

// The text before the first " (", trimmed.
std::string clean_csv_name(std::string_view cell);

// A whole number as collection tools and people write a count: "4", "+4",
// "4x", "x4", "4 x", "×4", "2.0", "3."; none for anything else ("2.5",
// "1e3", "NaN", "four", a number beyond 64 bits).
std::optional<int64_t> read_written_count(std::string_view cell);

// The cell rules; each takes the trimmed cell and never fails.
// The written count saturated into 1..kMaxQuantity; 1 for an empty cell and
// for one that holds no whole number.
int64_t csv_quantity(std::string_view cell);
bool csv_foil(std::string_view cell);
std::string_view csv_condition(std::string_view cell);
// No price for an empty or unreadable cell, and none for infinities or NaN.
std::optional<double> csv_price(std::string_view cell);

}  // namespace cv::collection
