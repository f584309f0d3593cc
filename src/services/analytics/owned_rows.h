#pragma once

// What the collection analytics share: money rounded to cents, and the
// active game's collection rows with their prices.

#include <string>
#include <string_view>

#include "services/collection/records.h"
#include "services/pricing/price_fallback.h"

namespace cv::analytics {

// Money figures are returned rounded to cents, halves away from zero.
inline double round_cents(double value) { return collection::round_to(value, 100); }

// " JOIN …" the printing `p` of the rows of `rows_alias`, anything in
// `extra_join`, and the printing's prices for the "pp" columns of
// `pricing::price_columns`.
inline std::string owned_printings(std::string_view rows_alias, std::string_view extra_join = "") {
  return " JOIN card_printings p ON p.scryfall_id = " + std::string(rows_alias) + ".scryfall_id" +
         std::string(extra_join) + std::string(pricing::kPricesWithFallback);
}

// " FROM …" the collection rows `ci` of the game (a quoted literal) joined as
// above. The game test is written `+p.game`, so that SQLite walks the
// collection and looks each printing up, rather than reading every printing
// of the game to find the owned ones.
inline std::string owned_rows(const std::string& game_literal) {
  return " FROM collection_items ci" + owned_printings("ci") + " WHERE +p.game = " + game_literal;
}

}  // namespace cv::analytics
