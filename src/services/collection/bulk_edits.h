#pragma once

// Edits over many collection rows. Each runs one statement per id, in the
// order given, inside one transaction: on any error it is rolled back and
// every row is as it was. An empty id list returns 0 without touching the
// database. The caller holds the database lock.

#include <cstdint>
#include <vector>

#include "db/sqlite.h"
#include "services/collection/records.h"

namespace cv::collection {

// Sets the given members on every row and adds the quantity delta, never
// letting a quantity fall below 1. Returns the number of ids that name a row.
int64_t bulk_update_collection(db::Connection& conn, const BulkCollectionEdit& edit);

// Returns the number of rows deleted.
int64_t bulk_remove_collection(db::Connection& conn, const std::vector<int64_t>& ids);

// Turns each row into its own wishlist entry (printing, quantity, finish and
// notes; priority 0, no target) and deletes it. Returns the rows moved.
int64_t bulk_move_to_wishlist(db::Connection& conn, const std::vector<int64_t>& ids);

}  // namespace cv::collection
