#pragma once

// The wishlist: wanted printings with a target price, listed and totalled in
// the currency setting. The caller holds the database lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "services/collection/records.h"

namespace cv::wishlist {

// The price of a wish as SQL over `wi` and `pr`: the foil price, else the
// plain one, for a foil wish; the plain price otherwise (NULL when missing).
std::string wish_price_sql(std::string_view currency);

// The wishes of the active game, highest priority first, then by name.
std::vector<collection::WishlistItem> list_wishlist(db::Connection& conn);
// Counts and the cost rounded to cents, in the currency setting.
collection::WishlistSummary wishlist_summary(db::Connection& conn);
// Quantity at least 1, non-foil and priority 0 by default. Returns the id.
int64_t add_wishlist_item(db::Connection& conn, const collection::NewWishlistItem& item);
// Null clears the target. Throws AppError InvalidInput for a target that is
// not finite.
void set_wishlist_target(db::Connection& conn, int64_t id, std::optional<double> target);
void remove_wishlist_item(db::Connection& conn, int64_t id);
// Wishes of the active game whose price (1e9 when missing) is at most the target.
int64_t wishlist_alert_count(db::Connection& conn);
// Copies the wish into the collection (NM, en, its finish and quantity) and
// deletes it, both in one transaction. Returns the new collection row id.
// Throws AppError NotFound "wishlist item {id}" when no such wish exists.
int64_t move_wishlist_to_collection(db::Connection& conn, int64_t id);

}  // namespace cv::wishlist
