/*
 * Two deck rewriters and their helpers. `optimize_deck_printings` reads every row with its card
 * and game, builds one candidate query whose filters and ORDER BY come from the arguments, asks it
 * once per row, then applies all swaps through `PrintingSwapper` in one transaction and reports
 * the deck's dollar value before and after. `optimize_deck_basics` counts coloured mana symbols of
 * the mainboard's non-land spells, shares the deck's existing number of basics among colours with
 * `distribute_basics`, finds a printing for every basic that receives copies, and only then
 * deletes and reinserts the basic rows in one transaction.
 */
#include "services/decks/deck_optimizers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "base/app_error.h"
#include "base/saturating.h"
#include "base/text/case.h"
#include "services/cards/card_record.h"
#include "services/collection/quantity.h"
#include "services/decks/deck_cards.h"
#include "services/pricing/price_fallback.h"

namespace cv::decks {

std::string_view printing_criterion_order(std::string_view criterion) {
  const std::string c = text::unicode_lower(criterion);
  // A leading "(x IS NULL)" sorts rows lacking a price or date last, since false sorts before
  // true; the last key breaks ties.
  if (c == "expensive" || c == "most_expensive") return "(dollars IS NULL), dollars DESC, p.released_at DESC";
  if (c == "oldest") return "(p.released_at IS NULL), p.released_at ASC, dollars ASC";
  if (c == "newest") return "(p.released_at IS NULL), p.released_at DESC, dollars ASC";
  // Any unknown or empty criterion means cheapest first.
  return "(dollars IS NULL), dollars ASC, p.released_at ASC";
}

PrintingSwapResult optimize_deck_printings(db::Connection& conn, int64_t deck_id, std::string_view criterion,
                                           bool limit_to_collection, bool require_priced) {
  struct Row {
    std::string category;
    std::string scryfall_id;
    std::string oracle_id;
    std::string game;
  };
  std::vector<Row> rows;
  {
    // The join leaves out rows whose printing is not in `card_printings`; those are never swapped.
    auto read = conn.prepare(
        "SELECT dc.category, dc.scryfall_id, p.oracle_id, p.game FROM deck_cards dc "
        "JOIN card_printings p ON p.scryfall_id = dc.scryfall_id WHERE dc.deck_id = ?1");
    read.bind(1, deck_id);
    while (read.step())
      rows.push_back({cards::read_required_text(read, 0), cards::read_required_text(read, 1),
                      cards::read_required_text(read, 2), cards::read_required_text(read, 3)});
  }

  // The dollar price as `effective_prices` gives it, read with one look-up
  // per table: through the view, each mention of the price asked `prices`
  // and the fallback again, for every printing of every card.
  std::string sql = "SELECT p.scryfall_id, ";
  sql += pricing::price_columns("usd", "pp").plain;
  sql += " AS dollars FROM card_printings p";
  sql += pricing::kPricesWithFallback;
  sql += " WHERE p.oracle_id = ?1 AND p.game = ?2 ";
  if (limit_to_collection) sql += "AND EXISTS (SELECT 1 FROM collection_items ci WHERE ci.scryfall_id = p.scryfall_id) ";
  // Zero prices are excluded along with missing ones.
  if (require_priced) sql += "AND dollars IS NOT NULL AND dollars > 0 ";
  sql += "ORDER BY ";
  sql += printing_criterion_order(criterion);
  sql += " LIMIT 1";
  auto candidate = conn.prepare(sql);

  struct Swap {
    std::string category;
    std::string from;
    std::string to;
  };
  std::vector<Swap> plan;
  for (const Row& row : rows) {
    candidate.bind_all(row.oracle_id, row.game);
    std::optional<std::string> pick;
    // With no candidate, for example no owned printing, the row stays as it is.
    if (candidate.step()) pick = cards::read_required_text(candidate, 0);
    candidate.reset();
    // Rows already on the best printing add no swap, so `swapped` counts only real changes; two
    // rows of one card on different boards each get their own swap.
    if (pick && *pick != row.scryfall_id) plan.push_back({row.category, row.scryfall_id, std::move(*pick)});
  }

  PrintingSwapResult result;
  result.swapped = static_cast<int64_t>(plan.size());
  result.value_before = deck_value_usd(conn, deck_id);
  if (plan.empty()) {
    // With nothing to swap the value is not read a second time.
    result.value_after = result.value_before;
    return result;
  }
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  PrintingSwapper swapper(conn, deck_id);
  for (const Swap& s : plan) swapper.swap(s.category, s.from, s.to);
  // Read before commit, inside the transaction, so it already includes the swaps.
  result.value_after = deck_value_usd(conn, deck_id);
  tx.commit();
  return result;
}

namespace {

constexpr std::array<std::string_view, 5> kBasicNames = {"Plains", "Island", "Swamp", "Mountain", "Forest"};
// Paired by position with `kBasicNames`: index 0 is Plains and W, and so on.
constexpr std::array<char, 5> kColourLetters = {'W', 'U', 'B', 'R', 'G'};

int64_t floor_to_int(double v) {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  // 2^63 as a double: floors at or beyond int64's range saturate instead of being cast out of
  // range.
  if (f >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (f <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

}  // namespace

std::vector<int64_t> distribute_basics(const std::vector<double>& demand, int64_t total) {
  const size_t n = demand.size();
  const double sum = std::accumulate(demand.begin(), demand.end(), 0.0);
  std::vector<int64_t> target(n, 0);
  std::vector<std::pair<size_t, double>> fractions;
  for (size_t i = 0; i < n; ++i) {
    // Demand {6,3,0,0,0} and total 10 give shares 6.67 and 3.33, targets {6,3,0,0,0} and one left
    // over. `optimize_deck_basics` only calls this with total and demand sum above zero.
    const double share = demand[i] * static_cast<double>(total) / sum;
    target[i] = floor_to_int(share);
    fractions.emplace_back(i, share - std::floor(share));
  }
  // Stable, so equal fractions keep table order; the first colour here then gets the leftover,
  // giving {7,3,0,0,0}.
  std::stable_sort(fractions.begin(), fractions.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  int64_t leftover = total;
  for (int64_t t : target) leftover = saturating_sub(leftover, t);
  // Cycles through colours by falling fraction for at most 20 steps; a step landing on a colour
  // without demand gives nothing but still counts.
  for (size_t step = 0; step < 20 && !fractions.empty(); ++step) {
    if (leftover < 1) break;
    const size_t colour = fractions[step % fractions.size()].first;
    if (demand[colour] > 0) {
      ++target[colour];
      --leftover;
    }
  }
  if (leftover > 0) {
    size_t largest = 0;
    for (size_t i = 1; i < n; ++i)
      if (demand[i] >= demand[largest]) largest = i;
    target[largest] = saturating_add(target[largest], leftover);
  }
  return target;
}

BasicsResult optimize_deck_basics(db::Connection& conn, int64_t deck_id) {
  {
    auto game = conn.prepare("SELECT game FROM decks WHERE id = ?1");
    game.bind(1, deck_id);
    if (!game.step()) throw AppError::database("Query returned no rows");
    // The game is checked before any row is read.
    if (cards::read_required_text(game, 0) != "mtg")
      throw AppError::invalid_input("basic-land optimization is only for Magic decks");
  }

  std::vector<double> demand(kBasicNames.size(), 0.0);
  // The first printing of each basic met in the deck, reused so the deck keeps its own printing.
  std::array<std::optional<std::string>, 5> kept;
  int64_t total = 0;
  {
    auto rows = conn.prepare(
        "SELECT dc.scryfall_id, p.name, c.type_line, c.mana_cost, dc.quantity FROM deck_cards dc "
        "JOIN card_printings p ON p.scryfall_id = dc.scryfall_id JOIN cards c ON c.oracle_id = p.oracle_id "
        "WHERE dc.deck_id = ?1 AND dc.category = 'mainboard'");
    rows.bind(1, deck_id);
    while (rows.step()) {
      const std::string name = cards::read_required_text(rows, 1);
      const int64_t quantity = cards::read_integer(rows, 4);
      const auto basic = std::find(kBasicNames.begin(), kBasicNames.end(), name);
      if (basic != kBasicNames.end()) {
        // Every basic adds to `total`, whatever its colour, so the number of basics stays the
        // same.
        total = saturating_add(total, quantity);
        auto& slot = kept[static_cast<size_t>(basic - kBasicNames.begin())];
        if (!slot) slot = cards::read_required_text(rows, 0);
        continue;
      }
      // Any type line containing "Land" is skipped, so other lands add no demand; a missing type
      // line counts as empty.
      if (cards::read_optional_text(rows, 2).value_or("").find("Land") != std::string::npos) continue;
      const auto cost = cards::read_optional_text(rows, 3);
      if (!cost) continue;
      // Counts letters in the mana cost: "{2}{G}{G}" at quantity 3 adds 6 to green.
      for (size_t i = 0; i < kColourLetters.size(); ++i)
        demand[i] += static_cast<double>(quantity) *
                     static_cast<double>(std::count(cost->begin(), cost->end(), kColourLetters[i]));
    }
  }

  BasicsResult result;
  result.total = total;
  // No basics or no coloured demand: nothing changes and `changed` stays false.
  if (total == 0 || std::accumulate(demand.begin(), demand.end(), 0.0) == 0) return result;
  const std::vector<int64_t> target = distribute_basics(demand, total);

  // Every printing the new rows need is found before the old rows go.
  auto newest = conn.prepare(
      "SELECT scryfall_id FROM card_printings WHERE name = ?1 AND game = 'mtg' ORDER BY released_at DESC LIMIT 1");
  std::array<std::string, 5> printing;
  for (size_t i = 0; i < kBasicNames.size(); ++i) {
    if (target[i] <= 0) continue;
    if (kept[i]) {
      printing[i] = *kept[i];
      continue;
    }
    newest.bind(1, kBasicNames[i]);
    if (newest.step()) printing[i] = cards::read_required_text(newest, 0);
    newest.reset();
    // Thrown before the transaction opens, so no row has been touched yet.
    if (printing[i].empty())
      throw AppError::invalid_input("no printing of " + std::string(kBasicNames[i]) +
                                    " in the card catalogue; the basic lands were left as they were");
  }

  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  auto drop = conn.prepare(
      "DELETE FROM deck_cards WHERE deck_id = ?1 AND category = 'mainboard' AND scryfall_id IN "
      "(SELECT scryfall_id FROM card_printings WHERE name = ?2 AND game = 'mtg')");
  // All five basics are deleted, including ones whose target is zero, so a colour with no demand
  // loses its basics.
  for (std::string_view name : kBasicNames) {
    drop.bind_all(deck_id, name);
    drop.run();
    drop.reset();
  }
  auto insert =
      conn.prepare("INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity) VALUES (?1, ?2, 'mainboard', ?3)");
  for (size_t i = 0; i < kBasicNames.size(); ++i) {
    if (target[i] <= 0) continue;
    // The stored and reported count is what `stack_quantity` returns for the target.
    const int64_t quantity = collection::stack_quantity(target[i]);
    insert.bind_all(deck_id, printing[i], quantity);
    insert.run();
    insert.reset();
    result.counts.push_back({std::string(kBasicNames[i]), quantity});
  }
  tx.commit();
  // Set only after the commit succeeds.
  result.changed = true;
  return result;
}

}  // namespace cv::decks
