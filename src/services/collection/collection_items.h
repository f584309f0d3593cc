#pragma once

// The collection's single-row commands, its list and trade binder, and the
// trade mark over many rows. Functions that take a connection expect the
// caller to hold the database lock for the whole call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"
#include "db/sqlite.h"
#include "services/collection/records.h"

namespace cv::collection {

// Refuses a price that is infinite or not a number with AppError InvalidInput
// "{what} must be a finite number"; an absent price passes.
void require_finite_price(const std::optional<double>& price, std::string_view what);

// Inserts one row (quantity at least 1, NM/en/non-foil by default, texts as
// given) and returns its id. Throws AppError: InvalidInput for a price that
// is not finite, Database (an unknown printing fails the foreign key).
int64_t add_collection_item(db::Connection& conn, const NewCollectionItem& item);

// Adds copies to the oldest plain row of the printing (NM, non-foil, en, no
// location, no purchase price), or inserts a plain row.
void collect_card(db::Connection& conn, std::string_view scryfall_id, std::optional<int64_t> quantity);

// Sets the given members and keeps the others; a given quantity below 1 is
// stored as 1. An unknown id changes nothing.
void update_collection_item(db::Connection& conn, const UpdateCollectionItem& item);

void remove_collection_item(db::Connection& conn, int64_t id);

// The rows of the active game by printing name, with prices in the currency
// setting; `filter` (trimmed, LIKE pattern inside %...%) narrows by name.
std::vector<CollectionItem> list_collection(db::Connection& conn, const std::optional<std::string>& filter);
// The same, taking and releasing the database lock itself.
std::vector<CollectionItem> list_collection(AppState& state, const std::optional<std::string>& filter);

// For a page that draws a long collection: the first `limit` rows only
// (all when absent), as `CollectionItem`s or, leaner, as `CollectionRow`s.
// Both order equal names by row id, so that a first page is the start of the
// whole list asked for the same way.
std::vector<CollectionItem> list_collection(db::Connection& conn, const std::optional<std::string>& filter,
                                            std::optional<uint32_t> limit);
std::vector<CollectionRow> list_collection_rows(db::Connection& conn, const std::optional<std::string>& filter,
                                                std::optional<uint32_t> limit);

// The unfiltered list without the rows not marked for trade.
std::vector<CollectionItem> trade_binder(db::Connection& conn);

// Marks or unmarks every listed row in one transaction and returns the sum
// of rows changed (a repeated id counts each time). On any error nothing is
// changed. An empty list returns 0 without touching the database.
int64_t set_collection_trade(db::Connection& conn, const std::vector<int64_t>& ids, bool on);

}  // namespace cv::collection
