/*
 * Keeps the local market user's cart in cart_items and turns it into a paid order with its lines,
 * stock changes and sale record. Each function resolves the buyer through local_market_user on the
 * caller's connection. No stock is held for a cart line, so add_to_cart and update_cart_item clamp
 * to the listing's stock of the moment, and checkout clamps again inside an immediate transaction.
 * get_cart and list_orders only read, and both totals are rounded to cents.
 */
#include "services/marketplace/cart.h"

#include <algorithm>
#include <unordered_map>

#include "services/cards/card_record.h"
#include "services/cards/stamp.h"
#include "services/marketplace/store.h"

namespace cv::marketplace {

// A missing or non-active listing throws before anything is written. Merge example: a stored line
// of 2 plus a request for 5, with stock 3, becomes min(3, 7) = 3.
void add_to_cart(db::Connection& conn, int64_t listing_id, int64_t quantity) {
  const int64_t me = local_market_user(conn);
  const std::string now = cards::rfc3339_now();

  db::Statement stock_read =
      conn.prepare("SELECT quantity FROM marketplace_listings WHERE id = ?1 AND status = 'active'");
  stock_read.bind(1, listing_id);
  if (!stock_read.step()) throw AppError::invalid_input("listing is not available");
  const int64_t stock = cards::read_integer(stock_read, 0);
  // No read left open to become a write (see db::Transaction).
  stock_read.reset();
  if (stock < 1) throw AppError::invalid_input("listing is out of stock");
  // Zero or a negative request counts as one copy.
  const int64_t wanted = quantity < 1 ? 1 : quantity;

  db::Statement line = conn.prepare("SELECT id, quantity FROM cart_items WHERE user_id = ?1 AND listing_id = ?2");
  line.bind_all(me, listing_id);
  if (line.step()) {
    const int64_t line_id = cards::read_integer(line, 0);
    int64_t sum = 0;
    // A sum past the 64-bit range is more than any stock.
    const bool overflow = __builtin_add_overflow(cards::read_integer(line, 1), wanted, &sum);
    line.reset();
    db::Statement update = conn.prepare("UPDATE cart_items SET quantity = ?2 WHERE id = ?1");
    // When the sum overflows, the line is set to the full stock.
    update.bind_all(line_id, overflow ? stock : std::min(stock, sum));
    update.run();
    return;
  }
  db::Statement insert = conn.prepare(
      "INSERT INTO cart_items (user_id, listing_id, quantity, added_at) VALUES (?1, ?2, ?3, ?4)");
  // A new line never starts above the stock: asking for 5 of a listing with 2 stores 2.
  insert.bind_all(me, listing_id, std::min(stock, wanted), now);
  insert.run();
}

// A quantity below 1 deletes the line rather than storing it.
void update_cart_item(db::Connection& conn, int64_t line_id, int64_t quantity) {
  if (quantity < 1) {
    remove_cart_item(conn, line_id);
    return;
  }
  db::Statement stock_read = conn.prepare(
      "SELECT l.quantity FROM cart_items ci JOIN marketplace_listings l ON l.id = ci.listing_id WHERE ci.id = ?1");
  stock_read.bind(1, line_id);
  int64_t next = quantity;
  // The listing's status is not checked here, and a stock of 0 counts as 1, so asking for 4 of a
  // sold-out listing stores 1. An unknown line skips the clamp, and the UPDATE then matches no
  // row.
  if (stock_read.step()) next = std::min(quantity, std::max<int64_t>(cards::read_integer(stock_read, 0), 1));
  stock_read.reset();
  db::Statement update = conn.prepare("UPDATE cart_items SET quantity = ?2 WHERE id = ?1");
  update.bind_all(line_id, next);
  update.run();
}

void remove_cart_item(db::Connection& conn, int64_t line_id) {
  db::Statement st = conn.prepare("DELETE FROM cart_items WHERE id = ?1");
  st.bind(1, line_id);
  st.run();
}

void clear_cart(db::Connection& conn) {
  const int64_t me = local_market_user(conn);
  db::Statement st = conn.prepare("DELETE FROM cart_items WHERE user_id = ?1");
  st.bind(1, me);
  st.run();
}

// The inner join drops lines whose listing is gone. The left join leaves the name and image empty
// when the printing is missing.
Cart get_cart(db::Connection& conn) {
  const int64_t me = local_market_user(conn);
  db::Statement st = conn.prepare(
      "SELECT ci.id, ci.listing_id, p.name, p.image_small, l.condition, l.foil, l.price, ci.quantity, l.quantity "
      "FROM cart_items ci JOIN marketplace_listings l ON l.id = ci.listing_id "
      "LEFT JOIN card_printings p ON p.scryfall_id = l.scryfall_id WHERE ci.user_id = ?1 ORDER BY ci.added_at");
  st.bind(1, me);
  Cart cart;
  double sum = 0;
  while (st.step()) {
    CartLine l;
    l.id = cards::read_integer(st, 0);
    l.listing_id = cards::read_integer(st, 1);
    l.card_name = cards::read_optional_text(st, 2);
    l.image_small = cards::read_optional_text(st, 3);
    l.condition = cards::read_required_text(st, 4);
    l.foil = cards::read_flag(st, 5);
    l.unit_price = cards::read_real(st, 6);
    l.quantity = cards::read_integer(st, 7);
    l.available = cards::read_integer(st, 8);
    // The sum is rounded once at the end. For example, 2 × 1.50 + 1 × 0.99 gives 3.99.
    sum += l.unit_price * static_cast<double>(l.quantity);
    cart.item_count += l.quantity;
    cart.lines.push_back(std::move(l));
  }
  cart.total = round_cents(sum);
  return cart;
}

namespace {

// A snapshot of one cart line and its listing, all read before checkout writes anything.
struct WantedLine {
  int64_t listing_id = 0;
  std::string scryfall_id;
  double price = 0;
  int64_t wanted = 0;
  int64_t stock = 0;
  bool published = false;
};

}  // namespace

CheckoutResult checkout(db::Connection& conn) {
  // The local user is made outside the transaction, so it outlives a failed checkout.
  const int64_t me = local_market_user(conn);
  const std::string now = cards::rfc3339_now();
  // The immediate transaction takes the write lock up front, so no other writer can change stock
  // between the read and the decrements.
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);

  std::vector<WantedLine> lines;
  {
    db::Statement st = conn.prepare(
        "SELECT ci.listing_id, l.scryfall_id, l.price, ci.quantity, l.quantity, l.status = 'active' "
        "FROM cart_items ci JOIN marketplace_listings l ON l.id = ci.listing_id WHERE ci.user_id = ?1");
    st.bind(1, me);
    while (st.step()) {
      WantedLine w;
      w.listing_id = cards::read_integer(st, 0);
      w.scryfall_id = cards::read_required_text(st, 1);
      w.price = cards::read_real(st, 2);
      w.wanted = cards::read_integer(st, 3);
      w.stock = cards::read_integer(st, 4);
      // `status = 'active'` yields NULL for a NULL status, and that counts as not published.
      w.published = !st.is_null(5) && st.get_int(5) != 0;
      lines.push_back(std::move(w));
    }
  }
  if (lines.empty()) throw AppError::invalid_input("your cart is empty");

  // The order goes in with total 0 because the items need its id. The real total is set after the
  // loop.
  db::Statement order = conn.prepare(
      "INSERT INTO orders (buyer_id, seller_id, status, total, created_at) VALUES (?1, NULL, 'paid', 0, ?2)");
  order.bind_all(me, now);
  order.run();
  const int64_t order_id = conn.last_insert_rowid();

  db::Statement item = conn.prepare(
      "INSERT INTO order_items (order_id, listing_id, scryfall_id, quantity, unit_price) VALUES (?1, ?2, ?3, ?4, ?5)");
  db::Statement take = conn.prepare("UPDATE marketplace_listings SET quantity = quantity - ?2 WHERE id = ?1");
  db::Statement sold =
      conn.prepare("UPDATE marketplace_listings SET status = 'sold' WHERE id = ?1 AND quantity <= 0");
  // Stock left per listing, so two lines of one listing never sell more than it has.
  std::unordered_map<int64_t, int64_t> left;
  int64_t bought = 0;
  double running = 0;
  for (const WantedLine& w : lines) {
    if (!w.published) continue;  // drafts and sold listings are not for sale
    // The first line of a listing seeds its remaining stock. Later lines of that listing draw from
    // what is left: with stock 3 and two lines wanting 2 each, the first takes 2 and the second
    // takes 1.
    auto it = left.try_emplace(w.listing_id, w.stock).first;
    const int64_t q = std::min(w.wanted, it->second);
    if (q <= 0) continue;
    it->second -= q;
    item.bind_all(order_id, w.listing_id, w.scryfall_id, q, w.price);
    item.run();
    item.reset();
    take.bind_all(w.listing_id, q);
    take.run();
    take.reset();
    // This only changes the status once the decrement has brought the quantity to 0 or below.
    sold.bind(1, w.listing_id);
    sold.run();
    sold.reset();
    bought += q;
    running += static_cast<double>(q) * w.price;
  }
  // Throwing here leaves the transaction uncommitted, so the order row inserted above is not kept.
  if (bought == 0) throw AppError::invalid_input("items in your cart are no longer in stock");

  const double total = round_cents(running);
  db::Statement set_total = conn.prepare("UPDATE orders SET total = ?2 WHERE id = ?1");
  set_total.bind_all(order_id, total);
  set_total.run();
  db::Statement sale = conn.prepare(
      "INSERT INTO transactions (order_id, amount, kind, status, created_at) VALUES (?1, ?2, 'sale', 'recorded', ?3)");
  sale.bind_all(order_id, total, now);
  sale.run();
  // Every cart line is deleted, including lines skipped as unpublished or out of stock.
  db::Statement empty = conn.prepare("DELETE FROM cart_items WHERE user_id = ?1");
  empty.bind(1, me);
  empty.run();
  tx.commit();
  return {order_id, total, bought};
}

// Orders are listed for every buyer, not just the local user.
std::vector<Order> list_orders(db::Connection& conn) {
  std::vector<Order> orders;
  {
    db::Statement st = conn.prepare("SELECT id, status, total, created_at FROM orders ORDER BY created_at DESC");
    while (st.step()) {
      Order o;
      o.id = cards::read_integer(st, 0);
      o.status = cards::read_required_text(st, 1);
      o.total = cards::read_real(st, 2);
      o.created_at = cards::read_required_text(st, 3);
      orders.push_back(std::move(o));
    }
  }
  db::Statement st = conn.prepare(
      "SELECT COALESCE(p.name, oi.scryfall_id), oi.quantity, oi.unit_price FROM order_items oi "
      "LEFT JOIN card_printings p ON p.scryfall_id = oi.scryfall_id WHERE oi.order_id = ?1");
  // One prepared statement serves every order. It is rebound per order and reset after its rows so
  // it can run again.
  for (Order& o : orders) {
    st.bind(1, o.id);
    while (st.step()) {
      OrderLine l;
      // When the printing is missing, the name falls back to the stored scryfall id.
      l.card_name = cards::read_required_text(st, 0);
      l.quantity = cards::read_integer(st, 1);
      l.unit_price = cards::read_real(st, 2);
      o.item_count += l.quantity;
      o.lines.push_back(std::move(l));
    }
    st.reset();
  }
  return orders;
}

}  // namespace cv::marketplace
