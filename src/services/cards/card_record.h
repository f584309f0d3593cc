#pragma once

// The card record every card query of the host returns, the select list and
// join that fill it, and the typed column reads shared by all row mappings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "db/sqlite.h"
#include "json/record.h"

namespace cv::cards {

// One printing of a card as the interface sees it. `usd` and `usd_foil` hold
// the prices of the `currency` setting whatever their names say; `eur` is
// always euros. The JSON-text members (`colors`, `color_identity`,
// `keywords`, `legalities`, `finishes`, `attributes`) carry the stored text
// unparsed. The last five members are filled by `fill_card_stats` only.
struct Card {
  std::string scryfall_id;
  std::string oracle_id;
  std::string name;
  std::optional<std::string> mana_cost;
  double cmc = 0;
  std::optional<std::string> type_line;
  std::optional<std::string> oracle_text;
  std::optional<std::string> colors;
  std::optional<std::string> color_identity;
  std::optional<std::string> keywords;
  std::optional<std::string> legalities;
  std::optional<std::string> rarity;
  std::optional<std::string> set_code;
  std::optional<std::string> set_name;
  std::optional<std::string> collector_number;
  std::optional<std::string> image_small;
  std::optional<std::string> image_normal;
  std::optional<std::string> finishes;
  std::optional<double> usd;
  std::optional<double> usd_foil;
  std::optional<double> eur;
  std::optional<std::string> power;
  std::optional<std::string> toughness;
  std::optional<std::string> loyalty;
  std::optional<std::string> game;
  std::optional<std::string> attributes;
};

// Number of columns of `card_columns`; callers append their own from here on.
inline constexpr int kCardColumnCount = 21;

// The join every card query reads: printing `p`, card `c`, prices `pr`.
inline constexpr std::string_view card_from =
    "FROM card_printings p JOIN cards c ON c.oracle_id = p.oracle_id "
    "LEFT JOIN effective_prices pr ON pr.scryfall_id = p.scryfall_id";

// The 21-column select list with the price pair of `currency` ("eur", "tix",
// anything else gives the dollar pair).
std::string card_columns_for(std::string_view currency);
// The same list with the three price expressions given (plain, foil, euro).
std::string card_columns_with(std::string_view plain, std::string_view foil, std::string_view eur);
// The same with the currency read from the settings now. Never throws.
// A command builds it once and uses it for all its SQL.
std::string card_columns(db::Connection& conn);

// Reads columns 0..20 of the current row into a Card; the stats stay absent.
// Throws AppError (Database) at the first column of an unexpected type.
Card map_card_row(const db::Statement& row);

// The game-specific stats of a card across its printings.
struct CardStats {
  std::optional<std::string> power;
  std::optional<std::string> toughness;
  std::optional<std::string> loyalty;
  std::optional<std::string> game;
  std::optional<std::string> attributes;
};
// Throws AppError (Database, or NotFound when the card has no row).
CardStats query_card_stats(db::Connection& conn, std::string_view oracle_id);
// Completes a card with its stats; on any failure they stay absent.
void fill_card_stats(db::Connection& conn, Card& card) noexcept;

// --- typed column reads -------------------------------------------------------
// Each throws AppError (Database) for a value of another storage class, text
// that is not UTF-8, or a column index past the row's columns.
int64_t read_integer(const db::Statement& row, int col);
std::optional<int64_t> read_optional_integer(const db::Statement& row, int col);
double read_real(const db::Statement& row, int col);
std::optional<double> read_optional_number(const db::Statement& row, int col);
std::string read_required_text(const db::Statement& row, int col);
std::optional<std::string> read_optional_text(const db::Statement& row, int col);
bool read_flag(const db::Statement& row, int col);

}  // namespace cv::cards

namespace cv::json {

template <>
struct Record<cards::Card> {
  using C = cards::Card;
  static constexpr const char* name = "Card";
  static constexpr auto fields = std::make_tuple(
      field("scryfall_id", &C::scryfall_id), field("oracle_id", &C::oracle_id), field("name", &C::name),
      field("mana_cost", &C::mana_cost), field("cmc", &C::cmc), field("type_line", &C::type_line),
      field("oracle_text", &C::oracle_text), field("colors", &C::colors),
      field("color_identity", &C::color_identity), field("keywords", &C::keywords),
      field("legalities", &C::legalities), field("rarity", &C::rarity), field("set_code", &C::set_code),
      field("set_name", &C::set_name), field("collector_number", &C::collector_number),
      field("image_small", &C::image_small), field("image_normal", &C::image_normal),
      field("finishes", &C::finishes), field("usd", &C::usd), field("usd_foil", &C::usd_foil),
      field("eur", &C::eur), field("power", &C::power), field("toughness", &C::toughness),
      field("loyalty", &C::loyalty), field("game", &C::game), field("attributes", &C::attributes));
};

}  // namespace cv::json
