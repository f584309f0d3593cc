#include "services/analytics/price_history.h"

#include <algorithm>
#include <cmath>

#include "services/analytics/money.h"
#include "services/cards/card_record.h"
#include "services/collection/collection_value.h"
#include "services/games/games.h"
#include "services/pricing/price_fallback.h"

namespace cv::analytics {

namespace {

// The latest capture time of the active game's printings before `before`
// (or at all). A failed read counts as none: movers then show nothing.
std::optional<std::string> latest_capture(db::Connection& conn, const std::string& game,
                                          const std::optional<std::string>& before) noexcept {
  try {
    // Walks the capture-time index from the newest end and stops at the
    // first row of the game, rather than reading every row of the game.
    db::Statement st = conn.prepare(
        "SELECT ph.captured_at FROM price_history ph JOIN card_printings p ON p.scryfall_id = ph.scryfall_id "
        "WHERE p.game = " + game + (before ? " AND ph.captured_at < ?1" : "") +
        " ORDER BY ph.captured_at DESC LIMIT 1");
    if (before) st.bind(1, *before);
    if (st.step() && st.column_type(0) == SQLITE_TEXT) return st.get_text(0);
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

std::vector<PricePoint> price_history_for(db::Connection& conn, std::string_view scryfall_id) {
  db::Statement st = conn.prepare(
      "SELECT captured_at, usd, usd_foil FROM price_history WHERE scryfall_id = ?1 ORDER BY captured_at ASC");
  st.bind(1, scryfall_id);
  std::vector<PricePoint> out;
  while (st.step())
    out.push_back({cards::read_required_text(st, 0), cards::read_optional_number(st, 1),
                   cards::read_optional_number(st, 2)});
  return out;
}

std::vector<TopMover> top_movers(db::Connection& conn, std::optional<uint32_t> limit) {
  const std::string game = games::active_game_literal(conn);
  // Both capture times come from the active game's own history: the latest
  // capture of the whole table may have priced only another game.
  const std::optional<std::string> latest = latest_capture(conn, game, std::nullopt);
  if (!latest) return {};
  const std::optional<std::string> previous = latest_capture(conn, game, latest);
  if (!previous) return {};

  const std::string column(pricing::history_price_column(pricing::read_currency(conn)));
  db::Statement st = conn.prepare(
      "SELECT p.name, ci.scryfall_id, SUM(ci.quantity), "
      "(SELECT " + column + " FROM price_history WHERE scryfall_id = ci.scryfall_id AND captured_at = ?1), "
      "(SELECT " + column + " FROM price_history WHERE scryfall_id = ci.scryfall_id AND captured_at = ?2) "
      "FROM collection_items ci JOIN card_printings p ON p.scryfall_id = ci.scryfall_id WHERE p.game = " + game +
      " GROUP BY ci.scryfall_id ORDER BY ci.scryfall_id");
  st.bind(1, *previous).bind(2, *latest);
  std::vector<TopMover> movers;
  while (st.step()) {
    const std::optional<double> before = cards::read_optional_number(st, 3);
    const std::optional<double> after = cards::read_optional_number(st, 4);
    if (!before || !after) continue;
    const double change = *after - *before;
    if (std::fabs(change) < 0.005) continue;
    TopMover m;
    m.name = cards::read_required_text(st, 0);
    m.scryfall_id = cards::read_required_text(st, 1);
    m.owned = cards::read_integer(st, 2);
    m.prev_usd = round_cents(*before);
    m.latest_usd = round_cents(*after);
    m.delta_usd = round_cents(change);
    m.delta_total = round_cents(static_cast<double>(m.owned) * change);
    movers.push_back(std::move(m));
  }
  std::stable_sort(movers.begin(), movers.end(), [](const TopMover& a, const TopMover& b) {
    return std::fabs(a.delta_total) > std::fabs(b.delta_total);
  });
  movers.resize(std::min<size_t>(movers.size(), limit.value_or(kDefaultMovers)));
  return movers;
}

std::vector<PortfolioPoint> portfolio_value_history(db::Connection& conn) {
  const std::string unit = collection::unit_value_sql(pricing::read_currency(conn), "ph");
  db::Statement st = conn.prepare(
      "SELECT ph.captured_at, COALESCE(SUM(ci.quantity * " + unit +
      "), 0) FROM collection_items ci JOIN card_printings p ON p.scryfall_id = ci.scryfall_id "
      "JOIN price_history ph ON ph.scryfall_id = ci.scryfall_id WHERE p.game = " +
      games::active_game_literal(conn) + " GROUP BY ph.captured_at ORDER BY ph.captured_at ASC");
  std::vector<PortfolioPoint> out;
  while (st.step()) out.push_back({cards::read_required_text(st, 0), round_cents(cards::read_real(st, 1))});
  return out;
}

}  // namespace cv::analytics
