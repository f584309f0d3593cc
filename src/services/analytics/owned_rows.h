#pragma once

// What the collection analytics share: money rounded to cents, and the
// active game's collection rows with their prices.

#include <string>
#include <string_view>

#include "db/own_indexes.h"
#include "services/collection/records.h"
#include "services/pricing/price_fallback.h"

namespace cv::analytics {

// Money figures are returned rounded to cents, halves away from zero.
inline double round_cents(double value) { return collection::round_to(value, 100); }

// " FROM …" the collection rows `ci` of the game (a quoted literal) with their
// printing `p`, anything in `extra_join` (of `owned_printings`), and its prices for the "pp" columns of
// `pricing::price_columns`; `owned_printings` joins those to the rows of
// another alias (the wishlist's). The game test is written `+p.game`, so
// that SQLite walks the collection and looks each printing up, rather than
// reading every printing of the game to find the owned ones; the look-up
// goes through the narrow index of what these figures read of a printing
// when the file has it.
inline std::string owned_printings(db::Connection& conn, std::string_view rows_alias,
                                   std::string_view extra_join = "") {
  const std::string printings = db::has_index(conn, db::kPrintingValuesIndex)
                                    ? " INDEXED BY " + std::string(db::kPrintingValuesIndex)
                                    : std::string();
  return " JOIN card_printings p" + printings + " ON p.scryfall_id = " + std::string(rows_alias) +
         ".scryfall_id" + std::string(extra_join) + pricing::prices_with_fallback(conn);
}

inline std::string owned_rows(db::Connection& conn, const std::string& game_literal) {
  return " FROM collection_items ci" + owned_printings(conn, "ci") + " WHERE +p.game = " + game_literal;
}

}  // namespace cv::analytics
