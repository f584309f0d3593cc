/*
 * Reads and edits the wishlist, limiting every read to the active game. Prices come from the
 * effective_prices view through wish_price_sql, in the currency read from the settings, and that
 * expression is shared by the summary and the alert count. The writes are single statements,
 * except move_wishlist_to_collection, which copies and deletes inside one immediate transaction.
 */
#include "services/wishlist/wishlist.h"

#include "base/app_error.h"
#include "services/cards/card_record.h"
#include "services/cards/stamp.h"
#include "services/collection/collection_items.h"
#include "services/collection/quantity.h"
#include "services/games/games.h"
#include "services/pricing/price_fallback.h"

namespace cv::wishlist {
namespace {

// The wishes of the active game with their effective prices.
std::string priced_wishes(db::Connection& conn) {
  // The fragment ends inside its WHERE clause, so callers can append "AND …" conditions. The
  // active game goes in as a literal, not a bound parameter.
  return " FROM wishlist_items wi JOIN card_printings p ON p.scryfall_id = wi.scryfall_id "
         "LEFT JOIN effective_prices pr ON pr.scryfall_id = wi.scryfall_id WHERE p.game = " +
         games::active_game_literal(conn);
}

}  // namespace

std::string wish_price_sql(std::string_view currency) {
  auto pc = pricing::price_columns(currency, "pr");
  // A foil wish whose foil price is NULL and whose plain price is 2.50 costs 2.50; a non-foil wish
  // never looks at the foil price.
  return "CASE WHEN wi.foil = 1 THEN COALESCE(" + std::string(pc.foil) + ", " + std::string(pc.plain) + ") ELSE " +
         std::string(pc.plain) + " END";
}

std::vector<collection::WishlistItem> list_wishlist(db::Connection& conn) {
  // The cards table is joined here as well, because card_columns_for reads its columns for each
  // row.
  db::Statement st = conn.prepare(
      "SELECT " + cards::card_columns_for(pricing::read_currency(conn)) + ", " + collection::kWishlistItemColumns +
      " FROM wishlist_items wi JOIN card_printings p ON p.scryfall_id = wi.scryfall_id "
      "JOIN cards c ON c.oracle_id = p.oracle_id LEFT JOIN effective_prices pr ON pr.scryfall_id = p.scryfall_id "
      "WHERE p.game = " + games::active_game_literal(conn) + " ORDER BY wi.priority DESC, p.name");
  std::vector<collection::WishlistItem> out;
  while (st.step()) out.push_back(collection::map_wishlist_row(st));
  return out;
}

collection::WishlistSummary wishlist_summary(db::Connection& conn) {
  const std::string price = wish_price_sql(pricing::read_currency(conn));
  // Two wishes for the same printing (foil and plain) count as one unique card, while their
  // quantities add up; an unpriced wish counts 0 toward the cost, and an empty wishlist yields
  // zeros.
  db::Statement st = conn.prepare(
      "SELECT COUNT(DISTINCT wi.scryfall_id), COALESCE(SUM(wi.quantity), 0), "
      "COALESCE(SUM(wi.quantity * COALESCE(" + price + ", 0)), 0)" + priced_wishes(conn));
  st.step();  // an aggregate always answers one row
  collection::WishlistSummary s;
  s.unique_cards = cards::read_integer(st, 0);
  s.total_cards = cards::read_integer(st, 1);
  // For example, 2 × 1.255 sums to 2.51.
  s.estimated_cost_usd = collection::round_to(cards::read_real(st, 2), 100);
  return s;
}

int64_t add_wishlist_item(db::Connection& conn, const collection::NewWishlistItem& item) {
  collection::require_short_text("notes", item.notes);
  // Notes are checked before anything is written, so text that is too long leaves the table
  // untouched.
  const int64_t quantity = collection::stack_quantity(item.quantity.value_or(1));
  db::Statement st = conn.prepare(
      "INSERT INTO wishlist_items (scryfall_id, quantity, foil, priority, notes, added_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  st.bind_all(item.scryfall_id, quantity, item.foil.value_or(false), item.priority.value_or(0), item.notes,
              cards::rfc3339_now());
  st.run();
  return conn.last_insert_rowid();
}

void set_wishlist_target(db::Connection& conn, int64_t id, std::optional<double> target) {
  collection::require_finite_price(target, "target");
  db::Statement st = conn.prepare("UPDATE wishlist_items SET target_price = ?2 WHERE id = ?1");
  // An id with no matching row updates nothing and raises no error; removal below behaves the same
  // way.
  st.bind_all(id, target);
  st.run();
}

void remove_wishlist_item(db::Connection& conn, int64_t id) {
  db::Statement st = conn.prepare("DELETE FROM wishlist_items WHERE id = ?1");
  st.bind(1, id);
  st.run();
}

int64_t wishlist_alert_count(db::Connection& conn) {
  const std::string price = wish_price_sql(pricing::read_currency(conn));
  db::Statement st = conn.prepare("SELECT COUNT(*)" + priced_wishes(conn) +
                                  " AND wi.target_price IS NOT NULL AND COALESCE(" + price +
                                  ", 1e9) <= wi.target_price");
  st.step();
  return cards::read_integer(st, 0);
}

int64_t move_wishlist_to_collection(db::Connection& conn, int64_t id) {
  const std::string now = cards::rfc3339_now();
  // The copy and the delete stand or fall together: a failed delete must not
  // leave the card both wished for and owned.
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  // Reading inside the immediate transaction means no other writer can change the row between this
  // read and the delete.
  db::Statement read = conn.prepare("SELECT scryfall_id, quantity, foil FROM wishlist_items WHERE id = ?1");
  read.bind(1, id);
  if (!read.step()) throw AppError::not_found("wishlist item " + std::to_string(id));
  const std::string scryfall_id = cards::read_required_text(read, 0);
  const int64_t quantity = collection::stack_quantity(cards::read_integer(read, 1));
  // Stored as it is, like the collection's own column: a NULL finish stays NULL.
  const std::optional<int64_t> foil = read.get_opt_int(2);
  // The read statement is reset before the insert and delete run on the same connection.
  read.reset();

  db::Statement ins = conn.prepare(
      "INSERT INTO collection_items (scryfall_id, quantity, condition, foil, language, added_at) "
      "VALUES (?1, ?2, 'NM', ?3, 'en', ?4)");
  ins.bind_all(scryfall_id, quantity, foil, now);
  ins.run();
  const int64_t new_id = conn.last_insert_rowid();

  db::Statement del = conn.prepare("DELETE FROM wishlist_items WHERE id = ?1");
  del.bind(1, id);
  del.run();
  tx.commit();
  return new_id;
}

}  // namespace cv::wishlist
