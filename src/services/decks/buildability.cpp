/*
 * Measures how far a deck can be built from the collection. One SQL statement returns, for each
 * card (by oracle id) on the deck's mainboard and commander boards: copies needed, the cheapest
 * price among the deck's printings, copies owned across printings, owned copies of the exact
 * printings, copies in other decks' main boards, a wishlist flag and storage locations. The C++
 * loop derives the available, missing and other-printing counts from those figures. It sorts each
 * card into the missing, wrong-printing or contested lists and totals the deck. Rows arrive
 * ordered by name, and the stable sorts keep that order among ties.
 */
#include "services/decks/buildability.h"

#include <algorithm>
#include <cmath>

#include "base/saturating.h"
#include "services/cards/card_record.h"

namespace cv::decks {

namespace {

// Every aggregate is computed once per card of the deck; the collection and
// the other decks are read only for those cards: the other decks' rows are
// tested against the set of the cards' printings before any join (joining
// first took most of the statement's time), and the wishlist drives its own
// join (see `wanted`).
constexpr const char* kBuildabilitySql = R"(
WITH needed AS (
  SELECT p.oracle_id AS oracle_id, MAX(p.name) AS name, MIN(dc.scryfall_id) AS pick,
         SUM(dc.quantity) AS need, MIN(pr.usd) AS unit
  FROM deck_cards dc
  JOIN card_printings p ON p.scryfall_id = dc.scryfall_id
  LEFT JOIN effective_prices pr ON pr.scryfall_id = dc.scryfall_id
  WHERE dc.deck_id = ?1 AND dc.category IN ('mainboard', 'commander')
  GROUP BY p.oracle_id
),
owned AS (
  SELECT p.oracle_id AS oracle_id, SUM(ci.quantity) AS qty
  FROM card_printings p JOIN collection_items ci ON ci.scryfall_id = p.scryfall_id
  WHERE p.oracle_id IN (SELECT oracle_id FROM needed)
  GROUP BY p.oracle_id
),
owned_exact AS (
  SELECT p.oracle_id AS oracle_id,
         SUM(MIN(dn.need, COALESCE((SELECT SUM(ci.quantity) FROM collection_items ci
                                    WHERE ci.scryfall_id = dn.scryfall_id), 0))) AS qty
  FROM (SELECT scryfall_id, SUM(quantity) AS need FROM deck_cards
        WHERE deck_id = ?1 AND category IN ('mainboard', 'commander') GROUP BY scryfall_id) dn
  JOIN card_printings p ON p.scryfall_id = dn.scryfall_id
  GROUP BY p.oracle_id
),
elsewhere AS (
  SELECT p.oracle_id AS oracle_id, SUM(dc.quantity) AS qty, COUNT(DISTINCT dc.deck_id) AS decks,
         GROUP_CONCAT(DISTINCT d.name) AS names
  FROM deck_cards dc
  JOIN card_printings p ON p.scryfall_id = dc.scryfall_id
  JOIN decks d ON d.id = dc.deck_id
  WHERE dc.deck_id <> ?1 AND dc.category IN ('mainboard', 'commander')
    AND dc.scryfall_id IN (SELECT scryfall_id FROM card_printings WHERE oracle_id IN (SELECT oracle_id FROM needed))
  GROUP BY p.oracle_id
),
wanted AS (
  SELECT p.oracle_id AS oracle_id
  FROM wishlist_items wi CROSS JOIN card_printings p ON p.scryfall_id = wi.scryfall_id
  GROUP BY p.oracle_id
),
locs AS (
  SELECT p.oracle_id AS oracle_id, GROUP_CONCAT(DISTINCT ci.location) AS locations
  FROM card_printings p JOIN collection_items ci ON ci.scryfall_id = p.scryfall_id
  WHERE p.oracle_id IN (SELECT oracle_id FROM needed)
    AND ci.location IS NOT NULL AND TRIM(ci.location) <> ''
  GROUP BY p.oracle_id
)
SELECT n.name, n.oracle_id, n.pick, n.need, COALESCE(n.unit, 0), COALESCE(o.qty, 0), COALESCE(e.qty, 0),
       COALESCE(el.qty, 0), COALESCE(el.decks, 0), CASE WHEN w.oracle_id IS NULL THEN 0 ELSE 1 END,
       l.locations, el.names
FROM needed n
LEFT JOIN owned o ON o.oracle_id = n.oracle_id
LEFT JOIN owned_exact e ON e.oracle_id = n.oracle_id
LEFT JOIN elsewhere el ON el.oracle_id = n.oracle_id
LEFT JOIN wanted w ON w.oracle_id = n.oracle_id
LEFT JOIN locs l ON l.oracle_id = n.oracle_id
ORDER BY n.name
)";

// For example, round_to(1.234, 100) gives 1.23.
double round_to(double v, double scale) { return std::round(v * scale) / scale; }

// Gives one decimal place: 37 of 60 gives 61.666…, which becomes 61.7. A total of 0 gives 0.
double percent(int64_t part, int64_t total) {
  return total > 0 ? round_to(static_cast<double>(part) / static_cast<double>(total) * 100.0, 10.0) : 0.0;
}

}  // namespace

// In the statement, `pick` is the smallest printing id the deck uses for the card, and `unit` is
// the lowest known price among those printings, 0 when none is priced. `owned_exact` caps each
// printing at its need. For instance, a deck with 2 of A and 1 of B, against 3 owned of A and 0 of
// B, gives 2 + 0 = 2. SQLite keeps the left table of a CROSS JOIN as the outer loop, so the
// wishlist drives that join. Blank locations are skipped.
DeckBuildability deck_buildability(db::Connection& conn, int64_t deck_id) {
  auto stmt = conn.prepare(kBuildabilitySql);
  stmt.bind(1, deck_id);
  DeckBuildability out;
  double missing_cost = 0;
  while (stmt.step()) {
    BuildabilityRow r;
    // Column indexes must follow the order of the SELECT list.
    r.name = cards::read_required_text(stmt, 0);
    r.oracle_id = cards::read_required_text(stmt, 1);
    r.scryfall_id = cards::read_required_text(stmt, 2);
    r.needed = cards::read_integer(stmt, 3);
    const double unit = cards::read_real(stmt, 4);
    r.owned = cards::read_integer(stmt, 5);
    r.owned_exact = cards::read_integer(stmt, 6);
    r.committed_elsewhere = cards::read_integer(stmt, 7);
    r.other_decks = cards::read_integer(stmt, 8);
    r.in_wishlist = cards::read_integer(stmt, 9) != 0;
    r.locations = cards::read_optional_text(stmt, 10);
    r.other_deck_names = cards::read_optional_text(stmt, 11);
    // For example, 5 owned with 2 of the exact printings gives 3 of other printings. The clamp
    // keeps the result from going below 0.
    r.owned_other_printing = std::max<int64_t>(saturating_sub(r.owned, r.owned_exact), 0);
    // Owning 4 with 3 used by other decks leaves 1 available.
    r.available = std::max<int64_t>(saturating_sub(r.owned, r.committed_elsewhere), 0);
    // Missing is measured against all copies owned, not against the available ones. A card fully
    // used elsewhere is therefore contested, not missing.
    r.missing = std::max<int64_t>(saturating_sub(r.needed, r.owned), 0);
    r.unit_usd = round_to(unit, 100.0);
    r.cost = round_to(static_cast<double>(r.missing) * unit, 100.0);

    out.total_cards = saturating_add(out.total_cards, r.needed);
    // Capping at the need stops surplus copies of one card from lifting the percentages for the
    // rest.
    out.owned_cards = saturating_add(out.owned_cards, std::min(r.owned, r.needed));
    out.available_cards = saturating_add(out.available_cards, std::min(r.available, r.needed));
    if (r.missing > 0) {
      missing_cost += r.cost;
      // A missing card with no price adds 0 to the cost and is counted here instead.
      if (!(unit > 0)) ++out.missing_cost_unpriced;
      // A missing card goes only to this list, never to wrong_printing or contested.
      out.missing.push_back(std::move(r));
    } else {
      // This is a copy, not a move, because the same row may also belong in contested.
      if (r.owned_exact < r.needed) out.wrong_printing.push_back(r);
      if (r.available < r.needed) out.contested.push_back(std::move(r));
    }
  }
  // The costliest gaps come first. Equal costs keep name order.
  std::stable_sort(out.missing.begin(), out.missing.end(),
                   [](const BuildabilityRow& a, const BuildabilityRow& b) { return a.cost > b.cost; });
  std::stable_sort(out.wrong_printing.begin(), out.wrong_printing.end(),
                   [](const BuildabilityRow& a, const BuildabilityRow& b) {
                     // The largest needs come first, then name order.
                     return a.needed != b.needed ? a.needed > b.needed : a.name < b.name;
                   });
  std::stable_sort(out.contested.begin(), out.contested.end(), [](const BuildabilityRow& a, const BuildabilityRow& b) {
    // Cards shared with the most other decks come first.
    return a.other_decks != b.other_decks ? a.other_decks > b.other_decks : a.name < b.name;
  });
  out.missing_count = static_cast<int64_t>(out.missing.size());
  // The sum of costs already rounded per card is rounded once more, to clear floating-point
  // residue.
  out.missing_cost_usd = round_to(missing_cost, 100.0);
  out.buildable_pct = percent(out.owned_cards, out.total_cards);
  out.available_pct = percent(out.available_cards, out.total_cards);
  return out;
}

}  // namespace cv::decks
