/*
 * Writes collection items as CSV in a fixed column order and reads collection CSVs back. On
 * reading, it strips a byte order mark and an Excel separator line, takes the first record as a
 * header, lower-cases it and maps the columns through alias and exclusion lists. When neither a
 * name nor a Scryfall id column is found, read_without_header re-reads the whole text and guesses
 * the name and quantity columns from cell statistics. Every row passes through the cell rules and
 * then emit, which stops at kMaxCsvRows.
 */
#include "services/collection/csv_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "services/collection/card_list_text.h"
#include "services/collection/csv_reader.h"
#include "services/collection/quantity.h"
#include "base/text/number.h"

namespace cv::collection {

namespace {

using Words = std::span<const std::string_view>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::array<std::string_view, 4> kScryfallAliases{"scryfall id", "scryfall_id", "scryfallid", "scryfall"};
constexpr std::array<std::string_view, 4> kNameAliases{"name", "card name", "card", "simple name"};
// Headers are lower-cased before matching, and exclusions are substrings, so 'Set Name' holds the
// alias 'name' but is never the name column in any pass.
constexpr std::array<std::string_view, 4> kNameExclusions{"set", "edition", "printing", "artist"};
// A header that names something else by name: a folder, a binder, a deck.
// Such a column is the card-name column only when no other header qualifies.
constexpr std::array<std::string_view, 14> kNameExclusionsFirst{
    "set",  "edition",    "printing", "artist",   "folder", "binder", "deck",
    "list", "collection", "location", "storage",  "number", "id",     "code"};
constexpr std::array<std::string_view, 3> kQuantityAliases{"quantity", "count", "qty"};
constexpr std::array<std::string_view, 1> kQuantityExclusions{"tradelist"};
// Code headers are tried before the bare set headers, which often hold set names.
constexpr std::array<std::string_view, 2> kSetCodeAliases{"set code", "edition code"};
constexpr std::array<std::string_view, 2> kSetAliases{"set", "edition"};
constexpr std::array<std::string_view, 1> kSetExclusions{"name"};
constexpr std::array<std::string_view, 5> kNumberAliases{"collector number", "collectornumber", "collector_number",
                                                         "card number", "number"};
// 'Set Number' contains both 'number' and 'set', so it is not taken as the collector number.
constexpr std::array<std::string_view, 4> kNumberExclusions{"set", "printing id", "multiverse", "product"};
constexpr std::array<std::string_view, 3> kFoilAliases{"foil", "finish", "printing"};
constexpr std::array<std::string_view, 2> kFoilExclusions{"id", "note"};
constexpr std::array<std::string_view, 1> kConditionAliases{"condition"};
constexpr std::array<std::string_view, 2> kLanguageAliases{"language", "lang"};
constexpr std::array<std::string_view, 4> kPriceAliases{"purchase price", "my price", "price", "paid"};
// Headers such as 'Market Price' or 'Low Price' contain 'price' but are skipped. The export's own
// 'PurchasePrice' becomes 'purchaseprice', matches no alias exactly, and is found by containing
// 'price'.
constexpr std::array<std::string_view, 5> kPriceExclusions{"est", "market", "low", "mid", "high"};
constexpr std::array<std::string_view, 2> kLocationAliases{"location", "storage"};
constexpr std::array<std::string_view, 3> kNotesAliases{"notes", "note", "comment"};
constexpr std::array<std::string_view, 1> kNotesExclusions{"printing"};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool contains_any(std::string_view text, Words words) {
  for (std::string_view w : words)
    if (contains(text, w)) return true;
  return false;
}

// Headers are the outer loop, so the leftmost qualifying header wins, not the earliest alias.
std::optional<size_t> find_exact(const std::vector<std::string>& headers, Words aliases, Words exclusions) {
  for (size_t i = 0; i < headers.size(); ++i) {
    for (std::string_view a : aliases) {
      if (headers[i] == a && !contains_any(headers[i], exclusions)) return i;
    }
  }
  return std::nullopt;
}

std::optional<size_t> find_containing(const std::vector<std::string>& headers, Words aliases, Words exclusions) {
  for (size_t i = 0; i < headers.size(); ++i)
    if (contains_any(headers[i], aliases) && !contains_any(headers[i], exclusions)) return i;
  return std::nullopt;
}

std::string_view cell_of(const std::vector<std::string>& fields, const std::optional<size_t>& column) {
  // A record shorter than the header, or a column that was not found, reads as an empty cell
  // instead of failing.
  if (!column || *column >= fields.size()) return {};
  return trim_white_space(fields[*column]);
}

// A cell of a column that holds texts the user typed, as the writer guards them.
std::string_view typed_cell_of(const std::vector<std::string>& fields, const std::optional<size_t>& column) {
  return unguard_typed_text(cell_of(fields, column));
}

// A record of empty cells only (",,,", as spreadsheets write an empty row)
// says no more than a blank line.
bool is_blank_record(const std::vector<std::string>& fields) {
  for (const std::string& f : fields)
    if (!trim_white_space(f).empty()) return false;
  return true;
}

std::optional<std::string> optional_cell(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  return std::string(cell);
}

bool is_whole_integer(std::string_view cell) { return parse_whole_integer(cell).has_value(); }

// --- header-less reading ----------------------------------------------------------

struct ColumnStats {
  // Per column, over the readable records: the cells that are non-empty after trimming, how many
  // of them parse as whole integers, and the bytes of the rest.
  int64_t non_empty = 0;
  int64_t integers = 0;
  int64_t text_bytes = 0;
};

// Counts a record that could not be read and names the file line it starts
// on; `lines_before` lines (an Excel "sep=" line) were taken off the text
// before the reader got it.
void count_unreadable(CsvReadOutcome& out, const CsvRecordReader& reader, size_t lines_before) {
  ++out.unreadable_records;
  if (out.unreadable_lines.size() < kMaxListedUnreadableLines)
    out.unreadable_lines.push_back(static_cast<int64_t>(reader.record_line() + lines_before));
}

// Hands over one row, unless the file has more than it may.
bool emit(CsvReadOutcome& out, const CsvRowSink& on_row, CsvCollectionRow&& row) {
  // The check runs before counting, so exactly kMaxCsvRows rows can pass and the next one is
  // refused with the error. Callers stop on false.
  if (out.rows == kMaxCsvRows) {
    out.error = "that CSV has more than " + std::to_string(kMaxCsvRows) + " rows; split it into smaller files";
    return false;
  }
  ++out.rows;
  on_row(std::move(row));
  return true;
}

// Two passes over the records, none of them kept: the first finds the
// columns, the second hands the rows over and counts the records left out,
// in file order.
CsvReadOutcome read_without_header(std::string_view text, char delimiter, size_t lines_before,
                                   const CsvRowSink& on_row) {
  CsvReadOutcome out;
  std::vector<ColumnStats> stats;
  std::vector<std::string> record;
  int64_t records = 0;
  {
    CsvRecordReader reader(text, delimiter);
    for (CsvRecordReader::Status status; (status = reader.next(record)) != CsvRecordReader::Status::End;) {
      if (status == CsvRecordReader::Status::Unreadable) continue;  // counted in the second pass
      ++records;
      // Records may differ in width: stats grows to the widest one seen, and shorter records leave
      // the extra columns untouched.
      if (stats.size() < record.size()) stats.resize(record.size());
      for (size_t c = 0; c < record.size(); ++c) {
        const std::string_view cell = trim_white_space(record[c]);
        if (cell.empty()) continue;
        ++stats[c].non_empty;
        if (is_whole_integer(cell)) {
          ++stats[c].integers;
        } else {
          stats[c].text_bytes += static_cast<int64_t>(cell.size());
        }
      }
    }
  }
  if (records == 0) {
    out.error = "CSV has no recognizable card-name column and no data rows";
    return out;
  }

  std::optional<size_t> quantity;
  // The quantity column is the leftmost column whose non-empty cells are at least 80 % whole
  // integers. 8 integers among 10 cells gives 80 >= 80 and qualifies; 7 among 10 does not. Once a
  // column is found, no later column is examined.
  for (size_t c = 0; c < stats.size() && !quantity; ++c)
    if (stats[c].non_empty > 0 && stats[c].integers * 10 >= stats[c].non_empty * 8) quantity = c;

  // The first text column, then any later one with at least as much text.
  const auto is_text_column = [&](size_t c) {
    // A text column needs fewer than half integers: 4 of 10 qualifies, 5 of 10 does not. With no
    // quantity column, `c != quantity` compares against an empty optional and is always true.
    return c != quantity && stats[c].non_empty > 0 && stats[c].integers * 2 < stats[c].non_empty;
  };
  std::optional<size_t> name;
  for (size_t c = 0; c < stats.size(); ++c) {
    if (!is_text_column(c)) continue;
    // The >= lets a later column win a tie: 500 text bytes in column 1 and 500 in column 3 choose
    // column 3.
    if (!name || stats[c].text_bytes >= stats[*name].text_bytes) name = c;
  }
  if (!name) {
    out.error = "CSV has no recognizable card-name column (no header matched and no text column found)";
    return out;
  }

  CsvRecordReader reader(text, delimiter);
  for (CsvRecordReader::Status status; (status = reader.next(record)) != CsvRecordReader::Status::End;) {
    const std::string_view name_cell =
        status == CsvRecordReader::Status::Unreadable ? std::string_view() : cell_of(record, name);
    if (name_cell.empty()) {
      // An unreadable record, or one with cells but an empty name cell, is counted; an all-blank
      // record is not.
      if (status == CsvRecordReader::Status::Unreadable || !is_blank_record(record))
        count_unreadable(out, reader, lines_before);
      continue;
    }
    CsvCollectionRow row;
    // Only name and quantity are read on this path; every other field keeps its CsvCollectionRow
    // default.
    row.name = clean_csv_name(name_cell);
    // The column is a guess that a fifth of its cells may contradict: those
    // count as one copy, as when there is no column at all.
    if (quantity) row.quantity = csv_quantity(cell_of(record, quantity));
    if (!emit(out, on_row, std::move(row))) break;
  }
  return out;
}

}  // namespace

// --- writing -----------------------------------------------------------------------

std::string csv_escape(std::string_view cell) {
  if (cell.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(cell);
  std::string out;
  out.reserve(cell.size() + 2);
  out.push_back('"');
  for (char c : cell) {
    // Each quote is doubled inside the quotes: He said "hi" becomes "He said ""hi""".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string two_decimals(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return {};
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.2f", *value);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
    // A value longer than 63 characters in fixed notation, such as 1e100, is first measured with a
    // null buffer. It is then written with room for the terminating NUL, which pop_back drops.
    std::string big(static_cast<size_t>(std::snprintf(nullptr, 0, "%.2f", *value)) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.2f", *value);
    big.pop_back();
    return big;
  }
  return std::string(buf, static_cast<size_t>(n));
}

bool needs_formula_guard(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return false;
  // Tab and CR are tested on the text as given. The other marks are tested on the first character
  // after trimming, so " =1" is guarded too.
  if (text.front() == '\t' || text.front() == '\r') return true;
  return std::string_view("=+-@'").find(trimmed.front()) != std::string_view::npos;
}

std::string guard_typed_text(std::string_view text) {
  if (!needs_formula_guard(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 1);
  out.push_back('\'');
  out.append(text);
  return out;
}

std::string_view unguard_typed_text(std::string_view cell) {
  // The ' comes off only when the rest would have been guarded, so the writer's output reads back:
  // "'=x" gives "=x" and "''x" gives "'x". "'abc" keeps its ' because the writer never guards
  // "abc".
  if (!cell.empty() && cell.front() == '\'' && needs_formula_guard(cell.substr(1))) cell.remove_prefix(1);
  return cell;
}

std::string collection_csv_text(const std::vector<CollectionItem>& items) {
  std::string out(kCollectionCsvHeader);
  out.push_back('\n');
  const auto optional_text = [](const std::optional<std::string>& s) { return s ? csv_escape(*s) : std::string(); };
  const auto typed_text = [](std::string_view s) { return csv_escape(guard_typed_text(s)); };
  const auto optional_typed_text = [&](const std::optional<std::string>& s) {
    return s ? typed_text(*s) : std::string();
  };
  // Fields go out in the order of kCollectionCsvHeader. Catalogue values are only escaped, typed
  // ones are guarded first, and foil is written as yes or no, which csv_foil reads back.
  for (const CollectionItem& item : items) {
    out += csv_escape(item.card.name);
    out.push_back(',');
    out += optional_text(item.card.set_code);
    out.push_back(',');
    out += optional_text(item.card.collector_number);
    out.push_back(',');
    out += std::to_string(item.quantity);
    out.push_back(',');
    out += typed_text(item.condition);
    out.push_back(',');
    out += item.foil ? "yes" : "no";
    out.push_back(',');
    out += typed_text(item.language);
    out.push_back(',');
    out += two_decimals(item.purchase_price);
    out.push_back(',');
    // No column alias matches the EstimatedUSD header on import, so this value is written but
    // never read back.
    out += two_decimals(item.card.usd);
    out.push_back(',');
    out += optional_typed_text(item.location);
    out.push_back(',');
    out += optional_typed_text(item.notes);
    out.push_back('\n');
  }
  return out;
}

// --- reading -----------------------------------------------------------------------

std::vector<std::string> csv_record_fields(const std::vector<std::string>& header) {
  std::vector<std::string> out;
  out.reserve(header.size());
  for (const std::string& field : header) out.push_back(unicode_lower(field));
  return out;
}

std::optional<size_t> find_csv_column(const std::vector<std::string>& headers, Words aliases, Words exclusions) {
  // Exact matches across all headers come before any containing match: with headers 'foil count'
  // and 'count', the quantity is column 1, even though column 0 contains 'count'.
  if (auto exact = find_exact(headers, aliases, exclusions)) return exact;
  return find_containing(headers, aliases, exclusions);
}

CsvColumns choose_csv_columns(const std::vector<std::string>& headers) {
  CsvColumns c;
  c.scryfall_id = find_csv_column(headers, kScryfallAliases, {});

  // Name takes three passes: exact, then containing with the long exclusion list, then containing
  // with the short one. With 'binder name' and 'card title', the second pass picks 'card title';
  // with 'binder name' alone, only the third pass accepts it.
  c.name = find_exact(headers, kNameAliases, kNameExclusions);
  if (!c.name) c.name = find_containing(headers, kNameAliases, kNameExclusionsFirst);
  if (!c.name) c.name = find_containing(headers, kNameAliases, kNameExclusions);

  c.quantity = find_csv_column(headers, kQuantityAliases, kQuantityExclusions);

  // With headers 'set' and 'set code', 'set code' wins even when 'set' is further left.
  c.set_code = find_csv_column(headers, kSetCodeAliases, kSetExclusions);
  if (!c.set_code) c.set_code = find_csv_column(headers, kSetAliases, kSetExclusions);

  c.collector_number = find_csv_column(headers, kNumberAliases, kNumberExclusions);
  c.foil = find_csv_column(headers, kFoilAliases, kFoilExclusions);
  c.condition = find_csv_column(headers, kConditionAliases, {});
  c.language = find_csv_column(headers, kLanguageAliases, {});
  c.purchase_price = find_csv_column(headers, kPriceAliases, kPriceExclusions);
  c.location = find_csv_column(headers, kLocationAliases, {});
  c.notes = find_csv_column(headers, kNotesAliases, kNotesExclusions);
  return c;
}

std::string clean_csv_name(std::string_view cell) {
  // Example: "Lightning Bolt (M10)" gives "Lightning Bolt"; a parenthesis with no space before it
  // stays.
  const size_t cut = cell.find(" (");
  return std::string(trim_white_space(cut == std::string_view::npos ? cell : cell.substr(0, cut)));
}

std::optional<int64_t> read_written_count(std::string_view cell) {
  cell = trim_white_space(cell);
  // One multiplication mark before or after the number, as in "4x Bolt".
  for (std::string_view mark : {std::string_view("x"), std::string_view("X"), std::string_view("\xC3\x97") /* × */}) {
    // Each mark is tried at the front, then at the back, and the first hit ends the loop, so only
    // one mark goes: "x4x" becomes "4x" and then fails to parse. A cell no longer than the mark is
    // never cut to nothing.
    if (cell.size() <= mark.size()) continue;
    if (cell.substr(0, mark.size()) == mark) {
      cell.remove_prefix(mark.size());
      break;
    }
    if (cell.substr(cell.size() - mark.size()) == mark) {
      cell.remove_suffix(mark.size());
      break;
    }
  }
  cell = trim_white_space(cell);
  // Spreadsheets write a whole count as "2.0".
  if (const size_t point = cell.find('.'); point != std::string_view::npos) {
    // Only zeros may follow the point: "2.0" and "3." become "2" and "3", while "2.5" gives none.
    if (cell.find_first_not_of('0', point + 1) != std::string_view::npos) return std::nullopt;
    cell = cell.substr(0, point);
  }
  return parse_whole_integer(cell);
}

int64_t csv_quantity(std::string_view cell) {
  const auto n = read_written_count(cell);
  // An empty or unreadable count gives 1, the same as a missing column.
  return n ? stack_quantity(*n) : 1;
}

bool csv_foil(std::string_view cell) {
  const std::string v = unicode_lower(cell);
  if (v.empty()) return false;
  // Order matters: "non" is checked before "foil", so "Non-Foil" and "nonfoil" are false even
  // though they contain "foil". "Etched" is true, and text no rule matches, such as "Regular", is
  // false.
  if (contains(v, "non")) return false;
  if (v == "0" || v == "no" || v == "false" || v == "normal") return false;
  if (contains(v, "foil") || contains(v, "etched")) return true;
  return v == "1" || v == "y" || v == "true" || v == "yes";
}

std::string_view csv_condition(std::string_view cell) {
  // Collection tools write the same grade as "Near Mint", "near_mint",
  // "NearMint" or "near-mint": compare without separators.
  std::string v;
  for (char c : unicode_lower(cell))
    if (c != ' ' && c != '_' && c != '-') v.push_back(c);
  // The first rule that hits wins: "Lightly Played" becomes "lightlyplayed", contains "light" and
  // is LP before the "played" rule could make it MP. Empty or unknown text ends as NM.
  if (contains(v, "nearmint")) return "NM";
  if (v == "m" || v == "mint" || v == "nm") return "NM";
  if (contains(v, "light")) return "LP";
  if (v == "lp") return "LP";
  if (contains(v, "excellent")) return "LP";
  if (contains(v, "heav")) return "HP";
  if (v == "hp") return "HP";
  if (contains(v, "poor")) return "HP";
  if (contains(v, "damaged")) return "DMG";
  if (v == "d" || v == "dmg") return "DMG";
  if (contains(v, "moderate")) return "MP";
  if (v == "mp") return "MP";
  if (contains(v, "good")) return "MP";
  if (contains(v, "played")) return "MP";
  return "NM";
}

std::optional<double> csv_price(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  for (;;) {
    // Any run of leading $, € and £ signs comes off; the loop ends at the first other byte or when
    // the cell is empty.
    if (cell.substr(0, 1) == "$") {
      cell.remove_prefix(1);
    } else if (cell.substr(0, 3) == "\xE2\x82\xAC" /* € */) {
      cell.remove_prefix(3);
    } else if (cell.substr(0, 2) == "\xC2\xA3" /* £ */) {
      cell.remove_prefix(2);
    } else {
      break;
    }
  }
  std::string number;
  number.reserve(cell.size());
  // Every comma is dropped, so "1,234.50" parses as 1234.5.
  for (char c : cell)
    if (c != ',') number.push_back(c);
  return text::parse_finite_decimal(number);
}

CsvReadOutcome read_collection_csv(std::string_view text, const CsvRowSink& on_row) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  // Excel's "sep=," line comes before the header; it is no header itself.
  const SeparatorHint hint = read_separator_hint(text);
  text.remove_prefix(hint.length);

  CsvReadOutcome out;
  CsvRecordReader reader(text, hint.delimiter);
  std::vector<std::string> fields;
  std::vector<std::string> headers;
  // With no record at all, the headers stay empty, no column is chosen, and the header-less reader
  // reports that there are no data rows.
  switch (reader.next(fields)) {
    case CsvRecordReader::Status::Unreadable:
      out.error = "could not read CSV header: " + reader.error();
      return out;
    case CsvRecordReader::Status::End:
      break;
    case CsvRecordReader::Status::Record:
      for (std::string& f : fields) f = std::string(trim_white_space(f));
      headers = csv_record_fields(fields);
      break;
  }

  // The separator line is one line of the file, so line numbers shift by one when a hint was
  // stripped.
  const size_t lines_before = hint.length > 0 ? 1 : 0;
  const CsvColumns col = choose_csv_columns(headers);
  // The header-less path reads the text again from its start, so the record taken as the header
  // above is read again as data.
  if (!col.name && !col.scryfall_id) return read_without_header(text, hint.delimiter, lines_before, on_row);

  for (;;) {
    const auto status = reader.next(fields);
    if (status == CsvRecordReader::Status::End) break;
    if (status == CsvRecordReader::Status::Unreadable) {
      count_unreadable(out, reader, lines_before);
      continue;
    }
    const std::string_view name = cell_of(fields, col.name);
    const std::string_view scryfall_id = cell_of(fields, col.scryfall_id);
    // A record with something in it but no card is left out, and said so.
    if (name.empty() && scryfall_id.empty()) {
      if (!is_blank_record(fields)) count_unreadable(out, reader, lines_before);
      continue;
    }

    CsvCollectionRow row;
    row.name = name.empty() ? std::string() : clean_csv_name(name);
    row.scryfall_id = optional_cell(scryfall_id);
    row.quantity = csv_quantity(cell_of(fields, col.quantity));
    row.foil = csv_foil(cell_of(fields, col.foil));
    row.condition = std::string(csv_condition(typed_cell_of(fields, col.condition)));
    const std::string_view language = typed_cell_of(fields, col.language);
    // An empty or missing language becomes "en"; condition already falls back to NM through
    // csv_condition.
    row.language = language.empty() ? std::string("en") : std::string(language);
    row.purchase_price = csv_price(cell_of(fields, col.purchase_price));
    row.set_code = optional_cell(cell_of(fields, col.set_code));
    row.collector_number = optional_cell(cell_of(fields, col.collector_number));
    row.location = optional_cell(typed_cell_of(fields, col.location));
    row.notes = optional_cell(typed_cell_of(fields, col.notes));
    if (!emit(out, on_row, std::move(row))) break;
  }
  return out;
}

CollectionCsv parse_collection_csv(std::string_view text) {
  CollectionCsv out;
  const CsvReadOutcome read =
      read_collection_csv(text, [&out](CsvCollectionRow&& row) { out.rows.push_back(std::move(row)); });
  out.unreadable_records = read.unreadable_records;
  out.unreadable_lines = read.unreadable_lines;
  out.error = read.error;
  // Rows handed over before the row limit was hit are dropped too, so an error always comes with
  // no rows.
  if (out.error) out.rows.clear();
  return out;
}

}  // namespace cv::collection
