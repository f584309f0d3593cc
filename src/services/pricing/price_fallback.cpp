/*
 * Keeps oracle_price_fallback, each card's lowest prices across its priced printings, in step with
 * `prices`. It also chooses which fixed column expressions a query reads for a currency and table
 * alias. Rebuild empties the table and refills it; update removes stale rows and upserts changed
 * ones. Both fill from kLowestPrices, so they leave the same contents.
 */
#include "services/pricing/price_fallback.h"

#include <stdexcept>
#include <string>

#include "db/table_writes.h"

namespace cv::pricing {
namespace {

// Each card's lowest prices over its priced printings: the table's rows.
constexpr const char* kLowestPrices =
    "SELECT o.oracle_id, MIN(p.usd), MIN(p.usd_foil), MIN(p.eur) "
    "FROM card_printings o JOIN prices p ON p.scryfall_id = o.scryfall_id "
    "WHERE p.usd IS NOT NULL OR p.eur IS NOT NULL "
    "GROUP BY o.oracle_id";

// The caller passes a COUNT query, so a single step always yields the row.
int64_t count_rows(db::Connection& conn, std::string_view sql) {
  db::Statement st = conn.prepare(sql);
  st.step();  // COUNT(*) always answers one row
  return st.get_int(0);
}

}  // namespace

// Only the three accepted texts pass through. A stored value of another type, such as an integer,
// gets the default.
std::string read_currency(db::Connection& conn) noexcept {
  try {
    db::Statement st = conn.prepare("SELECT value FROM app_settings WHERE key = 'currency'");
    if (st.step() && st.column_type(0) == SQLITE_TEXT) {
      std::string_view value = st.get_text_view(0);
      if (value == "usd" || value == "eur" || value == "tix") return std::string(value);
    }
  } catch (...) {
    // An unreadable setting prices in dollars, like a missing one.
  }
  return std::string(kDefaultCurrency);
}

// The returned views point at string literals, so they stay valid after the call. For ("eur",
// "pp") the plain price falls back to the card's lowest euro price, but the foil price does not:
// the fallback table is filled with no euro foil column.
PriceColumns price_columns(std::string_view currency, std::string_view alias) {
  if (alias == "pr") {
    if (currency == "eur") return {"pr.eur", "pr.eur_foil"};
    if (currency == "tix") return {"pr.tix", "pr.tix"};  // no foil ticket price exists
    return {"pr.usd", "pr.usd_foil"};
  }
  if (alias == "ph") {
    if (currency == "eur") return {"ph.eur", "ph.eur"};  // history keeps no euro foil price
    if (currency == "tix") return {"ph.tix", "ph.tix"};
    return {"ph.usd", "ph.usd_foil"};
  }
  if (alias == "pp") {
    // Each as `effective_prices` defines it: own price, else the card's lowest.
    if (currency == "eur") return {"COALESCE(pp.eur, pf.eur)", "pp.eur_foil"};
    if (currency == "tix") return {"pp.tix", "pp.tix"};
    return {"COALESCE(pp.usd, pf.usd)", "COALESCE(pp.usd_foil, pf.usd_foil)"};
  }
  throw std::invalid_argument("price columns are read through pr, ph or pp, not " + std::string(alias));
}

std::string_view history_price_column(std::string_view currency) {
  if (currency == "eur") return "eur";
  if (currency == "tix") return "tix";
  return "usd";
}

// The count is read back after the insert rather than taken from the insert itself.
int64_t rebuild_oracle_price_fallback(db::Connection& conn) {
  db::delete_all_rows(conn, "oracle_price_fallback");
  conn.exec(std::string("INSERT INTO oracle_price_fallback (oracle_id, usd, usd_foil, eur) ") + kLowestPrices);
  return count_oracle_price_fallback(conn);
}

// The delete runs first and drops cards that no longer have any dollar- or euro-priced printing.
// The upsert that follows only adds or changes rows. MIN skips NULLs, so a card priced only in
// dollars gets a NULL euro price.
void update_oracle_price_fallback(db::Connection& conn) {
  conn.exec(
      "DELETE FROM oracle_price_fallback WHERE oracle_id NOT IN ("
      "  SELECT o.oracle_id FROM card_printings o JOIN prices p ON p.scryfall_id = o.scryfall_id "
      "  WHERE p.usd IS NOT NULL OR p.eur IS NOT NULL)");
  // IS NOT treats two NULLs as equal. A row holding (1.5, NULL, 2.0) that would be rewritten with
  // the same three values is therefore left untouched.
  conn.exec(std::string("INSERT INTO oracle_price_fallback (oracle_id, usd, usd_foil, eur) ") + kLowestPrices +
            " ON CONFLICT(oracle_id) DO UPDATE SET usd = excluded.usd, usd_foil = excluded.usd_foil, "
            "eur = excluded.eur WHERE (usd, usd_foil, eur) IS NOT (excluded.usd, excluded.usd_foil, excluded.eur)");
}

int64_t count_oracle_price_fallback(db::Connection& conn) {
  return count_rows(conn, "SELECT COUNT(*) FROM oracle_price_fallback");
}

int64_t count_price_history(db::Connection& conn) { return count_rows(conn, "SELECT COUNT(*) FROM price_history"); }

}  // namespace cv::pricing
