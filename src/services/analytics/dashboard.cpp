#include "services/analytics/dashboard.h"

#include "db/data_stamp.h"
#include "services/analytics/owned_rows.h"
#include "services/cards/card_record.h"
#include "services/collection/collection_value.h"
#include "services/games/games.h"
#include "services/pricing/price_fallback.h"
#include "state/app_state.h"

namespace cv::analytics {

namespace {

constexpr const char* kDeckColumns = "id, name, format, description, color_identity, game, created_at, updated_at, cover_image";

RecentDeck deck_from_row(const db::Statement& row) {
  RecentDeck d;
  d.id = cards::read_integer(row, 0);
  d.name = cards::read_required_text(row, 1);
  d.format = cards::read_required_text(row, 2);
  d.description = cards::read_optional_text(row, 3);
  d.color_identity = cards::read_optional_text(row, 4);
  d.game = cards::read_required_text(row, 5);
  d.created_at = cards::read_required_text(row, 6);
  d.updated_at = cards::read_required_text(row, 7);
  d.cover_image = cards::read_optional_text(row, 8);
  return d;
}

int64_t count(db::Connection& conn, const std::string& sql) {
  db::Statement st = conn.prepare(sql);
  st.step();  // an aggregate always answers one row
  return cards::read_integer(st, 0);
}

}  // namespace

DashboardSummary dashboard_summary(AppState& state) {
  // The collection pass looks up every owned printing's prices (about 200 ms
  // for 20,000 rows), and the dashboard is opened again and again between
  // writes: the last answer stands while nothing was written.
  static db::StampedAnswer<DashboardSummary> last;
  std::optional<db::DataStamp> stamp;
  DashboardSummary s;
  {
    auto conn = state.db.lock();
    stamp = db::data_stamp(*conn);
    if (auto kept = last.find(stamp)) return std::move(*kept);
    const std::string currency = pricing::read_currency(*conn);
    const std::string game = games::active_game_literal(*conn);

    db::Statement owned = conn->prepare(
        "SELECT COALESCE(SUM(ci.quantity), 0), COUNT(DISTINCT ci.scryfall_id), COALESCE(SUM(ci.quantity * " +
        collection::unit_value_sql(currency, "pp") + "), 0)" + owned_rows(game));
    owned.step();
    s.cards_owned = cards::read_integer(owned, 0);
    s.unique_cards_owned = cards::read_integer(owned, 1);
    s.collection_value_usd = round_cents(cards::read_real(owned, 2));

    s.deck_count = count(*conn, "SELECT COUNT(*) FROM decks WHERE game = " + game);

    // The wish price as `wishlist::wish_price_sql` reads it from the view, but
    // with one look-up per table instead of one per column.
    const pricing::PriceColumns pc = pricing::price_columns(currency, "pp");
    db::Statement wanted = conn->prepare(
        "SELECT COALESCE(SUM(wi.quantity), 0), COALESCE(SUM(wi.quantity * COALESCE(CASE WHEN wi.foil = 1 THEN "
        "COALESCE(" + std::string(pc.foil) + ", " + std::string(pc.plain) + ") ELSE " + std::string(pc.plain) +
        " END, 0)), 0) FROM wishlist_items wi" + owned_printings("wi") + " WHERE +p.game = " + game);
    wanted.step();
    s.wishlist_count = cards::read_integer(wanted, 0);
    s.wishlist_value_usd = round_cents(cards::read_real(wanted, 1));

    s.card_db_count = count(*conn, "SELECT COUNT(*) FROM card_printings WHERE game = " + game);
    s.last_sync_at = games::read_last_sync_at(*conn, games::read_active_game(*conn));
  }
  // The deck list takes the lock again: the same read the deck list page makes.
  auto conn = state.db.lock();
  db::Statement decks = conn->prepare(std::string("SELECT ") + kDeckColumns + " FROM decks WHERE game = ?1 "
                                      "ORDER BY updated_at DESC LIMIT " + std::to_string(kRecentDecks));
  decks.bind(1, games::read_active_game(*conn));
  while (decks.step()) s.recent_decks.push_back(deck_from_row(decks));
  // Not when a write came between the two reads: the answer may mix both states.
  if (db::data_stamp(*conn) == stamp) last.keep(stamp, s);
  return s;
}

}  // namespace cv::analytics
