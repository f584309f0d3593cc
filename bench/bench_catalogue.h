#pragma once

// A Magic catalogue of full size for the benchmarks: names, type lines,
// rules text, colours and legalities drawn from the real card objects in the
// shared data folder and varied, with fresh ids, prices for most printings,
// and a collection and wishlist of realistic size.

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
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

// The first column of every row of `sql`, as text.
inline std::vector<std::string> column(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto st = conn.prepare(sql);
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

// The processor time of the calling thread: on a machine shared with other
// work, what a call costs apart from waiting its turn.
using ::bench::thread_cpu_ms;

// The value at fraction `p` (0.5 for the median) of the sorted samples.
inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (static_cast<double>(v.size()) - 1) + 0.5))];
}

}  // namespace cv::bench
