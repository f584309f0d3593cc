#include "services/analytics/dashboard.h"

#include "db/table_writes.h"
#include "services/analytics/dashboard_totals.h"
#include "services/analytics/owned_rows.h"
#include "services/cards/card_record.h"
#include "services/decks/deck_store.h"
#include "services/games/games.h"
#include "services/pricing/price_fallback.h"
#include "state/app_state.h"

namespace cv::analytics {

namespace {

int64_t count(db::Connection& conn, const std::string& sql) {
  db::Statement st = conn.prepare(sql);
  st.step();  // an aggregate always answers one row
  return cards::read_integer(st, 0);
}

}  // namespace

DashboardSummary dashboard_summary(AppState& state) {
  // The dashboard is opened again and again between writes: the last answer
  // stands while none of the tables it reads was written. After a write, the
  // catalogue side of the figures is usually still in memory (see
  // dashboard_totals.h).
  static db::TablesAnswer<DashboardSummary> last{"collection_items", "wishlist_items", "decks",     "card_printings",
                                                 "prices",           "oracle_price_fallback", "app_settings"};
  std::optional<db::TablesStamp> stamp;
  DashboardSummary s;
  {
    auto conn = state.db.lock();
    stamp = last.stamp(*conn);
    if (auto kept = last.find(stamp)) return std::move(*kept);
    const std::string game = games::read_active_game(*conn);
    const DashboardTotals t = dashboard_totals(*conn, pricing::read_currency(*conn));
    s.cards_owned = t.copies_owned;
    s.unique_cards_owned = t.printings_owned;
    s.collection_value_usd = round_cents(t.owned_value);
    s.deck_count = count(*conn, "SELECT COUNT(*) FROM decks WHERE game = " + games::active_game_literal(*conn));
    s.wishlist_count = t.copies_wanted;
    s.wishlist_value_usd = round_cents(t.wanted_value);
    s.card_db_count = t.catalogue_printings;
    s.last_sync_at = games::read_last_sync_at(*conn, game);
  }
  // The deck list takes the lock again: the same read the deck list page makes.
  auto conn = state.db.lock();
  s.recent_decks = decks::list_decks(*conn, kRecentDecks);
  // Not when a write came between the two reads: the answer may mix both states.
  if (last.stamp(*conn) == stamp) last.keep(stamp, s);
  return s;
}

}  // namespace cv::analytics
