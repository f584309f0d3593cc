#include "services/search/list_counts.h"

namespace cv::search {

namespace {

// The same rows as the cards' scan of their filter entries for the cards of
// a list's printings: each row of the list (`{list}`: the collection or the
// wishlist) finds its card, the card's filter entry, its default printing
// and that printing's name, each from an index of our own. A card listed
// twice comes twice.
constexpr std::string_view kFromListCards =
    "FROM {list} li "
    "CROSS JOIN card_printings lp INDEXED BY cv_printing_cards ON lp.scryfall_id = li.scryfall_id "
    "CROSS JOIN cards c INDEXED BY cv_cards_filters ON c.oracle_id = lp.oracle_id "
    "CROSS JOIN default_printing rep INDEXED BY cv_default_printings ON rep.oracle_id = c.oracle_id "
    "CROSS JOIN card_printings p INDEXED BY cv_printings_by_card "
    "ON p.oracle_id = c.oracle_id AND p.scryfall_id = rep.scryfall_id";

}  // namespace

void count_from_list_rows(SearchPlan& plan, const std::vector<std::string>& conds, const SearchIndexes& indexes) {
  const bool list_indexes = indexes.card_filters && indexes.printings_by_card && indexes.printing_cards &&
                            indexes.default_printings;
  for (size_t i = 0; plan.cards_first && list_indexes && i < conds.size(); ++i) {
    if (conds[i] != kOwned && conds[i] != kWanted) continue;
    plan.list_table = conds[i] == kOwned ? "collection_items" : "wishlist_items";
    plan.list_from = kFromListCards;
    plan.list_from.replace(plan.list_from.find("{list}"), 6, plan.list_table);
    plan.list_where = " WHERE ";
    for (size_t k = 0, n = 0; k < conds.size(); ++k)
      if (k != i) plan.list_where += (n++ ? " AND " : "") + conds[k];
    plan.list_where = like_without_replanning(through_own_indexes(std::move(plan.list_where), indexes));
    break;
  }
}

void count_from_list(Count& count, int budget) {
  const SearchPlan& plan = count.plan;
  if (plan.list_from.empty()) return;
  // A card listed twice is a match once.
  db::Statement ls = count.conn.prepare("SELECT DISTINCT p.rowid, p.name " + plan.list_from + plan.list_where);
  bind_values(ls, plan.params);
  StepBudget guard(count.conn, budget);
  try {
    while (!count.over_cap() && ls.step()) count.named.push_back({0, ls.get_text(1), ls.get_int(0)});
    count.listed = true;
    // The list's rows are the statement's only full scan.
    count.list_rows = sqlite3_stmt_status(ls.handle(), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
  } catch (const db::SqliteError& e) {
    if (e.code() != SQLITE_INTERRUPT || !guard.spent()) throw;
    count.named.clear();
  }
}

}  // namespace cv::search
