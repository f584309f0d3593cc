#pragma once

// The local buyer's cart, checkout into paid orders, and the order history.
// The cart holds no stock back: each step clamps to the stock of the moment.
// The caller holds the database lock.

#include <cstdint>
#include <vector>

#include "db/sqlite.h"
#include "services/marketplace/records.h"

namespace cv::marketplace {

// Adds `quantity` copies (1 when below 1) of an active listing, merging with
// its existing line and never above the stock. Throws InvalidInput
// "listing is not available" or "listing is out of stock".
void add_to_cart(db::Connection& conn, int64_t listing_id, int64_t quantity);

// Below 1 removes the line; otherwise sets it, clamped to the listing's stock
// (a sold-out listing counts as 1). An unknown line changes nothing.
void update_cart_item(db::Connection& conn, int64_t line_id, int64_t quantity);
void remove_cart_item(db::Connection& conn, int64_t line_id);
void clear_cart(db::Connection& conn);

// Lines whose listing still exists, oldest first, shown as stored; the total
// is rounded to cents.
Cart get_cart(db::Connection& conn);

// In one transaction: buys from each line what the published listing still
// has, marks listings sold out at 0, records a paid order and its sale, and
// empties the cart. Throws InvalidInput "your cart is empty", or "items in
// your cart are no longer in stock" with nothing changed.
CheckoutResult checkout(db::Connection& conn);

// Every order, newest first, with its lines.
std::vector<Order> list_orders(db::Connection& conn);

}  // namespace cv::marketplace
