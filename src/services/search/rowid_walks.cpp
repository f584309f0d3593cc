#include "services/search/rowid_walks.h"

#include "services/search/kept_faces.h"
#include "services/search/walk_checks.h"

namespace cv::search {

namespace {

// Large name-ordered results walk the printings in name order and stop early.
constexpr std::string_view kFromIndexDefault =
    "FROM card_printings p INDEXED BY idx_printings_name "
    "CROSS JOIN default_printing rep ON rep.scryfall_id = p.scryfall_id "
    "CROSS JOIN cards c ON c.oracle_id = p.oracle_id";
constexpr std::string_view kFromIndexAll =
    "FROM card_printings p INDEXED BY idx_printings_name CROSS JOIN cards c ON c.oracle_id = p.oracle_id";

// A walk in name order stops after a page, and tests few cards: the lists
// of owned or wanted cards, which SQLite builds from every row of their table
// before the first card, are tested card by card there.
std::string lists_per_card(std::string cond) {
  for (const auto& [list, per_card] : {std::pair{kOwned, kOwnedPerCard}, std::pair{kWanted, kWantedPerCard}})
    for (size_t at = cond.find(list); at != std::string::npos; at = cond.find(list, at + per_card.size()))
      cond.replace(at, list.size(), per_card);
  return cond;
}

}  // namespace

std::string walk_where_of(const std::vector<std::string>& conds, const SearchIndexes& indexes) {
  std::string where = " WHERE ";
  for (size_t i = 0; i < conds.size(); ++i) {
    if (i) where += " AND ";
    // The stored folded name equals fold(p.name), so a walk over the
    // printings can test it without the full-text table.
    if (conds[i] == kFtsNameLike) where += "fold(p.name) LIKE ?";
    else if (conds[i] == kFtsNameMatch) where += "instr(fold(p.name), ?) > 0";
    else if (indexes.printings_by_card) where += lists_per_card(conds[i]);
    else where += conds[i];
  }
  return like_without_replanning(through_own_indexes(std::move(where), indexes));
}

std::optional<std::vector<int64_t>> SearchRun::rowids_within(const std::string& sql,
                                                             const std::vector<SqlValue>& params, int budget) {
  StepBudget guard(conn_, budget);
  try {
    return rowids(sql, params);
  } catch (const db::SqliteError& e) {
    if (e.code() == SQLITE_INTERRUPT && guard.spent()) return std::nullopt;
    throw;
  }
}

std::string SearchRun::index_from() const {
  return card_by_filters(plan_.all_printings ? kFromIndexAll : kFromIndexDefault, plan_.card_filters);
}

std::optional<std::vector<int64_t>> SearchRun::walked_page(int budget) {
  return rowids_within("SELECT p.rowid " + index_from() + plan_.walk_where + " ORDER BY p.name ASC" +
                           limit_text(plan_.limit, plan_.offset),
                       plan_.params, budget);
}

// A count over the cards' filter entries for the plain name order keeps its
// statement: when a walk looks hopeless, the same scan goes on to the end
// and the page is sorted from the names it read, instead of a second scan. A
// count from a list's rows leaves the page to that scan too: the list's
// cards lie all over the indexes, and reading them all costs more than the
// cards in their own order.
void find_page_after_count(SearchRun& run, Count& count, int count_steps, int walk_budget) {
  const SearchPlan& plan = run.plan();
  const bool keeps_scanning =
      plan.cards_first && (count.listed || !count.scan_printings) && plan.order == kDefaultOrder;
  if (!keeps_scanning || count.complete || !count.over_cap() || plan.limit == 0) return;
  const WalkJudged walk = judge_walk_after_count(count, count_steps, walk_budget);
  if (!walk.hopeless) count.page = run.walked_page(walk.budget);
  // A walk that spent its budget leaves the count's scan to go on: a
  // second scan that sorts would read every match's rows again.
  if (count.page) return;
  if (count.listed) {
    count.named.clear();
    bind_values(count.st, plan.params);
  }
  while (count.step()) {
  }
  if (!plan.own_where.empty()) add_faces_matches(count);
  count.page = page_of(count.named, plan.offset, plan.limit, true);
}

// Judged as if the walk built the owned list again: where it is given up,
// printings that share a name keep the sort's order.
std::optional<std::vector<int64_t>> walked_page_past_cap(SearchRun& run, int count_steps, int walk_budget) {
  const SearchPlan& plan = run.plan();
  const uint64_t want = uint64_t{plan.offset} + plan.limit;
  if (plan.uses_fts || plan.order != kDefaultOrder ||
      walk_looks_hopeless(plan, plan.where, count_steps, want, walk_budget))
    return std::nullopt;
  return run.walked_page(walk_budget);
}

}  // namespace cv::search
