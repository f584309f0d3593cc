#include "services/analytics/dashboard_totals.h"

#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "db/table_writes.h"
#include "services/analytics/owned_rows.h"
#include "services/cards/card_record.h"
#include "services/collection/collection_value.h"
#include "services/games/games.h"
#include "services/pricing/price_fallback.h"

namespace cv::analytics {

namespace {

using Stamp = db::TablesStamp;

// Every table the look-ups below read.
constexpr std::string_view kCatalogueTables[] = {"card_printings", "prices", "oracle_price_fallback"};

std::optional<Stamp> catalogue_stamp(db::Connection& conn) { return db::tables_stamp(conn, kCatalogueTables); }

// One printing's raw price columns; the currency chooses among them per call.
struct Printing {
  bool found = false;
  bool odd = false;  // a price SQLite would not read as a number
  std::string game;
  std::optional<double> usd, usd_foil, eur, eur_foil, tix;  // its own
  std::optional<double> card_usd, card_usd_foil, card_eur;  // its card's lowest (the fallback)
  uint64_t counted_in = 0;                                  // the call that counted it as owned
  uint64_t used_in = 0;                                     // the last call that read it
};

struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct CatalogueSide {
  std::mutex mutex;
  std::optional<Stamp> stamp;
  std::unordered_map<std::string, Printing, TransparentHash, std::equal_to<>> printings;
  std::map<std::string, int64_t, std::less<>> game_printings;
  uint64_t calls = 0;

  void clear() {
    stamp.reset();
    printings.clear();
    game_printings.clear();
  }
};

// What `kPricesWithFallback` joins, for one printing by id, and for every
// owned one at once when nothing is in memory (one pass instead of a
// statement per printing).
constexpr std::string_view kPrintingColumns =
    "p.game, pp.usd, pp.usd_foil, pp.eur, pp.eur_foil, pp.tix, pf.usd, pf.usd_foil, pf.eur";

std::string lookup_sql() {
  return "SELECT " + std::string(kPrintingColumns) + " FROM card_printings p" +
         std::string(pricing::kPricesWithFallback) + " WHERE p.scryfall_id = ?1";
}

std::string owned_printings_sql() {
  return "SELECT p.scryfall_id, " + std::string(kPrintingColumns) + " FROM collection_items ci" +
         owned_printings("ci");
}

// A REAL column keeps numbers as numbers: anything else is text or a blob,
// which SQL arithmetic reads its own way.
bool read_price(const db::Statement& row, int col, std::optional<double>& out) {
  switch (row.column_type(col)) {
    case SQLITE_NULL: out.reset(); return true;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: out = row.get_double(col); return true;
    default: return false;
  }
}

// The columns above from `first` on.
Printing printing_from_row(const db::Statement& row, int first) {
  Printing p;
  p.found = true;
  if (row.column_type(first) == SQLITE_TEXT)
    p.game = std::string(row.get_text_view(first));
  else
    p.odd = true;
  std::optional<double>* const columns[] = {&p.usd, &p.usd_foil, &p.eur, &p.eur_foil,
                                            &p.tix, &p.card_usd, &p.card_usd_foil, &p.card_eur};
  for (int i = 0; i < 8; ++i)
    if (!read_price(row, first + 1 + i, *columns[i])) p.odd = true;
  return p;
}

Printing look_up(db::Statement& lookup, std::string_view id) {
  lookup.reset();
  lookup.bind(1, id);
  return lookup.step() ? printing_from_row(lookup, 0) : Printing{};
}

// As `pricing::price_columns(currency, "pp")`: own price, else the card's lowest.
struct Unit {
  std::optional<double> plain, foil;
};
Unit unit_prices(const Printing& p, std::string_view currency) {
  if (currency == "eur") return {p.eur ? p.eur : p.card_eur, p.eur_foil};
  if (currency == "tix") return {p.tix, p.tix};
  return {p.usd ? p.usd : p.card_usd, p.usd_foil ? p.usd_foil : p.card_usd_foil};
}

// As `collection::condition_multiplier()`.
double condition_factor(const db::Statement& row, int col) {
  if (row.column_type(col) != SQLITE_TEXT) return 1.0;
  const std::string_view c = row.get_text_view(col);
  if (c == "LP") return 0.85;
  if (c == "MP") return 0.7;
  if (c == "HP") return 0.55;
  if (c == "DMG") return 0.35;
  return 1.0;
}

// `foil = 1` on an INTEGER column.
bool is_foil(const db::Statement& row, int col) {
  if (row.column_type(col) == SQLITE_INTEGER) return row.get_int(col) == 1;
  if (row.column_type(col) == SQLITE_FLOAT) return row.get_double(col) == 1.0;
  return false;
}

// nullopt when a row or price must be left to SQL.
std::optional<DashboardTotals> totals_from_rows(db::Connection& conn, CatalogueSide& side, const std::string& game,
                                                const std::string& currency) {
  const uint64_t call = ++side.calls;
  if (side.printings.empty()) {
    db::Statement all = conn.prepare(owned_printings_sql());
    while (all.step())
      if (all.column_type(0) == SQLITE_TEXT && !side.printings.contains(all.get_text_view(0)))
        side.printings.emplace(std::string(all.get_text_view(0)), printing_from_row(all, 1));
  }
  db::Statement lookup = conn.prepare(lookup_sql());
  size_t used = 0;
  const auto printing = [&](std::string_view id) -> Printing& {
    auto it = side.printings.find(id);
    if (it == side.printings.end()) it = side.printings.emplace(std::string(id), look_up(lookup, id)).first;
    if (it->second.used_in != call) {
      it->second.used_in = call;
      ++used;
    }
    return it->second;
  };
  DashboardTotals t;
  // Each sum adds the same terms in the same order (the table's) as SUM()
  // over the joined rows, so the figures are equal to the last bit.
  db::Statement owned = conn.prepare("SELECT scryfall_id, quantity, foil, condition FROM collection_items");
  while (owned.step()) {
    if (owned.column_type(0) != SQLITE_TEXT) continue;  // joins no printing
    Printing& p = printing(owned.get_text_view(0));
    if (!p.found || p.game != game) continue;
    if (p.odd || owned.column_type(1) != SQLITE_INTEGER) return std::nullopt;
    const int64_t quantity = owned.get_int(1);
    if (__builtin_add_overflow(t.copies_owned, quantity, &t.copies_owned)) return std::nullopt;
    if (p.counted_in != call) {
      p.counted_in = call;
      ++t.printings_owned;
    }
    const Unit unit = unit_prices(p, currency);
    const std::optional<double> price = is_foil(owned, 2) && unit.foil ? unit.foil : unit.plain;
    t.owned_value += price ? static_cast<double>(quantity) * *price * condition_factor(owned, 3) : 0.0;
  }

  db::Statement wanted = conn.prepare("SELECT scryfall_id, quantity, foil FROM wishlist_items");
  while (wanted.step()) {
    if (wanted.column_type(0) != SQLITE_TEXT) continue;
    const Printing& p = printing(wanted.get_text_view(0));
    if (!p.found || p.game != game) continue;
    if (p.odd || wanted.column_type(1) != SQLITE_INTEGER) return std::nullopt;
    const int64_t quantity = wanted.get_int(1);
    if (__builtin_add_overflow(t.copies_wanted, quantity, &t.copies_wanted)) return std::nullopt;
    const Unit unit = unit_prices(p, currency);
    const std::optional<double> price = is_foil(wanted, 2) && unit.foil ? unit.foil : unit.plain;
    if (price) t.wanted_value += static_cast<double>(quantity) * *price;
  }

  auto count = side.game_printings.find(game);
  if (count == side.game_printings.end()) {
    db::Statement st = conn.prepare("SELECT COUNT(*) FROM card_printings WHERE game = ?1");
    st.bind(1, game);
    st.step();
    count = side.game_printings.emplace(game, st.get_int(0)).first;
  }
  t.catalogue_printings = count->second;
  // Printings no longer owned nor wanted are dropped once they outnumber
  // the rest, so that a collection emptied does not keep them all.
  if (side.printings.size() > 2 * used + 1024)
    std::erase_if(side.printings, [&](const auto& entry) { return entry.second.used_in != call; });
  return t;
}

// The same figures in one SQL pass each, for what the rows above leave to SQL.
DashboardTotals totals_by_sql(db::Connection& conn, const std::string& currency) {
  const std::string game = games::active_game_literal(conn);
  DashboardTotals t;
  db::Statement owned = conn.prepare(
      "SELECT COALESCE(SUM(ci.quantity), 0), COUNT(DISTINCT ci.scryfall_id), COALESCE(SUM(ci.quantity * " +
      collection::unit_value_sql(currency, "pp") + "), 0)" + owned_rows(game));
  owned.step();
  t.copies_owned = cards::read_integer(owned, 0);
  t.printings_owned = cards::read_integer(owned, 1);
  t.owned_value = cards::read_real(owned, 2);

  // The wish price as `wishlist::wish_price_sql` reads it from the view, but
  // with one look-up per table instead of one per column.
  const pricing::PriceColumns pc = pricing::price_columns(currency, "pp");
  db::Statement wanted = conn.prepare(
      "SELECT COALESCE(SUM(wi.quantity), 0), COALESCE(SUM(wi.quantity * COALESCE(CASE WHEN wi.foil = 1 THEN "
      "COALESCE(" + std::string(pc.foil) + ", " + std::string(pc.plain) + ") ELSE " + std::string(pc.plain) +
      " END, 0)), 0) FROM wishlist_items wi" + owned_printings("wi") + " WHERE +p.game = " + game);
  wanted.step();
  t.copies_wanted = cards::read_integer(wanted, 0);
  t.wanted_value = cards::read_real(wanted, 1);

  db::Statement count = conn.prepare("SELECT COUNT(*) FROM card_printings WHERE game = " + game);
  count.step();
  t.catalogue_printings = cards::read_integer(count, 0);
  return t;
}

}  // namespace

DashboardTotals dashboard_totals(db::Connection& conn, const std::string& currency) {
  static CatalogueSide side;
  const std::string game = games::read_active_game(conn);
  std::lock_guard lock(side.mutex);
  const auto before = catalogue_stamp(conn);
  if (!before) return totals_by_sql(conn, currency);
  if (side.stamp != before) {
    side.clear();
    side.stamp = before;
  }
  std::optional<DashboardTotals> t = totals_from_rows(conn, side, game, currency);
  // A catalogue write that landed meanwhile may be in some look-ups and not
  // in others.
  if (catalogue_stamp(conn) != before) {
    side.clear();
    return totals_by_sql(conn, currency);
  }
  return t ? *t : totals_by_sql(conn, currency);
}

}  // namespace cv::analytics
