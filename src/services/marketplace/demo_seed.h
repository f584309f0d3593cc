#pragma once

// The demo seller "The Kettlewick Emporium": made once with its profile and
// store, its listings replaced by a fresh random set on every seeding. The
// caller holds the database lock.

#include <cstdint>

#include "db/sqlite.h"

namespace cv::marketplace {

inline constexpr int64_t kDemoListings = 12;

// Replaces the demo seller's listings, in any status, with up to twelve
// active ones: random printings of any game whose effective USD price is
// above 1, at that price, "NM", not foil, English, 1 to 3 in stock. Returns
// how many were added. All of it in one transaction.
int64_t seed_demo_marketplace(db::Connection& conn);

}  // namespace cv::marketplace
