#include "services/collection/collection_items.h"

#include <cmath>

#include "base/app_error.h"
#include "services/cards/card_lookups.h"
#include "services/cards/stamp.h"
#include "services/collection/quantity.h"
#include "services/games/games.h"
#include "services/pricing/price_fallback.h"

namespace cv::collection {
void require_finite_price(const std::optional<double>& price, std::string_view what) {
  if (price && !std::isfinite(*price))
    throw AppError::invalid_input(std::string(what) + " must be a finite number");
}

namespace {

void require_short_texts(const std::optional<std::string>& condition, const std::optional<std::string>& language,
                         const std::optional<std::string>& notes, const std::optional<std::string>& location) {
  require_short_text("condition", condition);
  require_short_text("language", language);
  require_short_text("notes", notes);
  require_short_text("location", location);
}

}  // namespace

int64_t add_collection_item(db::Connection& conn, const NewCollectionItem& item) {
  require_finite_price(item.purchase_price, "purchase_price");
  require_short_texts(item.condition, item.language, item.notes, item.location);
  const std::string now = cards::rfc3339_now();
  db::Statement st = conn.prepare(
      "INSERT INTO collection_items (scryfall_id, quantity, condition, foil, language, purchase_price, notes, "
      "location, added_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  st.bind_all(item.scryfall_id, stack_quantity(item.quantity), item.condition.value_or("NM"), item.foil.value_or(false),
              item.language.value_or("en"), item.purchase_price, item.notes, item.location, now);
  st.run();
  return conn.last_insert_rowid();
}

void collect_card(db::Connection& conn, std::string_view scryfall_id, std::optional<int64_t> quantity) {
  const int64_t qty = stack_quantity(quantity.value_or(1));
  // A failed read fails the call: taken for "no row yet", it would add a
  // second row beside the one it could not read.
  std::optional<int64_t> plain_row;
  db::Statement find = conn.prepare(
      "SELECT id FROM collection_items WHERE scryfall_id = ?1 AND condition = 'NM' AND foil = 0 AND "
      "language = 'en' AND location IS NULL AND purchase_price IS NULL ORDER BY id LIMIT 1");
  find.bind(1, scryfall_id);
  if (find.step()) plain_row = find.get_int(0);
  // Done with the row: a statement left on it keeps a read open, which SQLite
  // refuses to turn into a write while another connection writes.
  find.reset();
  if (plain_row) {
    db::Statement add =
        conn.prepare("UPDATE collection_items SET quantity = MIN(?3, MIN(quantity, ?3) + ?2) WHERE id = ?1");
    add.bind_all(*plain_row, qty, kMaxQuantity);
    add.run();
    return;
  }
  db::Statement ins = conn.prepare(
      "INSERT INTO collection_items (scryfall_id, quantity, condition, foil, language, added_at) "
      "VALUES (?1, ?2, 'NM', 0, 'en', ?3)");
  ins.bind_all(scryfall_id, qty, cards::rfc3339_now());
  ins.run();
}

void update_collection_item(db::Connection& conn, const UpdateCollectionItem& item) {
  require_finite_price(item.purchase_price, "purchase_price");
  require_short_texts(item.condition, item.language, item.notes, item.location);
  // Stored as given, 0 and below included, within what a pull takes.
  std::optional<int64_t> quantity;
  if (item.quantity) quantity = edited_stack_quantity(*item.quantity);
  db::Statement st = conn.prepare(
      "UPDATE collection_items SET quantity = COALESCE(?2, quantity), condition = COALESCE(?3, condition), "
      "foil = COALESCE(?4, foil), language = COALESCE(?5, language), "
      "purchase_price = COALESCE(?6, purchase_price), notes = COALESCE(?7, notes), "
      "location = COALESCE(?8, location) WHERE id = ?1");
  st.bind_all(item.id, quantity, item.condition, item.foil, item.language, item.purchase_price, item.notes,
              item.location);
  st.run();
}

void remove_collection_item(db::Connection& conn, int64_t id) {
  db::Statement st = conn.prepare("DELETE FROM collection_items WHERE id = ?1");
  st.bind(1, id);
  st.run();
}

namespace {

constexpr const char* kListJoins =
    " JOIN cards c ON c.oracle_id = p.oracle_id "
    "LEFT JOIN effective_prices pr ON pr.scryfall_id = p.scryfall_id";

// The list's statement: `card_select`, then the row's own columns, of the
// active game's rows whose name matches the filter, by printing name.
//
// `windowed` (the long lists' calls) orders equal names by row id and keeps
// the first `limit` rows. Its rows are found from the collection's side (a
// CROSS JOIN fixes the order): at most one printing lookup per collection
// row, where the game's printings, which the planner may prefer to walk, can
// be many times as many. A first page picks its row ids first, so that
// prices and cards are read for its rows alone.
template <class Row>
std::vector<Row> list_rows(db::Connection& conn, const std::string& card_select,
                           Row (*map_row)(const db::Statement&), const std::optional<std::string>& filter,
                           bool windowed, std::optional<uint32_t> limit) {
  std::optional<std::string> pattern;
  if (filter) {
    std::string trimmed = cards::trim_unicode_space(*filter);
    if (!trimmed.empty()) pattern = "%" + trimmed + "%";
  }
  std::string where = " WHERE p.game = " + games::active_game_literal(conn);
  if (pattern) where += " AND p.name LIKE ?1";
  const std::string select = "SELECT " + card_select + ", " + kCollectionItemColumns;
  std::string sql;
  if (!windowed) {
    sql = select + " FROM collection_items ci JOIN card_printings p ON p.scryfall_id = ci.scryfall_id" + kListJoins +
          where + " ORDER BY p.name";
  } else if (!limit) {
    sql = select + " FROM collection_items ci CROSS JOIN card_printings p ON p.scryfall_id = ci.scryfall_id" +
          kListJoins + where + " ORDER BY p.name, ci.id";
  } else {
    sql = select + " FROM (SELECT ci.id AS row_id FROM collection_items ci CROSS JOIN card_printings p ON " +
          "p.scryfall_id = ci.scryfall_id JOIN cards c ON c.oracle_id = p.oracle_id" + where +
          " ORDER BY p.name, ci.id LIMIT " + std::to_string(*limit) +
          ") page CROSS JOIN collection_items ci ON ci.id = page.row_id "
          "JOIN card_printings p ON p.scryfall_id = ci.scryfall_id" +
          kListJoins + " ORDER BY p.name, ci.id";
  }
  db::Statement st = conn.prepare(sql);
  if (pattern) st.bind(1, *pattern);
  std::vector<Row> rows;
  while (st.step()) rows.push_back(map_row(st));
  return rows;
}

}  // namespace

std::vector<CollectionItem> list_collection(db::Connection& conn, const std::optional<std::string>& filter) {
  return list_rows(conn, cards::card_columns(conn), map_collection_row, filter, false, std::nullopt);
}

std::vector<CollectionItem> list_collection(db::Connection& conn, const std::optional<std::string>& filter,
                                            std::optional<uint32_t> limit) {
  return list_rows(conn, cards::card_columns(conn), map_collection_row, filter, true, limit);
}

std::vector<CollectionRow> list_collection_rows(db::Connection& conn, const std::optional<std::string>& filter,
                                                std::optional<uint32_t> limit) {
  const auto prices = pricing::price_columns(pricing::read_currency(conn), "pr");
  return list_rows(conn, listed_card_columns(prices.plain, prices.foil), map_listed_row, filter, true, limit);
}

std::vector<CollectionItem> list_collection(AppState& state, const std::optional<std::string>& filter) {
  auto conn = state.db.lock();
  return list_collection(*conn, filter);
}

std::vector<CollectionItem> trade_binder(db::Connection& conn) {
  std::vector<CollectionItem> items = list_collection(conn, std::nullopt);
  std::erase_if(items, [](const CollectionItem& item) { return !item.for_trade; });
  return items;
}

int64_t set_collection_trade(db::Connection& conn, const std::vector<int64_t>& ids, bool on) {
  if (ids.empty()) return 0;
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  db::Statement st = conn.prepare("UPDATE collection_items SET for_trade = ?2 WHERE id = ?1");
  int64_t changed = 0;
  for (int64_t id : ids) {
    st.reset();
    st.bind_all(id, on);
    changed += st.run();
  }
  tx.commit();
  return changed;
}

}  // namespace cv::collection
