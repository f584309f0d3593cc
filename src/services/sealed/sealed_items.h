#pragma once

// Sealed products the user owns in the active game, priced from the
// sealed-product catalogue, and the search of that catalogue. The caller
// holds the database lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/collection/records.h"

namespace cv::sealed {

// One owned product; `market_price` comes from the catalogue row with the
// same product number, whatever its game.
struct SealedItem {
  int64_t id = 0;
  std::optional<int64_t> product_id = std::nullopt;
  std::string name = {};
  std::optional<std::string> set_name = std::nullopt;
  int64_t quantity = 0;
  std::optional<double> purchase_price = std::nullopt;
  std::optional<double> market_price = std::nullopt;
  std::optional<std::string> acquired_at = std::nullopt;
  std::optional<std::string> notes = std::nullopt;
};

// One catalogue product.
struct SealedProduct {
  int64_t product_id = 0;
  int64_t group_id = 0;
  std::string name = {};
  std::optional<std::string> group_name = std::nullopt;
  std::optional<double> market_price = std::nullopt;
};

inline constexpr uint32_t kDefaultSearchLimit = 50;
inline constexpr uint32_t kMaxSearchLimit = 200;

// Inserts the item for the active game (quantity at least 1, texts as given)
// and returns its id. Throws AppError InvalidInput for a purchase price that
// is not finite, Database otherwise.
int64_t add_sealed_item(db::Connection& conn, const collection::NewSealedItem& item);
// The active game's items, newest first.
std::vector<SealedItem> list_sealed_items(db::Connection& conn);
// Deletes by id in any game; an unknown id is not an error.
void delete_sealed_item(db::Connection& conn, int64_t id);
// Products of the active game whose name holds the trimmed query (any ASCII
// case, LIKE wildcards kept): priced first, then by name; at most `limit`
// (50 when absent, never more than 200).
std::vector<SealedProduct> search_sealed_products(db::Connection& conn, std::string_view query,
                                                  std::optional<uint32_t> limit);

}  // namespace cv::sealed

namespace cv::json {

template <>
struct Record<sealed::SealedItem> {
  using R = sealed::SealedItem;
  static constexpr const char* name = "SealedItem";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("product_id", &R::product_id), field("name", &R::name),
      field("set_name", &R::set_name), field("quantity", &R::quantity), field("purchase_price", &R::purchase_price),
      field("market_price", &R::market_price), field("acquired_at", &R::acquired_at), field("notes", &R::notes));
};

template <>
struct Record<sealed::SealedProduct> {
  using R = sealed::SealedProduct;
  static constexpr const char* name = "SealedProduct";
  static constexpr auto fields =
      std::make_tuple(field("product_id", &R::product_id), field("group_id", &R::group_id), field("name", &R::name),
                      field("group_name", &R::group_name), field("market_price", &R::market_price));
};

}  // namespace cv::json
