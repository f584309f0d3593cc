/*
 * Maps SQLite rows into Card values through strictly typed column reads, and builds the select
 * list those mappings expect. Each read checks the column index, then compares SQLite's storage
 * class with the expected one; on a mismatch it throws a Database error naming the column and both
 * classes. Text reads also check for valid UTF-8. card_columns_for picks price expressions from
 * the currency, so the 21 columns arrive in the order map_card_row reads them. Stats come from a
 * separate query on cards, applied afterwards by fill_card_stats.
 */
#include "services/cards/card_record.h"

#include "base/app_error.h"
#include "services/pricing/price_fallback.h"
#include "base/text/utf8.h"

namespace cv::cards {
namespace {

// Error text only: any code other than the four listed, SQLITE_BLOB included, is reported as blob.
const char* storage_class(int type) {
  switch (type) {
    case SQLITE_NULL: return "null";
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    default: return "blob";
  }
}

std::string column_label(const db::Statement& row, int col) {
  const char* n = sqlite3_column_name(row.handle(), col);
  // This gives a label such as "column 4 (cmc)", with "?" when SQLite supplies no name.
  return "column " + std::to_string(col) + " (" + (n ? n : "?") + ")";
}

// Checks the index and answers the column's storage class.
int checked_type(const db::Statement& row, int col) {
  // The index is rejected before column_type is called; for example, col 21 on a 21-column row
  // throws here.
  if (col < 0 || col >= row.column_count())
    throw AppError::database("column index " + std::to_string(col) + " out of range");
  return row.column_type(col);
}

[[noreturn]] void wrong_type(const db::Statement& row, int col, int type, const char* expected) {
  throw AppError::database(column_label(row, col) + ": expected " + expected + ", found " + storage_class(type));
}

std::string checked_text(const db::Statement& row, int col) {
  std::string_view v = row.get_text_view(col);
  // The view is validated before it is copied, so ill-formed bytes throw instead of entering a
  // Card.
  if (!text::is_valid_utf8(v)) throw AppError::database(column_label(row, col) + ": text is not valid UTF-8");
  return std::string(v);
}

}  // namespace

int64_t read_integer(const db::Statement& row, int col) {
  int t = checked_type(row, col);
  if (t != SQLITE_INTEGER) wrong_type(row, col, t, "integer");
  return row.get_int(col);
}

std::optional<int64_t> read_optional_integer(const db::Statement& row, int col) {
  int t = checked_type(row, col);
  if (t == SQLITE_NULL) return std::nullopt;
  if (t != SQLITE_INTEGER) wrong_type(row, col, t, "integer");
  return row.get_int(col);
}

double read_real(const db::Statement& row, int col) {
  int t = checked_type(row, col);
  // An integer is accepted and widened, so a cmc stored as 3 reads as 3.0, while text such as '3'
  // throws.
  if (t == SQLITE_INTEGER) return static_cast<double>(row.get_int(col));
  if (t != SQLITE_FLOAT) wrong_type(row, col, t, "number");
  return row.get_double(col);
}

std::optional<double> read_optional_number(const db::Statement& row, int col) {
  int t = checked_type(row, col);
  if (t == SQLITE_NULL) return std::nullopt;
  if (t == SQLITE_INTEGER) return static_cast<double>(row.get_int(col));
  if (t != SQLITE_FLOAT) wrong_type(row, col, t, "number");
  return row.get_double(col);
}

std::string read_required_text(const db::Statement& row, int col) {
  int t = checked_type(row, col);
  if (t != SQLITE_TEXT) wrong_type(row, col, t, "text");
  return checked_text(row, col);
}

std::optional<std::string> read_optional_text(const db::Statement& row, int col) {
  int t = checked_type(row, col);
  if (t == SQLITE_NULL) return std::nullopt;
  if (t != SQLITE_TEXT) wrong_type(row, col, t, "text");
  return checked_text(row, col);
}

bool read_flag(const db::Statement& row, int col) {
  int t = checked_type(row, col);
  if (t != SQLITE_INTEGER) wrong_type(row, col, t, "integer");
  // Any nonzero integer reads as true; a flag stored as the text '1' throws.
  return row.get_int(col) != 0;
}

std::string card_columns_with(std::string_view plain, std::string_view foil, std::string_view eur) {
  std::string s =
      "p.scryfall_id, p.oracle_id, p.name, c.mana_cost, c.cmc, c.type_line, c.oracle_text, c.colors, "
      "c.color_identity, c.keywords, c.legalities, p.rarity, p.set_code, p.set_name, p.collector_number, "
      "p.image_small, p.image_normal, p.finishes, ";
  // The three price expressions land at indexes 18, 19 and 20, which is why kCardColumnCount is
  // 21.
  s.append(plain).append(", ").append(foil).append(", ").append(eur);
  return s;
}

std::string card_columns_for(std::string_view currency) {
  // The expressions are qualified with alias pr, the effective_prices alias in card_from. The euro
  // column is fixed, so eur stays euros whatever the currency.
  auto pc = pricing::price_columns(currency, "pr");
  return card_columns_with(pc.plain, pc.foil, "pr.eur");
}

std::string card_columns(db::Connection& conn) { return card_columns_for(pricing::read_currency(conn)); }

Card map_card_row(const db::Statement& row) {
  Card c;
  c.scryfall_id = read_required_text(row, 0);
  c.oracle_id = read_required_text(row, 1);
  c.name = read_required_text(row, 2);
  c.mana_cost = read_optional_text(row, 3);
  // A NULL cmc becomes 0.0, but a text or blob cmc still throws.
  c.cmc = read_optional_number(row, 4).value_or(0.0);
  c.type_line = read_optional_text(row, 5);
  c.oracle_text = read_optional_text(row, 6);
  c.colors = read_optional_text(row, 7);
  c.color_identity = read_optional_text(row, 8);
  c.keywords = read_optional_text(row, 9);
  c.legalities = read_optional_text(row, 10);
  c.rarity = read_optional_text(row, 11);
  c.set_code = read_optional_text(row, 12);
  c.set_name = read_optional_text(row, 13);
  c.collector_number = read_optional_text(row, 14);
  c.image_small = read_optional_text(row, 15);
  c.image_normal = read_optional_text(row, 16);
  c.finishes = read_optional_text(row, 17);
  // Indexes 18 to 20 follow card_columns_with's append order: plain, foil, euro.
  c.usd = read_optional_number(row, 18);
  c.usd_foil = read_optional_number(row, 19);
  c.eur = read_optional_number(row, 20);
  return c;
}

CardStats query_card_stats(db::Connection& conn, std::string_view oracle_id) {
  db::Statement st =
      conn.prepare("SELECT power, toughness, loyalty, game, attributes FROM cards WHERE oracle_id = ?1");
  st.bind(1, oracle_id);
  // A missing cards row throws NotFound, which fill_card_stats absorbs like any other failure.
  if (!st.step()) throw AppError::not_found(std::string(oracle_id));
  CardStats s;
  s.power = read_optional_text(st, 0);
  s.toughness = read_optional_text(st, 1);
  s.loyalty = read_optional_text(st, 2);
  s.game = read_optional_text(st, 3);
  s.attributes = read_optional_text(st, 4);
  return s;
}

void fill_card_stats(db::Connection& conn, Card& card) noexcept {
  try {
    // The fields are moved in only after the whole query succeeds, so a bad type in any stat
    // leaves all five absent.
    CardStats s = query_card_stats(conn, card.oracle_id);
    card.power = std::move(s.power);
    card.toughness = std::move(s.toughness);
    card.loyalty = std::move(s.loyalty);
    card.game = std::move(s.game);
    card.attributes = std::move(s.attributes);
  } catch (...) {
    // The card is still worth showing without its stats.
  }
}

}  // namespace cv::cards
