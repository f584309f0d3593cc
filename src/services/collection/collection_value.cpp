/*
 * Builds SQL for the collection's money totals and runs one statement per call on the Connection
 * the caller passes in. priced_rows gives the shared FROM clause: each collection row is joined to
 * its printing and, if there is one, its effective price, and only the active game is kept.
 * unit_value_sql and condition_multiplier give the per-copy value that collection_summary and
 * collection_pnl add up. missing_cards and owned_oracle_quantities group by oracle id instead, so
 * every printing of a card counts toward one total.
 */
#include "services/collection/collection_value.h"

#include "services/cards/card_record.h"
#include "services/games/games.h"
#include "services/pricing/price_fallback.h"

namespace cv::collection {
namespace {

// The rows of the active game with their effective prices, found from the
// collection's side (a CROSS JOIN fixes the order): one printing lookup per
// collection row, where the planner would walk all the game's printings,
// often many times as many. The collection page waits for these totals
// before it draws its first rows.
std::string priced_rows(db::Connection& conn) {
  // The game filter sits in WHERE on the printing, not on the prices, so the LEFT JOIN keeps a row
  // with no effective price; its price columns come back NULL and the unit value turns them into
  // 0.
  return " FROM collection_items ci CROSS JOIN card_printings p ON p.scryfall_id = ci.scryfall_id "
         "LEFT JOIN effective_prices pr ON pr.scryfall_id = ci.scryfall_id WHERE p.game = " +
         games::active_game_literal(conn);
}

}  // namespace

std::string condition_multiplier() {
  // A NULL or unlisted condition, such as 'NM', matches no WHEN and gets the ELSE factor 1.0.
  return "(CASE ci.condition WHEN 'LP' THEN 0.85 WHEN 'MP' THEN 0.7 WHEN 'HP' THEN 0.55 WHEN 'DMG' THEN 0.35 "
         "ELSE 1.0 END)";
}

std::string unit_value_sql(std::string_view currency, std::string_view alias) {
  auto pc = pricing::price_columns(currency, alias);
  std::string plain(pc.plain);
  std::string foil(pc.foil);
  // Example: a foil MP row with no foil price and a plain price of 2.00 gives COALESCE(NULL, 2.00,
  // 0) * 0.7 = 1.40. A non-foil row never reads the foil price.
  return "(CASE WHEN ci.foil = 1 THEN COALESCE(" + foil + ", " + plain + ", 0) ELSE COALESCE(" + plain +
         ", 0) END) * " + condition_multiplier();
}

CollectionSummary collection_summary(db::Connection& conn) {
  const std::string unit = unit_value_sql(pricing::read_currency(conn));
  // SUM over no rows is NULL, hence each COALESCE: an empty collection reads 0 everywhere. Unique
  // cards counts distinct printings, and rows without a purchase price add 0 to the amount spent.
  db::Statement st = conn.prepare(
      "SELECT COUNT(DISTINCT ci.scryfall_id), COALESCE(SUM(ci.quantity), 0), COALESCE(SUM(ci.quantity * " + unit +
      "), 0), COALESCE(SUM(ci.quantity * COALESCE(ci.purchase_price, 0)), 0)" + priced_rows(conn));
  st.step();  // an aggregate always answers one row
  CollectionSummary s;
  s.unique_cards = cards::read_integer(st, 0);
  s.total_cards = cards::read_integer(st, 1);
  s.estimated_value_usd = cards::read_real(st, 2);
  s.total_spent_usd = cards::read_real(st, 3);
  return s;
}

CollectionPnl collection_pnl(db::Connection& conn) {
  const std::string unit = unit_value_sql(pricing::read_currency(conn));
  // Each CASE has no ELSE, so excluded rows yield NULL and SUM skips them. Cost and value cover
  // the same rows, those with a purchase price, and the last column counts the copies left out.
  db::Statement st = conn.prepare(
      "SELECT COALESCE(SUM(CASE WHEN ci.purchase_price IS NOT NULL THEN ci.quantity * ci.purchase_price END), 0), "
      "COALESCE(SUM(CASE WHEN ci.purchase_price IS NOT NULL THEN ci.quantity * " + unit + " END), 0), "
      "COALESCE(SUM(CASE WHEN ci.purchase_price IS NOT NULL THEN ci.quantity END), 0), "
      "COALESCE(SUM(CASE WHEN ci.purchase_price IS NULL THEN ci.quantity END), 0)" + priced_rows(conn));
  st.step();
  return pnl_from_totals(cards::read_real(st, 0), cards::read_real(st, 1), cards::read_integer(st, 2),
                         cards::read_integer(st, 3));
}

std::vector<MissingCard> missing_cards(db::Connection& conn) {
  const std::string game = games::active_game_literal(conn);
  // needed sums quantities over all decks of the game per oracle id, so any printing fills the
  // need. The LEFT JOIN with COALESCE keeps cards owned in no printing, with 0.
  db::Statement st = conn.prepare(
      "WITH needed AS ( SELECT p.oracle_id AS oid, MAX(p.name) AS name, SUM(dc.quantity) AS need "
      "FROM deck_cards dc JOIN card_printings p ON p.scryfall_id = dc.scryfall_id "
      "WHERE dc.category IN ('mainboard','commander') AND p.game = " + game + " GROUP BY p.oracle_id ), "
      "owned AS ( SELECT p.oracle_id AS oid, SUM(ci.quantity) AS have FROM collection_items ci "
      "JOIN card_printings p ON p.scryfall_id = ci.scryfall_id WHERE p.game = " + game + " GROUP BY p.oracle_id ) "
      "SELECT needed.name, needed.need, COALESCE(owned.have, 0) FROM needed LEFT JOIN owned ON owned.oid = needed.oid "
      "WHERE needed.need > COALESCE(owned.have, 0) "
      "ORDER BY (needed.need - COALESCE(owned.have,0)) DESC, needed.name");
  std::vector<MissingCard> out;
  while (st.step()) {
    MissingCard m;
    m.name = cards::read_required_text(st, 0);
    m.needed = cards::read_integer(st, 1);
    m.owned = cards::read_integer(st, 2);
    m.missing = m.needed - m.owned;
    out.push_back(std::move(m));
  }
  return out;
}

std::map<std::string, int64_t> owned_oracle_quantities(db::Connection& conn) {
  // Unlike the queries above, no game filter applies here.
  db::Statement st = conn.prepare(
      "SELECT p.oracle_id, SUM(ci.quantity) FROM collection_items ci "
      "JOIN card_printings p ON p.scryfall_id = ci.scryfall_id GROUP BY p.oracle_id");
  std::map<std::string, int64_t> owned;
  while (st.step()) owned[cards::read_required_text(st, 0)] = cards::read_integer(st, 1);
  return owned;
}

}  // namespace cv::collection
