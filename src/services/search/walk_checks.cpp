#include "services/search/walk_checks.h"

#include <algorithm>

namespace cv::search {

namespace {

// The same for a count read from a list's rows (`SearchPlan::list_from`): it
// read `rows` of them for its 301 matches, so the list holds about 301 ×
// its size / `rows` matches, and a walk in name order meets them at that
// density among all printings, at about 17 steps a printing (measured:
// 40,600 steps for the first 60 of 10,000 owned cards among 400,003
// printings; a walk tests each printing's default choice, and each card's
// printings against the list).
bool list_walk_looks_hopeless(db::Connection& conn, const SearchPlan& plan, int rows, uint64_t want, int budget) {
  const auto list_rows = static_cast<double>(conn.query_int("SELECT count(*) FROM " + plan.list_table).value_or(0));
  // The largest row id counts the printings closely enough, at one look-up.
  const auto printings = static_cast<double>(conn.query_int("SELECT max(rowid) FROM card_printings").value_or(0));
  const double matches = (kTotalCap + 1) * list_rows / std::max(rows, 1);
  return static_cast<double>(want) * printings / matches * 17 > budget * 1000.0;
}

}  // namespace

bool walk_looks_hopeless(const SearchPlan& plan, const std::string& walk_where, int count_steps, uint64_t want,
                         int budget) {
  if (reads_printing_columns(plan.where)) return false;
  // Measured on generated catalogues of 100,000 and 400,000 printings (3.5
  // per card): the walks that succeeded took 1.5 to 6 times the count's steps
  // per match, the one that failed (power at least 5, one card in seventeen)
  // 6.4 and more. A walk given up costs its budget; a full scan sent on a
  // test of the wide card rows costs far more, hence the margin.
  double expected = static_cast<double>(count_steps) * static_cast<double>(want) / (kTotalCap + 1) * 7;
  // A list that a condition builds (the owned cards) was built once within
  // the count's steps, and a walk that tests it so builds it again before
  // its first row.
  if (walk_where.find(kOwned) != std::string::npos || walk_where.find(kWanted) != std::string::npos)
    expected += count_steps;
  return expected > budget * 1000.0;
}

WalkJudged judge_walk_after_count(const Count& count, int count_steps, int walk_budget) {
  const SearchPlan& plan = count.plan;
  const uint64_t want = uint64_t{plan.offset} + plan.limit;
  // The walk's estimate was measured with the game tested first, two
  // steps for every card the scan passed: counted so here too.
  const int judged_steps =
      count_steps + (plan.game_last ? 2 * (sqlite3_stmt_status(count.st.handle(), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0) -
                                           static_cast<int>(count.named.size()))
                                    : 0);
  // A walk given up after a count from a list leaves a scan of every
  // card that also builds the whole list: 3.4 steps a card (390,000 for
  // 114,420 cards). Timed at 400,003 printings, a walk of 2.6 steps a
  // card took about as long as that scan, so the walk may go that far,
  // in default budgets (six at 114,420 cards: the fifth page of 10,000
  // owned cards took 54-69 ms walked against 79-107 scanned).
  WalkJudged judged{walk_budget, false};
  if (count.listed) {
    const auto cards = static_cast<double>(count.conn.query_int("SELECT max(rowid) FROM cards").value_or(0));
    judged.budget = static_cast<int>(walk_budget * std::max(1.0, 2.6 * cards / (SearchTuning{}.walk_budget * 1000)));
  }
  judged.hopeless = count.listed ? list_walk_looks_hopeless(count.conn, plan, count.list_rows, want, judged.budget)
                                 : walk_looks_hopeless(plan, plan.walk_where, judged_steps, want, judged.budget);
  return judged;
}

}  // namespace cv::search
