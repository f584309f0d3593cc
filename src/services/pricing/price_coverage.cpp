/*
 * Reports, for each game, how much of its catalogue has a price. One grouped query lists the games
 * and their printing counts. Then each game gets its own statements: priced printings, unpriced
 * printings a sibling printing could cover, the newest capture time, and the sets with the most
 * unpriced printings. kUnpriced is a shared SQL fragment that names `cp`, so every query that
 * appends it must read card_printings as `cp`.
 */
#include "services/pricing/price_coverage.h"

#include "services/cards/card_record.h"

namespace cv::pricing {

namespace {

// A printing is unpriced when no prices row gives it a dollar or euro price, so a ticket price
// alone leaves it unpriced.
constexpr const char* kUnpriced =
    "NOT EXISTS (SELECT 1 FROM prices pr WHERE pr.scryfall_id = cp.scryfall_id "
    "AND (pr.usd IS NOT NULL OR pr.eur IS NOT NULL))";

// Binds the game to ?1 and reads column 0 of the single row an aggregate returns.
int64_t count_for(db::Connection& conn, const std::string& sql, const std::string& game) {
  db::Statement st = conn.prepare(sql);
  st.bind(1, game);
  st.step();  // an aggregate always answers one row
  return cards::read_integer(st, 0);
}

// Errors are swallowed so the rest of the coverage is still returned; the date then comes back
// empty.
std::optional<std::string> latest_capture(db::Connection& conn, const std::string& game) noexcept {
  try {
    db::Statement st = conn.prepare(
        "SELECT MAX(pr.captured_at) FROM prices pr JOIN card_printings cp ON cp.scryfall_id = pr.scryfall_id "
        "WHERE cp.game = ?1");
    st.bind(1, game);
    if (st.step()) return cards::read_optional_text(st, 0);
  } catch (...) {
    // Coverage without a date is still worth showing.
  }
  return std::nullopt;
}

}  // namespace

std::vector<PriceCoverage> price_coverage(db::Connection& conn) {
  std::vector<PriceCoverage> out;
  {
    // The largest catalogue comes first: a game with 300 printings is listed before one with 40.
    db::Statement games = conn.prepare("SELECT game, COUNT(*) FROM card_printings GROUP BY game ORDER BY COUNT(*) DESC");
    while (games.step()) {
      PriceCoverage c;
      c.game = cards::read_required_text(games, 0);
      c.printings = cards::read_integer(games, 1);
      out.push_back(std::move(c));
    }
  }
  for (PriceCoverage& c : out) {
    c.priced = count_for(conn,
                         "SELECT COUNT(*) FROM card_printings cp JOIN prices pr ON pr.scryfall_id = cp.scryfall_id "
                         "WHERE cp.game = ?1 AND (pr.usd IS NOT NULL OR pr.eur IS NOT NULL)",
                         c.game);
    // Counts unpriced printings where another printing with the same oracle_id has a price. For a
    // card with three printings and only one priced, the other two count here. A NULL oracle_id
    // never equals anything in SQL, so such printings are never counted here.
    c.recoverable_by_fallback = count_for(
        conn,
        std::string("SELECT COUNT(*) FROM card_printings cp WHERE cp.game = ?1 AND ") + kUnpriced +
            " AND EXISTS (SELECT 1 FROM card_printings o JOIN prices op ON op.scryfall_id = o.scryfall_id "
            "WHERE o.oracle_id = cp.oracle_id AND (op.usd IS NOT NULL OR op.eur IS NOT NULL))",
        c.game);
    c.captured_at = latest_capture(conn, c.game);

    // LIMIT comes from the numeric constant kWorstSets; the game itself is bound, not spliced into
    // the text. A NULL set code or name is read back as an empty string.
    db::Statement worst = conn.prepare(std::string("SELECT cp.set_code, cp.set_name, COUNT(*) AS unpriced "
                                                   "FROM card_printings cp WHERE cp.game = ?1 AND ") +
                                       kUnpriced + " GROUP BY cp.set_code ORDER BY unpriced DESC LIMIT " +
                                       std::to_string(kWorstSets));
    worst.bind(1, c.game);
    while (worst.step())
      c.worst_sets.push_back({cards::read_optional_text(worst, 0).value_or(""),
                              cards::read_optional_text(worst, 1).value_or(""), cards::read_integer(worst, 2)});
  }
  return out;
}

}  // namespace cv::pricing
