#pragma once

// The records of the collection, wishlist and sealed-product commands: the
// argument records the interface sends (read only) and the result records
// the commands answer (written only), with the row mappings and the small
// arithmetic the result records share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/cards/card_record.h"

namespace cv::collection {

// --- argument records -----------------------------------------------------------
// The readers check JSON kinds only; clamping and defaults are the commands'.

struct NewCollectionItem {
  std::string scryfall_id = {};
  int64_t quantity = 0;
  std::optional<std::string> condition = std::nullopt;
  std::optional<bool> foil = std::nullopt;
  std::optional<std::string> language = std::nullopt;
  std::optional<double> purchase_price = std::nullopt;
  std::optional<std::string> notes = std::nullopt;
  std::optional<std::string> location = std::nullopt;
};

struct UpdateCollectionItem {
  int64_t id = 0;
  std::optional<int64_t> quantity = std::nullopt;
  std::optional<std::string> condition = std::nullopt;
  std::optional<bool> foil = std::nullopt;
  std::optional<std::string> language = std::nullopt;
  std::optional<double> purchase_price = std::nullopt;
  std::optional<std::string> notes = std::nullopt;
  std::optional<std::string> location = std::nullopt;
};

struct BulkCollectionEdit {
  std::vector<int64_t> ids = {};
  std::optional<std::string> condition = std::nullopt;
  std::optional<bool> foil = std::nullopt;
  std::optional<std::string> language = std::nullopt;
  std::optional<std::string> location = std::nullopt;
  std::optional<int64_t> quantity_delta = std::nullopt;
};

struct NewWishlistItem {
  std::string scryfall_id = {};
  std::optional<int64_t> quantity = std::nullopt;
  std::optional<bool> foil = std::nullopt;
  std::optional<int64_t> priority = std::nullopt;
  std::optional<std::string> notes = std::nullopt;
};

struct NewSealedItem {
  std::optional<int64_t> product_id = std::nullopt;
  std::string name = {};
  std::optional<std::string> set_name = std::nullopt;
  int64_t quantity = 0;
  std::optional<double> purchase_price = std::nullopt;
  std::optional<std::string> acquired_at = std::nullopt;
  std::optional<std::string> notes = std::nullopt;
};

// The storefront's listing argument; it shares the reading rules of the
// records above, so it is declared with them.
struct NewListing {
  std::string scryfall_id = {};
  std::optional<std::string> condition = std::nullopt;
  std::optional<bool> foil = std::nullopt;
  double price = 0;
  std::optional<int64_t> quantity = std::nullopt;
};

// --- result records ---------------------------------------------------------------

// The members of a printing that the collection's lists draw, in the order
// of `Card`: a list of tens of thousands of rows asks for these alone, a
// fraction of the whole card's size (the rules text and legalities above all).
struct ListedCard {
  std::string scryfall_id = {};
  std::string oracle_id = {};
  std::string name = {};
  std::optional<std::string> mana_cost = std::nullopt;
  std::optional<std::string> type_line = std::nullopt;
  std::optional<std::string> rarity = std::nullopt;
  std::optional<std::string> set_code = std::nullopt;
  std::optional<std::string> collector_number = std::nullopt;
  std::optional<std::string> image_small = std::nullopt;
  std::optional<std::string> image_normal = std::nullopt;
  std::optional<double> usd = std::nullopt;
  std::optional<double> usd_foil = std::nullopt;
};

// One `collection_items` row with its printing. `card` carries the prices of
// the `currency` setting.
template <class C>
struct CollectionEntry {
  int64_t id = 0;
  int64_t quantity = 0;
  std::string condition = {};
  bool foil = false;
  std::string language = {};
  std::optional<double> purchase_price = std::nullopt;
  std::optional<std::string> notes = std::nullopt;
  std::optional<std::string> location = std::nullopt;
  bool for_trade = false;
  std::string added_at = {};
  C card = {};
};
using CollectionItem = CollectionEntry<cards::Card>;
// The same row as a long list draws it.
using CollectionRow = CollectionEntry<ListedCard>;

// One `wishlist_items` row with its printing and its price alert.
struct WishlistItem {
  int64_t id = 0;
  int64_t quantity = 0;
  bool foil = false;
  int64_t priority = 0;
  std::optional<std::string> notes = std::nullopt;
  std::optional<double> target_price = std::nullopt;
  bool alert = false;
  std::string added_at = {};
  cards::Card card = {};
};

// Amounts are in the `currency` setting, whatever the key names say.
struct CollectionSummary {
  int64_t unique_cards = 0;
  int64_t total_cards = 0;
  double estimated_value_usd = 0;
  double total_spent_usd = 0;
};

struct WishlistSummary {
  int64_t unique_cards = 0;
  int64_t total_cards = 0;
  double estimated_cost_usd = 0;
};

struct CollectionPnl {
  double cost_basis = 0;
  double market_value = 0;
  double unrealized = 0;
  double roi_percent = 0;
  int64_t tracked_cards = 0;
  int64_t untracked_cards = 0;
};

struct CsvImportResult {
  int64_t total_rows = 0;
  int64_t imported = 0;
  std::vector<std::string> unmatched = {};
  // Rows skipped because they could not be read or name no card (not in
  // `total_rows`).
  int64_t unreadable_rows = 0;
  // The file line each of them starts on, from 1, in file order; at most
  // the first thousand of them.
  std::vector<int64_t> unreadable_lines = {};
};

// A card the decks of the active game need more copies of than are owned.
struct MissingCard {
  std::string name = {};
  int64_t needed = 0;
  int64_t owned = 0;
  int64_t missing = 0;
};

// --- shared helpers -----------------------------------------------------------------

// Rounds halves away from zero, then divides: round_to(2.345, 100) == 2.35.
double round_to(double value, double scale);

// Profit and loss from the unrounded totals of the tracked rows.
CollectionPnl pnl_from_totals(double cost, double market, int64_t tracked, int64_t untracked);

// A wish is in alert when it has a target and its price (the foil price for
// a foil wish when there is one, else the plain price) is at most the target.
bool wish_alert(const WishlistItem& wish);

// Row mappings: columns 0..20 are the card, the rest the row's own columns in
// the order of `kCollectionItemColumns` / `kWishlistItemColumns`. Throw
// AppError (Database) at the first column of an unexpected type.
inline constexpr const char* kCollectionItemColumns =
    "ci.id, ci.quantity, ci.condition, ci.foil, ci.language, ci.purchase_price, ci.notes, ci.location, "
    "ci.added_at, ci.for_trade";
inline constexpr const char* kWishlistItemColumns =
    "wi.id, wi.quantity, wi.foil, wi.priority, wi.notes, wi.added_at, wi.target_price";
CollectionItem map_collection_row(const db::Statement& row);
// The card columns of a `CollectionRow` (`kListedCardColumnCount` of them),
// with the currency's price pair given; `map_listed_row` reads a row of them
// followed by `kCollectionItemColumns`.
inline constexpr int kListedCardColumnCount = 12;
std::string listed_card_columns(std::string_view plain, std::string_view foil);
CollectionRow map_listed_row(const db::Statement& row);
// Computes `alert` too.
WishlistItem map_wishlist_row(const db::Statement& row);

}  // namespace cv::collection

namespace cv::json {

template <>
struct Record<collection::NewCollectionItem> {
  using R = collection::NewCollectionItem;
  static constexpr const char* name = "NewCollectionItem";
  static constexpr auto fields = std::make_tuple(
      field("scryfall_id", &R::scryfall_id), field("quantity", &R::quantity), field("condition", &R::condition),
      field("foil", &R::foil), field("language", &R::language), field("purchase_price", &R::purchase_price),
      field("notes", &R::notes), field("location", &R::location));
};

template <>
struct Record<collection::UpdateCollectionItem> {
  using R = collection::UpdateCollectionItem;
  static constexpr const char* name = "UpdateCollectionItem";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("quantity", &R::quantity), field("condition", &R::condition),
      field("foil", &R::foil), field("language", &R::language), field("purchase_price", &R::purchase_price),
      field("notes", &R::notes), field("location", &R::location));
};

template <>
struct Record<collection::BulkCollectionEdit> {
  using R = collection::BulkCollectionEdit;
  static constexpr const char* name = "BulkCollectionEdit";
  static constexpr auto fields = std::make_tuple(
      field("ids", &R::ids), field("condition", &R::condition), field("foil", &R::foil),
      field("language", &R::language), field("location", &R::location), field("quantity_delta", &R::quantity_delta));
};

template <>
struct Record<collection::NewWishlistItem> {
  using R = collection::NewWishlistItem;
  static constexpr const char* name = "NewWishlistItem";
  static constexpr auto fields =
      std::make_tuple(field("scryfall_id", &R::scryfall_id), field("quantity", &R::quantity),
                      field("foil", &R::foil), field("priority", &R::priority), field("notes", &R::notes));
};

template <>
struct Record<collection::NewSealedItem> {
  using R = collection::NewSealedItem;
  static constexpr const char* name = "NewSealedItem";
  static constexpr auto fields = std::make_tuple(
      field("product_id", &R::product_id), field("name", &R::name), field("set_name", &R::set_name),
      field("quantity", &R::quantity), field("purchase_price", &R::purchase_price),
      field("acquired_at", &R::acquired_at), field("notes", &R::notes));
};

template <>
struct Record<collection::NewListing> {
  using R = collection::NewListing;
  static constexpr const char* name = "NewListing";
  static constexpr auto fields =
      std::make_tuple(field("scryfall_id", &R::scryfall_id), field("condition", &R::condition),
                      field("foil", &R::foil), field("price", &R::price), field("quantity", &R::quantity));
};

template <>
struct Record<collection::ListedCard> {
  using C = collection::ListedCard;
  static constexpr const char* name = "ListedCard";
  static constexpr auto fields = std::make_tuple(
      field("scryfall_id", &C::scryfall_id), field("oracle_id", &C::oracle_id), field("name", &C::name),
      field("mana_cost", &C::mana_cost), field("type_line", &C::type_line), field("rarity", &C::rarity),
      field("set_code", &C::set_code), field("collector_number", &C::collector_number),
      field("image_small", &C::image_small), field("image_normal", &C::image_normal), field("usd", &C::usd),
      field("usd_foil", &C::usd_foil));
};

template <class Card>
struct Record<collection::CollectionEntry<Card>> {
  using R = collection::CollectionEntry<Card>;
  static constexpr const char* name = "CollectionItem";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("quantity", &R::quantity), field("condition", &R::condition),
      field("foil", &R::foil), field("language", &R::language), field("purchase_price", &R::purchase_price),
      field("notes", &R::notes), field("location", &R::location), field("for_trade", &R::for_trade),
      field("added_at", &R::added_at), field("card", &R::card));
};

template <>
struct Record<collection::WishlistItem> {
  using R = collection::WishlistItem;
  static constexpr const char* name = "WishlistItem";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("quantity", &R::quantity), field("foil", &R::foil), field("priority", &R::priority),
      field("notes", &R::notes), field("target_price", &R::target_price), field("alert", &R::alert),
      field("added_at", &R::added_at), field("card", &R::card));
};

template <>
struct Record<collection::CollectionSummary> {
  using R = collection::CollectionSummary;
  static constexpr const char* name = "CollectionSummary";
  static constexpr auto fields =
      std::make_tuple(field("unique_cards", &R::unique_cards), field("total_cards", &R::total_cards),
                      field("estimated_value_usd", &R::estimated_value_usd),
                      field("total_spent_usd", &R::total_spent_usd));
};

template <>
struct Record<collection::WishlistSummary> {
  using R = collection::WishlistSummary;
  static constexpr const char* name = "WishlistSummary";
  static constexpr auto fields =
      std::make_tuple(field("unique_cards", &R::unique_cards), field("total_cards", &R::total_cards),
                      field("estimated_cost_usd", &R::estimated_cost_usd));
};

template <>
struct Record<collection::CollectionPnl> {
  using R = collection::CollectionPnl;
  static constexpr const char* name = "CollectionPnl";
  static constexpr auto fields = std::make_tuple(
      field("cost_basis", &R::cost_basis), field("market_value", &R::market_value),
      field("unrealized", &R::unrealized), field("roi_percent", &R::roi_percent),
      field("tracked_cards", &R::tracked_cards), field("untracked_cards", &R::untracked_cards));
};

template <>
struct Record<collection::CsvImportResult> {
  using R = collection::CsvImportResult;
  static constexpr const char* name = "CsvImportResult";
  static constexpr auto fields =
      std::make_tuple(field("total_rows", &R::total_rows), field("imported", &R::imported),
                      field("unmatched", &R::unmatched), field("unreadable_rows", &R::unreadable_rows),
                      field("unreadable_lines", &R::unreadable_lines));
};

template <>
struct Record<collection::MissingCard> {
  using R = collection::MissingCard;
  static constexpr const char* name = "MissingCard";
  static constexpr auto fields = std::make_tuple(field("name", &R::name), field("needed", &R::needed),
                                                 field("owned", &R::owned), field("missing", &R::missing));
};

}  // namespace cv::json
