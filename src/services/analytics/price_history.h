#pragma once

// Past prices turned into views: one printing's price line, the owned
// printings that moved most between the two latest captures, and the
// collection's value at every capture. Each reads `price_history` directly,
// with no per-card fallback. The caller holds the database lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"

namespace cv::analytics {

struct PricePoint {
  std::string captured_at;
  std::optional<double> usd;
  std::optional<double> usd_foil;
};

struct TopMover {
  std::string name;
  std::string scryfall_id;
  int64_t owned = 0;
  double prev_usd = 0;  // amounts in the chosen currency, rounded to cents
  double latest_usd = 0;
  double delta_usd = 0;
  double delta_total = 0;  // owned × the unrounded change
};

struct PortfolioPoint {
  std::string captured_at;
  double value = 0;
};

inline constexpr uint32_t kDefaultMovers = 10;

// The dollar history of one printing, oldest first, as stored. Throws AppError Database.
std::vector<PricePoint> price_history_for(db::Connection& conn, std::string_view scryfall_id);

// The owned printings of the active game whose price in the chosen currency
// changed by at least half a cent between the active game's two latest
// capture times, the largest change of holding value first. Empty without
// two captures. Throws AppError Database.
std::vector<TopMover> top_movers(db::Connection& conn, std::optional<uint32_t> limit);

// The current collection of the active game valued at each capture time of
// its printings, oldest first. Throws AppError Database.
std::vector<PortfolioPoint> portfolio_value_history(db::Connection& conn);

}  // namespace cv::analytics

namespace cv::json {

template <>
struct Record<analytics::PricePoint> {
  using R = analytics::PricePoint;
  static constexpr const char* name = "PricePoint";
  static constexpr auto fields =
      std::make_tuple(field("captured_at", &R::captured_at), field("usd", &R::usd), field("usd_foil", &R::usd_foil));
};

template <>
struct Record<analytics::TopMover> {
  using R = analytics::TopMover;
  static constexpr const char* name = "TopMover";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("scryfall_id", &R::scryfall_id), field("owned", &R::owned),
      field("prev_usd", &R::prev_usd), field("latest_usd", &R::latest_usd), field("delta_usd", &R::delta_usd),
      field("delta_total", &R::delta_total));
};

template <>
struct Record<analytics::PortfolioPoint> {
  using R = analytics::PortfolioPoint;
  static constexpr const char* name = "PortfolioPoint";
  static constexpr auto fields = std::make_tuple(field("captured_at", &R::captured_at), field("value", &R::value));
};

}  // namespace cv::json
