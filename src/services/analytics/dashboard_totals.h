#pragma once

// The dashboard's collection, wishlist and catalogue figures, split by what
// they depend on. Each printing's game and prices (the catalogue side) stay
// in memory until `card_printings`, `prices` or `oracle_price_fallback` is
// written, by any connection, or something the table stamp cannot attribute
// happens (a restore, another process's commit). The collection and
// wishlist rows are read again on every call and combined with it: after a
// collection edit that is a scan of the rows and a look-up of any printing
// not seen before, instead of a look-up of every owned printing.

#include <cstdint>
#include <string>

#include "db/sqlite.h"

namespace cv::analytics {

struct DashboardTotals {
  int64_t copies_owned = 0;
  int64_t printings_owned = 0;  // distinct
  double owned_value = 0;       // summed in row order, not rounded
  int64_t copies_wanted = 0;
  double wanted_value = 0;
  int64_t catalogue_printings = 0;
};

// The figures for the active game in `currency` (as `pricing::read_currency`
// gives it), exactly as one SQL pass over the rows would sum them. Rows SQLite would read differently (a quantity that is
// not an integer, a price stored as text) are left to that SQL pass, as is
// a call inside a transaction or while a catalogue write lands.
// Throws db::SqliteError.
DashboardTotals dashboard_totals(db::Connection& conn, const std::string& currency);

}  // namespace cv::analytics
