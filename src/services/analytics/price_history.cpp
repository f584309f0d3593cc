#include "services/analytics/price_history.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "db/data_stamp.h"
#include "services/analytics/owned_rows.h"
#include "services/cards/card_record.h"
#include "services/collection/collection_value.h"
#include "services/games/games.h"
#include "services/pricing/price_fallback.h"

namespace cv::analytics {

namespace {

// The latest capture time of the game's printings before `before` (or at
// all). A failed read counts as none: movers then show nothing.
std::optional<std::string> latest_capture(db::Connection& conn, const std::string& game,
                                          const std::optional<std::string>& before) noexcept {
  try {
    // CROSS JOIN keeps the history outermost: SQLite walks the capture-time
    // index from the newest end and stops at the first row of the game,
    // rather than gathering the history of every printing of the game.
    db::Statement st = conn.prepare(
        "SELECT ph.captured_at FROM price_history ph CROSS JOIN card_printings p ON p.scryfall_id = ph.scryfall_id "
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

namespace {

std::vector<TopMover> read_top_movers(db::Connection& conn, std::optional<uint32_t> limit) {
  const std::string game = games::active_game_literal(conn);
  // Both capture times come from the active game's own history: the latest
  // capture of the whole table may have priced only another game.
  const std::optional<std::string> latest = latest_capture(conn, game, std::nullopt);
  if (!latest) return {};
  const std::optional<std::string> previous = latest_capture(conn, game, latest);
  if (!previous) return {};

  // Each capture's rows are read once through the capture-time index and
  // joined to the owned printings, rather than looked up per printing among
  // all of its history. A printing with two rows at one capture counts one.
  const std::string column(pricing::history_price_column(pricing::read_currency(conn)));
  db::Statement st = conn.prepare(
      "SELECT p.name, o.scryfall_id, o.owned, pc.v, lc.v FROM "
      "(SELECT scryfall_id, SUM(quantity) AS owned FROM collection_items GROUP BY scryfall_id) o "
      "JOIN card_printings p ON p.scryfall_id = o.scryfall_id "
      "JOIN (SELECT scryfall_id, " + column + " AS v FROM price_history WHERE captured_at = ?1 GROUP BY scryfall_id) "
      "pc ON pc.scryfall_id = o.scryfall_id "
      "JOIN (SELECT scryfall_id, " + column + " AS v FROM price_history WHERE captured_at = ?2 GROUP BY scryfall_id) "
      "lc ON lc.scryfall_id = o.scryfall_id "
      "WHERE +p.game = " + game + " ORDER BY o.scryfall_id");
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

}  // namespace

// Two captures' history rows of every owned printing; the last answer stands
// while nothing was written.
std::vector<TopMover> top_movers(db::Connection& conn, std::optional<uint32_t> limit) {
  static db::StampedAnswer<std::vector<TopMover>, std::optional<uint32_t>> last;
  return last.get(conn, limit, [&] { return read_top_movers(conn, limit); });
}

std::vector<PortfolioPoint> portfolio_value_history(db::Connection& conn) {
  // A year of daily captures is millions of rows. Joining them to the
  // collection in SQL probes an index by a text key per row (over a minute on
  // a large collection); instead each owned printing's copies are folded into
  // two weights, plain and foil, and the history is read once in table order.
  struct Weights {
    double plain = 0;
    double foil = 0;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Weights, TextHash, std::equal_to<>> owned;
  {
    db::Statement st = conn.prepare(
        "SELECT ci.scryfall_id, ci.foil = 1, SUM(ci.quantity * " + collection::condition_multiplier() +
        ") FROM collection_items ci JOIN card_printings p ON p.scryfall_id = ci.scryfall_id WHERE +p.game = " +
        games::active_game_literal(conn) + " GROUP BY 1, 2");
    while (st.step()) {
      Weights& w = owned[st.get_text(0)];
      (st.get_int(1) != 0 ? w.foil : w.plain) += st.get_double(2);
    }
  }
  const auto pc = pricing::price_columns(pricing::read_currency(conn), "ph");
  db::Statement st = conn.prepare("SELECT ph.scryfall_id, ph.captured_at, " + std::string(pc.plain) + ", " +
                                  std::string(pc.foil) + " FROM price_history ph NOT INDEXED");
  // Captures are written a day at a time, so the day rarely changes between rows.
  std::unordered_map<std::string, double, TextHash, std::equal_to<>> totals;
  auto day = totals.end();
  while (st.step()) {
    const auto it = owned.find(st.get_text_view(0));
    if (it == owned.end()) continue;
    const std::string_view at = st.get_text_view(1);
    if (day == totals.end() || day->first != at) {
      day = totals.find(at);
      if (day == totals.end()) day = totals.emplace(std::string(at), 0.0).first;
    }
    const double plain = st.is_null(2) ? 0.0 : st.get_double(2);
    const double foil = st.is_null(3) ? plain : st.get_double(3);
    day->second += it->second.plain * plain + it->second.foil * foil;
  }
  std::vector<PortfolioPoint> out;
  out.reserve(totals.size());
  for (const auto& [at, value] : totals) out.push_back({at, round_cents(value)});
  std::sort(out.begin(), out.end(), [](const PortfolioPoint& a, const PortfolioPoint& b) { return a.captured_at < b.captured_at; });
  return out;
}

}  // namespace cv::analytics
