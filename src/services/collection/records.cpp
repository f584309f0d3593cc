/*
 * Turns database rows into collection and wishlist records and derives values from them: profit
 * and loss from cost and market totals, and a wishlist item's price alert. The mappers read
 * columns by position, so each one relies on its query selecting the card columns first and the
 * item columns in a fixed order right after them. listed_card_columns builds the select list that
 * map_listed_row reads back.
 */
#include "services/collection/records.h"

#include <cmath>

namespace cv::collection {

// With a scale of 100 this rounds to cents: 3.14159 becomes 314.159, rounds to 314 and gives 3.14.
double round_to(double value, double scale) { return std::round(value * scale) / scale; }

CollectionPnl pnl_from_totals(double cost, double market, int64_t tracked, int64_t untracked) {
  double diff = market - cost;
  CollectionPnl p;
  p.cost_basis = round_to(cost, 100);
  p.market_value = round_to(market, 100);
  p.unrealized = round_to(diff, 100);
  // `cost > 0` is false for NaN too, so a broken total never divides.
  p.roi_percent = cost > 0 ? std::round(diff / cost * 100 * 10) / 10 : 0;
  p.tracked_cards = tracked;
  p.untracked_cards = untracked;
  return p;
}

bool wish_alert(const WishlistItem& wish) {
  // A foil wish uses the foil price when the card has one, and otherwise the plain price.
  const std::optional<double>& price = wish.foil && wish.card.usd_foil ? wish.card.usd_foil : wish.card.usd;
  // The alert needs both a target and a price, and fires when the price is at or below the target.
  return wish.target_price && price && *price <= *wish.target_price;
}

namespace {

// The row's own columns, `kCollectionItemColumns`, from column `k` on.
template <class C>
void read_item_columns(const db::Statement& row, int k, CollectionEntry<C>& item) {
  // The offsets follow the order of `kCollectionItemColumns`, from `k` through `k + 9`.
  item.id = cards::read_integer(row, k);
  item.quantity = cards::read_integer(row, k + 1);
  item.condition = cards::read_required_text(row, k + 2);
  item.foil = cards::read_integer(row, k + 3) != 0;
  item.language = cards::read_required_text(row, k + 4);
  item.purchase_price = cards::read_optional_number(row, k + 5);
  item.notes = cards::read_optional_text(row, k + 6);
  item.location = cards::read_optional_text(row, k + 7);
  item.added_at = cards::read_required_text(row, k + 8);
  item.for_trade = cards::read_integer(row, k + 9) != 0;
}

}  // namespace

CollectionItem map_collection_row(const db::Statement& row) {
  CollectionItem item;
  item.card = cards::map_card_row(row);
  // The item columns begin right after the card columns.
  read_item_columns(row, cards::kCardColumnCount, item);
  return item;
}

std::string listed_card_columns(std::string_view plain, std::string_view foil) {
  std::string s =
      "p.scryfall_id, p.oracle_id, p.name, c.mana_cost, c.type_line, p.rarity, p.set_code, p.collector_number, "
      "p.image_small, p.image_normal, ";
  s.append(plain).append(", ").append(foil);
  return s;
}

CollectionRow map_listed_row(const db::Statement& row) {
  CollectionRow item;
  ListedCard& c = item.card;
  c.scryfall_id = cards::read_required_text(row, 0);
  c.oracle_id = cards::read_required_text(row, 1);
  c.name = cards::read_required_text(row, 2);
  c.mana_cost = cards::read_optional_text(row, 3);
  c.type_line = cards::read_optional_text(row, 4);
  c.rarity = cards::read_optional_text(row, 5);
  c.set_code = cards::read_optional_text(row, 6);
  c.collector_number = cards::read_optional_text(row, 7);
  c.image_small = cards::read_optional_text(row, 8);
  c.image_normal = cards::read_optional_text(row, 9);
  c.usd = cards::read_optional_number(row, 10);
  c.usd_foil = cards::read_optional_number(row, 11);
  // The item columns follow at `kListedCardColumnCount`, so that count must match the list built
  // by listed_card_columns.
  read_item_columns(row, kListedCardColumnCount, item);
  return item;
}

WishlistItem map_wishlist_row(const db::Statement& row) {
  constexpr int k = cards::kCardColumnCount;
  WishlistItem wish;
  wish.card = cards::map_card_row(row);
  wish.id = cards::read_integer(row, k);
  wish.quantity = cards::read_integer(row, k + 1);
  wish.foil = cards::read_integer(row, k + 2) != 0;
  wish.priority = cards::read_integer(row, k + 3);
  wish.notes = cards::read_optional_text(row, k + 4);
  wish.added_at = cards::read_required_text(row, k + 5);
  wish.target_price = cards::read_optional_number(row, k + 6);
  // The alert is computed last because it reads the card's prices, `foil` and `target_price`,
  // which are all filled in above.
  wish.alert = wish_alert(wish);
  return wish;
}

}  // namespace cv::collection
