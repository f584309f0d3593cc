/*
 * Adds, lists and deletes the user's sealed items and searches the sealed-product catalogue. Each
 * function except the delete scopes its work to the active game, which it reads from the
 * connection.
 */
#include "services/sealed/sealed_items.h"

#include <algorithm>

#include "services/cards/card_lookups.h"
#include "services/cards/card_record.h"
#include "services/cards/stamp.h"
#include "services/collection/collection_items.h"
#include "services/collection/quantity.h"
#include "services/games/games.h"

namespace cv::sealed {

// Every check runs before the insert, so bad input writes nothing.
int64_t add_sealed_item(db::Connection& conn, const collection::NewSealedItem& item) {
  collection::require_finite_price(item.purchase_price, "purchase_price");
  collection::require_short_text("name", item.name);
  collection::require_short_text("set_name", item.set_name);
  collection::require_short_text("acquired_at", item.acquired_at);
  collection::require_short_text("notes", item.notes);
  const std::string game = games::read_active_game(conn);
  const int64_t quantity = collection::stack_quantity(item.quantity);
  db::Statement st = conn.prepare(
      "INSERT INTO sealed_items (game, product_id, name, set_name, quantity, purchase_price, acquired_at, notes, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  // The values bind to ?1 through ?9 in order; created_at is the time of the insert, which
  // list_sealed_items sorts on.
  st.bind_all(game, item.product_id, item.name, item.set_name, quantity, item.purchase_price, item.acquired_at,
              item.notes, cards::rfc3339_now());
  st.run();
  return conn.last_insert_rowid();
}

std::vector<SealedItem> list_sealed_items(db::Connection& conn) {
  // The LEFT JOIN keeps items that have no product number or no matching catalogue row; their
  // market price reads as null.
  db::Statement st = conn.prepare(
      "SELECT si.id, si.product_id, si.name, si.set_name, si.quantity, si.purchase_price, sp.market_price, "
      "si.acquired_at, si.notes FROM sealed_items si LEFT JOIN sealed_products sp ON sp.product_id = si.product_id "
      "WHERE si.game = ?1 ORDER BY si.created_at DESC");
  st.bind(1, games::read_active_game(conn));
  std::vector<SealedItem> out;
  while (st.step()) {
    SealedItem s;
    s.id = cards::read_integer(st, 0);
    s.product_id = cards::read_optional_integer(st, 1);
    s.name = cards::read_required_text(st, 2);
    s.set_name = cards::read_optional_text(st, 3);
    s.quantity = cards::read_integer(st, 4);
    s.purchase_price = cards::read_optional_number(st, 5);
    s.market_price = cards::read_optional_number(st, 6);
    s.acquired_at = cards::read_optional_text(st, 7);
    s.notes = cards::read_optional_text(st, 8);
    out.push_back(std::move(s));
  }
  return out;
}

void delete_sealed_item(db::Connection& conn, int64_t id) {
  db::Statement st = conn.prepare("DELETE FROM sealed_items WHERE id = ?1");
  st.bind(1, id);
  st.run();
}

std::vector<SealedProduct> search_sealed_products(db::Connection& conn, std::string_view query,
                                                  std::optional<uint32_t> limit) {
  // With a limit of 500, 200 is used; with no limit, 50; a limit of 0 reaches LIMIT 0 and returns
  // nothing.
  const uint32_t n = limit ? std::min(*limit, kMaxSearchLimit) : kDefaultSearchLimit;
  db::Statement st = conn.prepare(
      "SELECT product_id, group_id, name, group_name, market_price FROM sealed_products "
      "WHERE game = ?1 AND name LIKE ?2 COLLATE NOCASE ORDER BY (market_price IS NULL), name LIMIT ?3");
  // Only the % signs around the query are added, so % or _ inside it still act as wildcards, and
  // an empty query matches every name. In the ORDER BY above, `market_price IS NULL` is 0 for
  // priced rows, so they sort first.
  st.bind_all(games::read_active_game(conn), "%" + cards::trim_unicode_space(query) + "%", static_cast<int64_t>(n));
  std::vector<SealedProduct> out;
  while (st.step()) {
    SealedProduct p;
    p.product_id = cards::read_integer(st, 0);
    p.group_id = cards::read_integer(st, 1);
    p.name = cards::read_required_text(st, 2);
    p.group_name = cards::read_optional_text(st, 3);
    p.market_price = cards::read_optional_number(st, 4);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace cv::sealed
