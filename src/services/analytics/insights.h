#pragma once

// The active game's collection broken down: copies and value by colour,
// rarity and card type, the most valuable rows, and how complete each set
// is. Values follow the owned-copy rule in the chosen currency. The caller
// holds the database lock.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"

namespace cv::analytics {

struct InsightBucket {
  std::string label;
  int64_t count = 0;  // copies
  double value = 0;
};

// One collection row (not one printing).
struct TopCard {
  std::string scryfall_id;
  std::string name;
  std::optional<std::string> set_code;
  std::optional<std::string> image_small;
  int64_t quantity = 0;
  double unit_usd = 0;
  double total_usd = 0;
  bool foil = false;
};

struct CollectionInsights {
  std::vector<InsightBucket> by_color;
  std::vector<InsightBucket> by_rarity;
  std::vector<InsightBucket> by_type;
  std::vector<TopCard> top_cards;
};

struct SetCompletion {
  std::string code;
  std::string name;  // the code when the set is unknown
  std::optional<std::string> set_type;
  std::optional<std::string> released_at;
  int64_t total = 0;  // catalogue printings of the set in the active game
  int64_t owned = 0;  // distinct printings of the set owned
  double value_owned = 0;
};

inline constexpr uint32_t kDefaultTopCards = 12;

// Buckets by value, highest first; `top` (12 when absent) rows with a value
// above 0, most valuable first. Throws AppError Database.
CollectionInsights collection_insights(db::Connection& conn, std::optional<uint32_t> top);

// Every set with an owned printing, most owned printings first. Throws AppError Database.
std::vector<SetCompletion> set_completion(db::Connection& conn);

}  // namespace cv::analytics

namespace cv::json {

template <>
struct Record<analytics::InsightBucket> {
  using R = analytics::InsightBucket;
  static constexpr const char* name = "InsightBucket";
  static constexpr auto fields =
      std::make_tuple(field("label", &R::label), field("count", &R::count), field("value", &R::value));
};

template <>
struct Record<analytics::TopCard> {
  using R = analytics::TopCard;
  static constexpr const char* name = "TopCard";
  static constexpr auto fields = std::make_tuple(
      field("scryfall_id", &R::scryfall_id), field("name", &R::name), field("set_code", &R::set_code),
      field("image_small", &R::image_small), field("quantity", &R::quantity), field("unit_usd", &R::unit_usd),
      field("total_usd", &R::total_usd), field("foil", &R::foil));
};

template <>
struct Record<analytics::CollectionInsights> {
  using R = analytics::CollectionInsights;
  static constexpr const char* name = "CollectionInsights";
  static constexpr auto fields = std::make_tuple(field("by_color", &R::by_color), field("by_rarity", &R::by_rarity),
                                                 field("by_type", &R::by_type), field("top_cards", &R::top_cards));
};

template <>
struct Record<analytics::SetCompletion> {
  using R = analytics::SetCompletion;
  static constexpr const char* name = "SetCompletion";
  static constexpr auto fields = std::make_tuple(
      field("code", &R::code), field("name", &R::name), field("set_type", &R::set_type),
      field("released_at", &R::released_at), field("total", &R::total), field("owned", &R::owned),
      field("value_owned", &R::value_owned));
};

}  // namespace cv::json
