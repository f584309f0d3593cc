#include "services/marketplace/listings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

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

namespace {

void assign_optional(std::optional<std::string>& to, std::optional<std::string_view> from) {
  if (!from) {
    to.reset();
  } else if (to) {
    to->assign(*from);
  } else {
    to.emplace(*from);
  }
}

// The storefront's columns, read by `read_storefront_row`, from listings `l`
// (the table or a page of it) and what they join.
std::string storefront_select(std::string_view listings) {
  std::string sql =
      "SELECT l.id, l.scryfall_id, p.name, p.image_small, p.set_code, l.condition, l.foil, l.price, l.quantity, "
      "COALESCE(sp.business_name, 'Local Seller'), l.created_at FROM ";
  sql += listings;
  sql += " LEFT JOIN card_printings p ON p.scryfall_id = l.scryfall_id "
         "LEFT JOIN seller_profiles sp ON sp.id = l.seller_id ";
  return sql;
}

// One row into `l`, reused from row to row; returns the listing's stamp.
std::string_view read_storefront_row(const db::Statement& st, StorefrontListing& l) {
  l.id = cards::read_integer(st, 0);
  l.scryfall_id.assign(cards::read_required_text_view(st, 1));
  assign_optional(l.card_name, cards::read_optional_text_view(st, 2));
  assign_optional(l.image_small, cards::read_optional_text_view(st, 3));
  assign_optional(l.set_code, cards::read_optional_text_view(st, 4));
  l.condition.assign(cards::read_required_text_view(st, 5));
  l.foil = cards::read_flag(st, 6);
  l.price = cards::read_real(st, 7);
  l.quantity = cards::read_integer(st, 8);
  l.seller.assign(cards::read_required_text_view(st, 9));
  return cards::read_required_text_view(st, 10);
}

// A place in the storefront's order: the listing's id, then its stamp.
std::string cursor_text(int64_t id, std::string_view created) {
  std::string out = std::to_string(id);
  out += ':';
  out += created;
  return out;
}

struct Cursor {
  int64_t id = 0;
  std::string created;
};

Cursor parse_cursor(std::string_view text) {
  Cursor c;
  const size_t colon = text.find(':');
  const char* id_end = text.data() + std::min(colon, text.size());
  const auto [end, ec] = std::from_chars(text.data(), id_end, c.id);
  if (colon == std::string_view::npos || ec != std::errc() || end != id_end)
    throw AppError::invalid_input("not a storefront cursor: " + std::string(text));
  c.created.assign(text.substr(colon + 1));
  return c;
}

}  // namespace

std::string storefront_listings_json(db::Connection& conn) {
  // Each row is written as soon as it is read, into one buffer, through one
  // reused record: a big store costs no allocation per listing. The rows are
  // then put in order by their stamps, which SQLite would do on the whole
  // joined rows at a higher cost. NOT INDEXED: the walk of every listing in
  // table order is cheaper than the storefront index's walk with a look-up
  // of each row, and it gives equal stamps in the order the listings were made.
  db::Statement st = conn.prepare(storefront_select("marketplace_listings l NOT INDEXED") +
                                  "WHERE l.status = 'active' AND l.quantity > 0");
  struct Row {
    size_t begin, end;                  // its object in `objects`
    size_t created, created_size;       // its stamp in `stamps`
  };
  json::Writer objects;
  std::string stamps;
  std::vector<Row> rows;
  StorefrontListing l;
  while (st.step()) {
    const std::string_view created = read_storefront_row(st, l);
    Row r{objects.str().size() + (rows.empty() ? 0 : 1), 0, stamps.size(), created.size()};
    stamps.append(created);
    json::Kind<StorefrontListing>::write(objects, l);
    r.end = objects.str().size();
    rows.push_back(r);
  }
  // Newest first by the stamps' text, as an ORDER BY on them would give.
  const std::string_view all_stamps(stamps);
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    return all_stamps.substr(a.created, a.created_size) > all_stamps.substr(b.created, b.created_size);
  });
  const std::string& text = objects.str();
  std::string out;
  out.reserve(text.size() + 2);
  out += '[';
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    out.append(text, rows[i].begin, rows[i].end - rows[i].begin);
  }
  out += ']';
  return out;
}

std::string storefront_page_json(db::Connection& conn, int64_t limit, const std::optional<std::string>& after) {
  limit = std::clamp<int64_t>(limit, 1, std::numeric_limits<int64_t>::max() - 1);
  // The listings of the page first, through the storefront index when the
  // file has it (its condition is one of the terms), then their printings and
  // sellers: one look-up each for this page's rows only. One row beyond the
  // page tells whether more follow.
  db::Statement st = conn.prepare(storefront_select(
      std::string("(SELECT id, scryfall_id, seller_id, condition, foil, price, quantity, created_at "
                  "FROM marketplace_listings WHERE status = 'active' AND quantity > 0 ") +
      (after ? "AND created_at <= ?2 AND (created_at < ?2 OR id > ?3) " : "") +
      "ORDER BY created_at DESC, id LIMIT ?1) l") + "ORDER BY l.created_at DESC, l.id");
  st.bind(1, limit + 1);
  if (after) {
    const Cursor c = parse_cursor(*after);
    st.bind(2, c.created);
    st.bind(3, c.id);
  }
  json::Writer w;
  w.begin_object().member_key("listings").begin_array();
  StorefrontListing l;
  std::string last;  // the cursor of the page's last listing
  bool more = false;
  for (int64_t n = 0; st.step(); ++n) {
    if (n == limit) {
      more = true;
      break;
    }
    const std::string_view created = read_storefront_row(st, l);
    json::Kind<StorefrontListing>::write(w, l);
    if (n == limit - 1) last = cursor_text(l.id, created);
  }
  w.end_array().member_key("next");
  if (more) w.string(last);
  else w.null();
  w.end_object();
  return w.take();
}

}  // namespace cv::marketplace
