#include "services/marketplace/listings.h"

#include <algorithm>
#include <cmath>

#include "services/cards/card_record.h"
#include "services/cards/stamp.h"
#include "services/collection/quantity.h"

namespace cv::marketplace {

int64_t create_listing(db::Connection& conn, const collection::NewListing& listing) {
  if (!std::isfinite(listing.price)) throw AppError::invalid_input("price must be a finite number");
  if (listing.price < 0) throw AppError::invalid_input("price cannot be negative");
  const int64_t quantity = collection::stack_quantity(listing.quantity.value_or(1));
  db::Statement st = conn.prepare(
      "INSERT INTO marketplace_listings (scryfall_id, condition, foil, language, price, quantity, status, "
      "created_at) VALUES (?1, ?2, ?3, 'en', ?4, ?5, 'draft', ?6)");
  st.bind_all(listing.scryfall_id, listing.condition.value_or("NM"), listing.foil.value_or(false), listing.price,
              quantity, cards::rfc3339_now());
  st.run();
  return conn.last_insert_rowid();
}

void publish_listing(db::Connection& conn, int64_t id, bool active) {
  if (active) {
    db::Statement price = conn.prepare("SELECT price FROM marketplace_listings WHERE id = ?1");
    price.bind(1, id);
    // A free listing would be given away at checkout; `!(p > 0)` also catches a NULL or NaN price.
    if (price.step() && !(cards::read_optional_number(price, 0).value_or(0) > 0))
      throw AppError::invalid_input("set a price above 0 before publishing this listing");
  }
  db::Statement st = conn.prepare("UPDATE marketplace_listings SET status = ?2 WHERE id = ?1");
  st.bind_all(id, active ? "active" : "draft");
  st.run();
}

void delete_listing(db::Connection& conn, int64_t id) {
  db::Statement st = conn.prepare("DELETE FROM marketplace_listings WHERE id = ?1");
  st.bind(1, id);
  st.run();
}

std::vector<MyListing> list_listings(db::Connection& conn) {
  db::Statement st = conn.prepare(
      "SELECT l.id, l.scryfall_id, p.name, l.condition, l.foil, l.language, l.price, l.quantity, l.status, "
      "l.created_at FROM marketplace_listings l LEFT JOIN card_printings p ON p.scryfall_id = l.scryfall_id "
      "ORDER BY l.created_at DESC");
  std::vector<MyListing> out;
  while (st.step()) {
    MyListing l;
    l.id = cards::read_integer(st, 0);
    l.scryfall_id = cards::read_required_text(st, 1);
    l.card_name = cards::read_optional_text(st, 2);
    l.condition = cards::read_required_text(st, 3);
    l.foil = cards::read_flag(st, 4);
    l.language = cards::read_required_text(st, 5);
    l.price = cards::read_real(st, 6);
    l.quantity = cards::read_integer(st, 7);
    l.status = cards::read_required_text(st, 8);
    l.created_at = cards::read_required_text(st, 9);
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<StorefrontListing> storefront_listings(db::Connection& conn) {
  // Sorted here rather than by the statement: SQLite would sort the whole
  // joined rows, which costs more than the rest of the read on a big store.
  db::Statement st = conn.prepare(
      "SELECT l.id, l.scryfall_id, p.name, p.image_small, p.set_code, l.condition, l.foil, l.price, l.quantity, "
      "COALESCE(sp.business_name, 'Local Seller'), l.created_at FROM marketplace_listings l "
      "LEFT JOIN card_printings p ON p.scryfall_id = l.scryfall_id "
      "LEFT JOIN seller_profiles sp ON sp.id = l.seller_id "
      "WHERE l.status = 'active' AND l.quantity > 0");
  std::vector<StorefrontListing> rows;
  std::vector<std::string> created;
  while (st.step()) {
    StorefrontListing l;
    l.id = cards::read_integer(st, 0);
    l.scryfall_id = cards::read_required_text(st, 1);
    l.card_name = cards::read_optional_text(st, 2);
    l.image_small = cards::read_optional_text(st, 3);
    l.set_code = cards::read_optional_text(st, 4);
    l.condition = cards::read_required_text(st, 5);
    l.foil = cards::read_flag(st, 6);
    l.price = cards::read_real(st, 7);
    l.quantity = cards::read_integer(st, 8);
    l.seller = cards::read_required_text(st, 9);
    created.push_back(cards::read_required_text(st, 10));
    rows.push_back(std::move(l));
  }
  // Newest first by the stamps' text, as an ORDER BY on them would give.
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return created[a] > created[b]; });
  std::vector<StorefrontListing> out;
  out.reserve(rows.size());
  for (size_t i : order) out.push_back(std::move(rows[i]));
  return out;
}

}  // namespace cv::marketplace
