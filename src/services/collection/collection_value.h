#pragma once

// Read-only totals of the collection: its value, its profit and loss, the
// cards the decks need, and the copies owned per card. Each is one aggregate
// statement; the caller holds the database lock.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "services/collection/records.h"

namespace cv::collection {

// The condition factor of `ci.condition` as SQL: LP 0.85, MP 0.7, HP 0.55,
// DMG 0.35, anything else 1.0.
std::string condition_multiplier();
// The value of one copy of row `ci` priced through `alias` in `currency` (`pr`
// for current prices, `ph` for a history row): the foil price (else the plain
// one) for a foil row, the plain price otherwise, 0 without a price, times the
// condition factor.
std::string unit_value_sql(std::string_view currency, std::string_view alias = "pr");

// Scoped to the active game; amounts in the currency setting, unrounded.
CollectionSummary collection_summary(db::Connection& conn);
// Over the rows with a purchase price; rounded to cents and ROI to 0.1 %.
CollectionPnl collection_pnl(db::Connection& conn);
// Cards the main and commander boards of the active game's decks need more
// copies of than the collection holds: largest shortfall first, then by name.
std::vector<MissingCard> missing_cards(db::Connection& conn);
// Oracle id to copies owned over all printings, in every game.
std::map<std::string, int64_t> owned_oracle_quantities(db::Connection& conn);

}  // namespace cv::collection
