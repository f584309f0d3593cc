#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace cv::pricing {

inline constexpr std::string_view kDefaultCurrency = "usd";

// The `currency` setting: "usd", "eur" or "tix", and "usd" for anything
// else, including a setting that cannot be read. Never throws.
std::string read_currency(db::Connection& conn) noexcept;

// The plain and foil price columns of a currency, qualified by the alias the
// query reads prices through: "pr" (`effective_prices`), "ph"
// (`price_history`) or "pp" (`prices` and the fallback joined as
// `kPricesWithFallback` does: the view's values, read with one look-up in
// each table instead of one per column). Only these fixed texts ever reach
// SQL; an unknown currency gets the dollar pair. Throws std::invalid_argument
// for another alias.
struct PriceColumns {
  std::string_view plain;
  std::string_view foil;
};
PriceColumns price_columns(std::string_view currency, std::string_view alias);

// Joins a printing `p`'s own prices as `pp` and its card's fallback as `pf`,
// for the "pp" columns above. For queries that must be quick, over a few
// hundred rows (a deck) or a whole collection (the dashboard): the view looks
// the printing up again and asks `prices` once per column.
inline constexpr std::string_view kPricesWithFallback =
    " LEFT JOIN prices pp ON pp.scryfall_id = p.scryfall_id"
    " LEFT JOIN oracle_price_fallback pf ON pf.oracle_id = p.oracle_id";

// The one unqualified `price_history` column compared for a currency.
std::string_view history_price_column(std::string_view currency);

// Refills `oracle_price_fallback` with each card's lowest prices over its
// printings that have a dollar or euro price, and returns its row count.
// Opens no transaction of its own. Throws db::SqliteError.
int64_t rebuild_oracle_price_fallback(db::Connection& conn);

// The same table as `rebuild_oracle_price_fallback` leaves it, but only the
// rows that differ are written or removed: after a sync that changed a few
// prices, emptying and refilling it rewrote the table and its index whole,
// all but unchanged. Run it in a transaction. Throws db::SqliteError.
void update_oracle_price_fallback(db::Connection& conn);

// Row counts; throw db::SqliteError.
int64_t count_oracle_price_fallback(db::Connection& conn);
int64_t count_price_history(db::Connection& conn);

}  // namespace cv::pricing
