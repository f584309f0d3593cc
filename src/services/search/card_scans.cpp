#include "services/search/card_scans.h"

#include <algorithm>

namespace cv::search {

namespace {

// The same rows as each card's default printing (a default printing belongs
// to its card), read from the narrow index of the cards' filter columns
// first: a filter on colours, types or statistics tests those entries and
// reads no card row, and each match costs one look-up of its default
// printing.
constexpr std::string_view kFromCardFilters =
    "FROM cards c INDEXED BY cv_cards_filters "
    "CROSS JOIN default_printing rep ON rep.oracle_id = c.oracle_id "
    "CROSS JOIN card_printings p ON p.scryfall_id = rep.scryfall_id";
// The same, finding each default printing's name and row id in the narrow
// entries of its card's printings, which the cards' order reads in turn.
constexpr std::string_view kFromCardFiltersByCard =
    "FROM cards c INDEXED BY cv_cards_filters "
    "CROSS JOIN default_printing rep ON rep.oracle_id = c.oracle_id "
    "CROSS JOIN card_printings p INDEXED BY cv_printings_by_card "
    "ON p.oracle_id = c.oracle_id AND p.scryfall_id = rep.scryfall_id";

// SQLite tests the conditions on one table in the order written, and most
// searches scan every card: cheap tests that fail often go first, those
// that read the wide card row (the index of filter columns lacks it) or
// build a list come last. Lower is tested earlier. The game's test, which
// every card passes when the catalogue holds no other game (`game_alone`),
// then comes after the other tests of the narrow entry: each test read
// there costs about as much as the bare scan of every card.
int test_cost(const std::string& cond, bool game_alone) {
  // A test that also reads the faces of the few cards that have them costs
  // what its test of the card costs.
  if (const size_t faces = cond.find(kFacesTest); faces != std::string::npos)
    return test_cost(cond.substr(0, faces), game_alone);
  if (cond.find("(SELECT") != std::string::npos) return 5;
  for (std::string_view wide : {"c.legalities", "c.oracle_text", "c.keywords", "c.name"})
    if (cond.find(wide) != std::string::npos) return 4;
  if (cond == kGameTest) return game_alone ? 3 : 0;
  if (cond.find("c.type_line") != std::string::npos) return 2;
  if (cond.find(" LIKE ") != std::string::npos) return 1;
  return 0;
}

// Orders `conds` by `test_cost`, keeping their order within one cost, and
// their values with them. Conditions joined by AND give the same rows in
// any order.
void order_by_cost(std::vector<std::string>& conds, std::vector<SqlValue>& params, bool game_alone) {
  struct Term {
    std::string cond;
    std::vector<SqlValue> values;
    int cost;
  };
  std::vector<Term> terms;
  size_t next = 0;
  for (std::string& cond : conds) {
    const auto n = static_cast<size_t>(std::count(cond.begin(), cond.end(), '?'));
    std::vector<SqlValue> values(params.begin() + static_cast<std::ptrdiff_t>(next),
                                 params.begin() + static_cast<std::ptrdiff_t>(next + n));
    next += n;
    const int cost = test_cost(cond, game_alone);
    terms.push_back({std::move(cond), std::move(values), cost});
  }
  std::stable_sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.cost < b.cost; });
  conds.clear();
  params.clear();
  for (Term& t : terms) {
    conds.push_back(std::move(t.cond));
    for (SqlValue& v : t.values) params.push_back(std::move(v));
  }
}

}  // namespace

void test_cheapest_first(SearchPlan& plan, std::vector<std::string>& conds, bool game_alone) {
  // Only where the cards are read first: other ways in test few cards, and
  // their walks are judged by steps counted with the game tested first.
  plan.game_last = game_alone && !plan.all_printings && !plan.uses_fts && plan.card_filters;
  order_by_cost(conds, plan.params, plan.game_last);
}

void read_cards_first(SearchPlan& plan, const SearchIndexes& indexes) {
  plan.cards_first = !plan.all_printings && !plan.uses_fts && plan.card_filters;
  if (plan.cards_first) plan.from = indexes.printings_by_card ? kFromCardFiltersByCard : kFromCardFilters;
}

}  // namespace cv::search
