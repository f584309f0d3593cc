#pragma once

// A Magic catalogue of full size for the benchmarks: names, type lines,
// rules text, colours and legalities drawn from the real card objects in the
// shared data folder and varied, with fresh ids, prices for most printings,
// and a collection and wishlist of realistic size.

#include <cstdint>

#include "db/sqlite.h"

#ifndef CORVALUNDE_SHARED_DATA
#define CORVALUNDE_SHARED_DATA "../shared/data"
#endif

namespace cv::bench {

struct CatalogueCounts {
  int64_t cards = 0, printings = 0;
};

// Writes cards and printings until there are at least `target_printings`,
// then the default printings and the price fallback, in one transaction.
// Exits the process when the shared data folder has no card objects.
CatalogueCounts build_catalogue(db::Connection& conn, int64_t target_printings);

}  // namespace cv::bench
