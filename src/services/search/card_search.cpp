#include "services/search/card_search.h"

#include <algorithm>

#include "services/games/games.h"
#include "services/pricing/price_fallback.h"
#include "services/search/card_scans.h"
#include "services/search/kept_faces.h"
#include "services/search/kept_names.h"
#include "services/search/list_counts.h"
#include "services/search/ranked_groups.h"
#include "services/search/rowid_walks.h"
#include "services/search/search_run.h"

namespace cv::search {

namespace {

// The page among every match the count read: in the name orders sorted from
// their names; in the others, when there are more matches than the page
// holds, found on the keys first. Either way only the page's rows read their
// columns and prices.
std::vector<cards::Card> page_among(SearchRun& run, std::vector<NamedRow>& named) {
  const SearchPlan& plan = run.plan();
  if (plan.offset >= named.size()) return {};
  if (sorts_by_name_here(plan)) {
    std::string folded;
    if (plan.ranked)
      for (NamedRow& row : named) row.group = rank_group(row.name, plan.ranked_name, folded);
    return run.cards_in_order(page_of(named, plan.offset, plan.limit));
  }
  std::vector<int64_t> matches;
  for (const NamedRow& row : named) matches.push_back(row.rowid);
  if (!plan.order_reads_prices && matches.size() > plan.limit)
    return run.cards_in_order(run.rowids("SELECT p.rowid " + std::string(kFromRows) + " WHERE p.rowid IN (" +
                                             rowid_list(matches) + ") ORDER BY " + plan.order +
                                             limit_text(plan.limit, plan.offset),
                                         plan.rank_params));
  std::string sql = "SELECT " + plan.select + " " + std::string(kFromRows);
  sql += kPrices;
  sql += " WHERE p.rowid IN (" + rowid_list(matches) + ") ORDER BY " + plan.order +
         limit_text(plan.limit, plan.offset);
  db::Statement st = run.conn().prepare(sql);
  bind_values(st, plan.rank_params);
  std::vector<cards::Card> cards;
  while (st.step()) cards.push_back(cards::map_card_row(st));
  return cards;
}

}  // namespace

// Without the tests of the faces where the plan keeps them apart
// (`SearchPlan::own_where`): the matches among the cards whose faces pass
// are added to what it reads.
Count::Count(db::Connection& c, const SearchPlan& p)
    : conn(c),
      plan(p),
      scan_printings(p.cards_first && reads_printing_columns(p.where)),
      st(c.prepare("SELECT p.rowid, p.name " + std::string(scan_printings ? kFromPrintingScan : p.from) +
                   (p.own_where.empty() ? p.where : p.own_where))) {}

void Count::read() {
  named.clear();
  if (names) {
    count_among_kept_names(*this);
  } else {
    st.reset();
    bind_values(st, plan.params);
    while (!over_cap() && step()) {
    }
  }
  counted = true;
}

bool Count::step() {
  if (!st.step()) return false;
  named.push_back({0, st.get_text(1), st.get_int(0)});
  return true;
}

std::vector<int64_t> SearchRun::rowids(const std::string& sql, const std::vector<SqlValue>& params, int* steps) {
  db::Statement st = conn_.prepare(sql);
  auto ids = rowids(st, params);
  if (steps) *steps = sqlite3_stmt_status(st.handle(), SQLITE_STMTSTATUS_VM_STEP, 0);
  return ids;
}

std::vector<int64_t> SearchRun::rowids(db::Statement& st, const std::vector<SqlValue>& params) {
  st.reset();
  bind_values(st, params);
  std::vector<int64_t> ids;
  while (st.step()) ids.push_back(st.get_int(0));
  return ids;
}

std::vector<cards::Card> SearchRun::cards_in_order(const std::vector<int64_t>& ids) {
  std::vector<cards::Card> out;
  if (ids.empty()) return out;
  db::Statement st = conn_.prepare("SELECT " + plan_.select + ", p.rowid " + std::string(kFromRows) +
                                   std::string(kPrices) + " WHERE p.rowid IN (" + rowid_list(ids) + ")");
  std::vector<std::pair<size_t, cards::Card>> rows;
  while (st.step()) {
    int64_t id = st.get_int(cards::kCardColumnCount);
    auto at = static_cast<size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    rows.emplace_back(at, cards::map_card_row(st));
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

std::vector<int64_t> SearchRun::sorted_keys(uint64_t limit, uint64_t offset) {
  std::vector<SqlValue> params = plan_.params;
  for (const auto& v : plan_.rank_params) params.push_back(v);
  return rowids("SELECT p.rowid " + plan_.from + (plan_.order_reads_prices ? std::string(kPrices) : "") +
                    plan_.where + " ORDER BY " + plan_.order + limit_text(limit, offset),
                params);
}

// A search reads as little per matching row as it can:
//  1. the bounded count reads the row ids and names of at most 301 matches;
//  2. with at most 300 matches, the page sorts and reads just those rows;
//  3. with more, the page's row ids are found first, sorted on their sort
//     keys alone, and only their columns and prices are read.
// Faster ways to the same rows come in at each step, each from its own file:
// ranked groups for name searches, the kept names and faces, the lists of
// owned and wanted cards, and walks of the name index in name order.
CardSearchResult search_cards(db::Connection& conn, const CardSearchQuery& q, const SearchTuning& tuning) {
  const std::string game = games::read_active_game(conn);
  const std::string currency = pricing::read_currency(conn);
  const SearchPlan plan = plan_card_search(q, game, currency, read_search_indexes(conn),
                                           only_game_in_catalogue(conn, game), [&] { return kept_face_cards(conn); });
  SearchRun run(conn, plan, tuning.walk_budget);
  CardSearchResult result;
  // A ranked name search with a text for the trigrams reads every match once,
  // for the count and the page alike.
  if (ranked_in_one_pass(run, result)) return result;

  // 1. The count, unless the list of owned (wanted) cards or a shorter
  // ranked text's groups gave it.
  Count count(conn, plan);
  count_from_list(count, tuning.list_count_budget);
  choose_kept_names(count);
  if (ranked_groups_settle(run, count, tuning.short_name_count_budget, result)) return result;
  if (!count.counted && !count.listed) {
    count.read();
    complete_with_faces(count);
  }
  const int count_steps = count.steps();
  // A count over the cards' scan that stopped at the cap may find the page
  // too.
  find_page_after_count(run, count, count_steps, tuning.walk_budget);
  count.st.reset();  // its read ends with the count
  const auto matches = static_cast<int64_t>(count.named.size());
  result.total = std::min(matches, kTotalCap);
  result.total_capped = matches > kTotalCap;
  if (plan.limit == 0) return result;

  // 2. The page among the count's matches.
  if (!count.over_cap() || count.complete) {
    result.cards = page_among(run, count.named);
    return result;
  }

  // 3. The page past the cap.
  std::vector<int64_t> ids;
  if (count.page) ids = std::move(*count.page);
  else if (plan.ranked) ids = ranked_page(run);
  else if (auto walked = walked_page_past_cap(run, count_steps, tuning.walk_budget)) ids = std::move(*walked);
  else ids = run.sorted_keys(plan.limit, plan.offset);
  result.cards = run.cards_in_order(ids);
  return result;
}

}  // namespace cv::search
