#pragma once

// The local user's listings and the storefront that buyers browse. Listings
// made here have no store and no seller profile. The caller holds the
// database lock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "services/collection/records.h"
#include "services/marketplace/records.h"

namespace cv::marketplace {

// Inserts a draft in English: condition as sent ("NM" when absent), foil
// false when absent, a quantity below 2 stored as 1. Returns the new id.
// Throws InvalidInput for a price that is negative or not finite; a printing
// missing from the catalogue fails on its foreign key (Database).
int64_t create_listing(db::Connection& conn, const collection::NewListing& listing);

// Sets "active" or "draft" from any status. An unknown id changes nothing.
// Throws InvalidInput when asked to make a listing without a price above 0
// active.
void publish_listing(db::Connection& conn, int64_t id, bool active);

// Deletes in any status; an unknown id is not an error. Cart lines that
// pointed at it stay until the next checkout.
void delete_listing(db::Connection& conn, int64_t id);

// Every listing, newest first.
std::vector<MyListing> list_listings(db::Connection& conn);

// Active listings with stock, newest first, as the JSON array of their
// records; a listing without a seller profile is sold by "Local Seller".
// Equal stamps keep the order the listings were made in.
std::string storefront_listings_json(db::Connection& conn);

// The storefront's page size when a caller names none.
inline constexpr int64_t kStorefrontPageSize = 60;

// One page of the same list: at most `limit` listings (at least 1) following
// the listing that `after` names, or from the start when it is absent, as
// {"listings":[...],"next":...}. `next` names the page's last listing when
// more follow, else it is null. A cursor names a place in the order, not a
// row: it stays good when that listing sells out or is deleted, and listings
// made since it was given come only in a new first page. Throws InvalidInput
// for a cursor this function did not make.
std::string storefront_page_json(db::Connection& conn, int64_t limit, const std::optional<std::string>& after);

}  // namespace cv::marketplace
