#pragma once

// What every storefront command shares: the one local buyer, the row counts
// of the storefront's tables and the rounding of money to cents. The caller
// holds the database lock.

#include <cstdint>

#include "db/sqlite.h"
#include "services/marketplace/records.h"

namespace cv::marketplace {

// The id of the "local" marketplace user ("You"), created on first need and
// never changed afterwards.
int64_t local_market_user(db::Connection& conn);

// Counts every row, whatever its status or owner; creates nothing.
MarketplaceOverview marketplace_overview(db::Connection& conn);

// ×100, nearest whole number with halves away from zero, ÷100: 0.125 → 0.13.
double round_cents(double amount);

}  // namespace cv::marketplace
