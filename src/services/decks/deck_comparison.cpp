/*
 * Compares two decks card by card over their mainboard and commander boards. Each deck is reduced
 * to one value per oracle id (name, copies, cheapest dollar price). The two maps are then walked
 * to split cards into shared and one-sided lines, each sorted by name, and to total each deck's
 * value and the value of copies both hold, rounded to cents.
 */
#include "services/decks/deck_comparison.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/saturating.h"
#include "services/cards/card_record.h"

namespace cv::decks {

namespace {

struct CardValue {
  std::string name;
  int64_t quantity = 0;
  double usd = 0;
};

// Per card (oracle id): its greatest printing name, copies, cheapest dollar price.
std::map<std::string, CardValue> deck_card_values(db::Connection& conn, int64_t deck_id) {
  // MAX picks the byte-greatest name when printings differ; SUM adds copies across printings and
  // both boards; a card with no priced printing costs 0.
  auto stmt = conn.prepare(
      "SELECT p.oracle_id, MAX(p.name), SUM(dc.quantity), COALESCE(MIN(pr.usd), 0) FROM deck_cards dc "
      "JOIN card_printings p ON p.scryfall_id = dc.scryfall_id "
      "LEFT JOIN effective_prices pr ON pr.scryfall_id = dc.scryfall_id "
      "WHERE dc.deck_id = ?1 AND dc.category IN ('mainboard','commander') GROUP BY p.oracle_id");
  stmt.bind(1, deck_id);
  std::map<std::string, CardValue> out;
  while (stmt.step())
    out.emplace(cards::read_required_text(stmt, 0),
                CardValue{cards::read_required_text(stmt, 1), cards::read_integer(stmt, 2), cards::read_real(stmt, 3)});
  return out;
}

// A deck that is gone is named by its id; a failing read is an error like
// any other, not a missing deck.
std::string deck_name_or_id(db::Connection& conn, int64_t deck_id) {
  auto stmt = conn.prepare("SELECT name FROM decks WHERE id = ?1");
  stmt.bind(1, deck_id);
  // A NULL or non-text name also falls back to the id.
  if (stmt.step() && stmt.column_type(0) == SQLITE_TEXT) return stmt.get_text(0);
  return "Deck " + std::to_string(deck_id);
}

// 3.456 becomes 345.6, rounds to 346 and returns 3.46.
double round_cents(double v) { return std::round(v * 100.0) / 100.0; }

void sort_by_name(std::vector<CompareLine>& lines) {
  // Stable, so lines of equal name keep their oracle-id order from the map.
  std::stable_sort(lines.begin(), lines.end(), [](const CompareLine& x, const CompareLine& y) { return x.name < y.name; });
}

}  // namespace

DeckComparison compare_decks(db::Connection& conn, int64_t a_id, int64_t b_id) {
  const auto a = deck_card_values(conn, a_id);
  const auto b = deck_card_values(conn, b_id);
  DeckComparison out;
  double value_a = 0, value_b = 0, shared_value = 0;
  for (const auto& [oracle, card] : a) {
    value_a += static_cast<double>(card.quantity) * card.usd;
    if (auto it = b.find(oracle); it != b.end()) {
      out.shared.push_back({card.name, card.quantity, it->second.quantity});
      // Counts only copies both decks hold, at deck A's price: 3 copies at $2 against 1 copy adds
      // $2.
      shared_value += static_cast<double>(std::min(card.quantity, it->second.quantity)) * card.usd;
    } else {
      out.only_a.push_back({card.name, card.quantity, 0});
    }
  }
  for (const auto& [oracle, card] : b) {
    value_b += static_cast<double>(card.quantity) * card.usd;
    if (!a.count(oracle)) out.only_b.push_back({card.name, 0, card.quantity});
  }
  sort_by_name(out.shared);
  sort_by_name(out.only_a);
  sort_by_name(out.only_b);
  out.deck_a = deck_name_or_id(conn, a_id);
  out.deck_b = deck_name_or_id(conn, b_id);
  out.value_a = round_cents(value_a);
  out.value_b = round_cents(value_b);
  out.shared_value = round_cents(shared_value);
  return out;
}

}  // namespace cv::decks
