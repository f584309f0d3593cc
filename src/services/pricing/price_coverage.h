#pragma once

// How much of each game's catalogue carries a price of its own, how much more
// the per-card fallback recovers, when prices were last captured, and which
// sets lack prices most. A printing is priced when its `prices` row has a
// dollar or euro price; a ticket price alone does not count. The caller
// holds the database lock.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"

namespace cv::pricing {

struct UnpricedSet {
  std::string set_code;  // empty for printings without one
  std::string set_name;
  int64_t unpriced = 0;
};

struct PriceCoverage {
  std::string game;
  int64_t printings = 0;
  int64_t priced = 0;
  int64_t recoverable_by_fallback = 0;  // unpriced, but another printing of the card is priced
  std::optional<std::string> captured_at;
  std::vector<UnpricedSet> worst_sets;  // at most five, most unpriced first
};

inline constexpr int kWorstSets = 5;

// One entry per game with printings, the largest catalogue first. Throws AppError Database.
std::vector<PriceCoverage> price_coverage(db::Connection& conn);

}  // namespace cv::pricing

namespace cv::json {

template <>
struct Record<pricing::UnpricedSet> {
  using R = pricing::UnpricedSet;
  static constexpr const char* name = "UnpricedSet";
  static constexpr auto fields =
      std::make_tuple(field("set_code", &R::set_code), field("set_name", &R::set_name), field("unpriced", &R::unpriced));
};

template <>
struct Record<pricing::PriceCoverage> {
  using R = pricing::PriceCoverage;
  static constexpr const char* name = "PriceCoverage";
  static constexpr auto fields = std::make_tuple(
      field("game", &R::game), field("printings", &R::printings), field("priced", &R::priced),
      field("recoverable_by_fallback", &R::recoverable_by_fallback), field("captured_at", &R::captured_at),
      field("worst_sets", &R::worst_sets));
};

}  // namespace cv::json
