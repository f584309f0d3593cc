#pragma once

// Earlier catalogues kept a printing named by the bare passcode for every
// Yu-Gi-Oh! card. Where a card now has real set printings, that passcode
// printing is a leftover that the user's collection, decks, wishlist and
// listings may still point at; the import moves those references over to a
// real printing and drops the leftovers.

#include <string>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace cv::ygoprodeck {

// Runs inside the caller's open transaction and neither begins nor ends one.
// Each reference to a leftover passcode printing moves to the cheapest other
// printing of its card (unpriced counts as 1e9, then the smaller id); its
// current price row is dropped; the leftovers go, and so do Yu-Gi-Oh! sets
// no printing uses any more. The referencing columns are read from the
// schema's foreign keys, so a table added later is covered too. Running it
// again changes nothing. Throws db::SqliteError.
void repoint_legacy_ygo_ids(db::Connection& conn);

// Column 0 of every row whose value is a text, in row order.
std::vector<std::string> collect_table_names(db::Statement& statement);

// From a "PRAGMA foreign_key_list" statement: the referencing column of each
// key on `card_printings`, in row order.
std::vector<std::string> collect_repoint_ids(db::Statement& statement);

}  // namespace cv::ygoprodeck
