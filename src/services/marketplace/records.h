/*
 * Plain data types that carry the storefront's query results out to the interface. Each is paired
 * below with a cv::json::Record specialization that gives it a type name and a tuple of (key,
 * member pointer) entries for the JSON writer. The structs hold no logic: the service functions
 * fill them from database rows, and the writer walks each tuple. Cart and Order embed vectors of
 * CartLine and OrderLine, which have their own specializations, so one object nests inside the
 * other. Optional members are the values a row may lack; every other member starts at zero, false
 * or empty.
 */
#pragma once

// What the storefront answers the interface: every record is written as one
// JSON object, members in declaration order, an absent value as null.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace cv::marketplace {

// One listing as its owner manages it, whatever its status.
struct MyListing {
  int64_t id = 0;
  std::string scryfall_id;
  std::optional<std::string> card_name;
  std::string condition;
  bool foil = false;
  std::string language;
  double price = 0;
  int64_t quantity = 0;
  // status is free text; MyListing shows a listing whatever its status, while StorefrontListing
  // has no status member at all because it only covers active listings with stock.
  std::string status;
  std::string created_at;
};

// One listing as a buyer sees it: active, with stock.
struct StorefrontListing {
  int64_t id = 0;
  std::string scryfall_id;
  std::optional<std::string> card_name;
  std::optional<std::string> image_small;
  std::optional<std::string> set_code;
  std::string condition;
  bool foil = false;
  double price = 0;
  int64_t quantity = 0;
  // The seller is text rather than an id; listing_seller in messages.h is the way from a listing
  // id to the seller's marketplace user id.
  std::string seller;
};

// `quantity` is what the buyer wants; `available` the listing's stock now.
struct CartLine {
  int64_t id = 0;
  int64_t listing_id = 0;
  std::optional<std::string> card_name;
  std::optional<std::string> image_small;
  std::string condition;
  bool foil = false;
  double unit_price = 0;
  int64_t quantity = 0;
  // Nothing in the struct keeps quantity within available: both are reported as read, so a line
  // can ask for more than the stock now holds.
  int64_t available = 0;
};

// The lines together with a total and an item_count that are carried as their own members, not
// computed by this struct from the lines.
struct Cart {
  std::vector<CartLine> lines;
  double total = 0;
  int64_t item_count = 0;
};

// What checkout hands back: the new order's id with its total and item count.
struct CheckoutResult {
  int64_t order_id = 0;
  double total = 0;
  int64_t item_count = 0;
};

struct OrderLine {
  std::string card_name;
  int64_t quantity = 0;
  double unit_price = 0;
};

// item_count is a stored figure kept alongside lines; this struct does not derive it from the size
// of lines.
struct Order {
  int64_t id = 0;
  std::string status;
  double total = 0;
  std::string created_at;
  int64_t item_count = 0;
  std::vector<OrderLine> lines;
};

// One message seen from the local user's side: from_me tells which way it went, and read is the
// state get_thread found before it marked the other user's messages read.
struct ThreadMessage {
  int64_t id = 0;
  bool from_me = false;
  std::string body;
  bool read = false;
  std::string created_at;
};

// One entry of list_conversations; last_body and last_at are optional, so a conversation without
// them is written with nulls in those places.
struct StoreConversation {
  int64_t other_user_id = 0;
  std::string other_name;
  std::optional<std::string> last_body;
  std::optional<std::string> last_at;
  int64_t unread = 0;
};

// Row counts of the storefront's tables.
struct MarketplaceOverview {
  // Filled by marketplace_overview with one COUNT(*) per table: users from marketplace_users,
  // sellers from seller_profiles, stores from stores, listings from marketplace_listings, then
  // orders and messages.
  int64_t users = 0;
  int64_t sellers = 0;
  int64_t stores = 0;
  int64_t listings = 0;
  int64_t orders = 0;
  int64_t messages = 0;
};

}  // namespace cv::marketplace

namespace cv::json {

// The tuple lists every member once, in declaration order, under a key equal to the member's name.
// A member added to the struct needs its field added here at the same position.
template <>
struct Record<marketplace::MyListing> {
  using R = marketplace::MyListing;
  static constexpr const char* name = "MyListing";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("scryfall_id", &R::scryfall_id), field("card_name", &R::card_name),
      field("condition", &R::condition), field("foil", &R::foil), field("language", &R::language),
      field("price", &R::price), field("quantity", &R::quantity), field("status", &R::status),
      field("created_at", &R::created_at));
};

template <>
struct Record<marketplace::StorefrontListing> {
  using R = marketplace::StorefrontListing;
  static constexpr const char* name = "StorefrontListing";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("scryfall_id", &R::scryfall_id), field("card_name", &R::card_name),
      field("image_small", &R::image_small), field("set_code", &R::set_code), field("condition", &R::condition),
      field("foil", &R::foil), field("price", &R::price), field("quantity", &R::quantity),
      field("seller", &R::seller));
};

template <>
struct Record<marketplace::CartLine> {
  using R = marketplace::CartLine;
  static constexpr const char* name = "CartLine";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("listing_id", &R::listing_id), field("card_name", &R::card_name),
      field("image_small", &R::image_small), field("condition", &R::condition), field("foil", &R::foil),
      field("unit_price", &R::unit_price), field("quantity", &R::quantity), field("available", &R::available));
};

// lines holds CartLine values, whose own specialization appears above, so the cart object nests
// one object per line.
template <>
struct Record<marketplace::Cart> {
  using R = marketplace::Cart;
  static constexpr const char* name = "Cart";
  static constexpr auto fields =
      std::make_tuple(field("lines", &R::lines), field("total", &R::total), field("item_count", &R::item_count));
};

template <>
struct Record<marketplace::CheckoutResult> {
  using R = marketplace::CheckoutResult;
  static constexpr const char* name = "CheckoutResult";
  static constexpr auto fields = std::make_tuple(field("order_id", &R::order_id), field("total", &R::total),
                                                 field("item_count", &R::item_count));
};

template <>
struct Record<marketplace::OrderLine> {
  using R = marketplace::OrderLine;
  static constexpr const char* name = "OrderLine";
  static constexpr auto fields = std::make_tuple(field("card_name", &R::card_name), field("quantity", &R::quantity),
                                                 field("unit_price", &R::unit_price));
};

// lines comes last, after the scalar members, matching the struct's declaration order.
template <>
struct Record<marketplace::Order> {
  using R = marketplace::Order;
  static constexpr const char* name = "Order";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("status", &R::status), field("total", &R::total),
                      field("created_at", &R::created_at), field("item_count", &R::item_count),
                      field("lines", &R::lines));
};

template <>
struct Record<marketplace::ThreadMessage> {
  using R = marketplace::ThreadMessage;
  static constexpr const char* name = "ThreadMessage";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("from_me", &R::from_me), field("body", &R::body),
                      field("read", &R::read), field("created_at", &R::created_at));
};

template <>
struct Record<marketplace::StoreConversation> {
  using R = marketplace::StoreConversation;
  static constexpr const char* name = "StoreConversation";
  static constexpr auto fields =
      std::make_tuple(field("other_user_id", &R::other_user_id), field("other_name", &R::other_name),
                      field("last_body", &R::last_body), field("last_at", &R::last_at), field("unread", &R::unread));
};

// Six counts, each keyed by its member name, all filled by marketplace_overview.
template <>
struct Record<marketplace::MarketplaceOverview> {
  using R = marketplace::MarketplaceOverview;
  static constexpr const char* name = "MarketplaceOverview";
  static constexpr auto fields =
      std::make_tuple(field("users", &R::users), field("sellers", &R::sellers), field("stores", &R::stores),
                      field("listings", &R::listings), field("orders", &R::orders), field("messages", &R::messages));
};

}  // namespace cv::json
