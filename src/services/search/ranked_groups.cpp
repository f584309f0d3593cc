#include "services/search/ranked_groups.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/text/fold.h"
#include "services/search/kept_names.h"

namespace cv::search {

namespace {

enum class Group { exact, prefix };

// Name ranges [lo, hi), in byte order and apart, that hold every name whose
// fold is `text` (exact) or begins with it (prefix); an empty `hi` is open.
// An ASCII character folds only from itself or its other case, and any
// other character to one character or more (Æ gives ae), never to none; so
// a name that folds to an ASCII text starts with the text in some mix of
// cases, or with such a mix of a shorter start of it followed by a
// character outside ASCII. A text of other characters (or, for a prefix,
// with LIKE's wildcards) takes every name that could start with its first.
std::vector<std::pair<std::string, std::string>> fold_ranges(const std::string& text, Group group) {
  std::vector<std::pair<std::string, std::string>> ranges;
  auto after = [](std::string s) {  // the first string past every one that starts with `s`
    s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) + 1);
    return s;
  };
  bool ascii = !text.empty();
  for (unsigned char ch : text)
    if (ch >= 0x80 || (group == Group::prefix && (ch == '%' || ch == '_'))) ascii = false;
  if (!ascii) {
    auto first = static_cast<unsigned char>(text.empty() ? 0x80 : text[0]);
    if (first < 0x80) {
      if (first >= 'a' && first <= 'z') ranges.emplace_back(std::string(1, static_cast<char>(first - 32)),
                                                            std::string(1, static_cast<char>(first - 31)));
      ranges.emplace_back(std::string(1, static_cast<char>(first)), std::string(1, static_cast<char>(first + 1)));
    }
    ranges.emplace_back(std::string(1, '\x80'), std::string());
    return ranges;
  }
  // Every mix of cases of the text's first k characters, k = 0, 1, ...
  std::vector<std::string> mixes{""};
  for (const char ch : text) {
    for (const std::string& m : mixes) ranges.emplace_back(m + '\x80', m.empty() ? std::string() : after(m));
    std::vector<std::string> longer;
    for (const std::string& m : mixes) {
      longer.push_back(m + ch);
      if (ch >= 'a' && ch <= 'z') longer.push_back(m + static_cast<char>(ch - 'a' + 'A'));
    }
    mixes = std::move(longer);
  }
  for (const std::string& m : mixes) ranges.emplace_back(m, group == Group::exact ? m + '\x01' : after(m));
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

}  // namespace

// Without LIKE's wildcards in the text, "begins with" is a plain comparison
// of the folded name's first bytes (folds are lower case, so LIKE's ASCII
// case rule changes nothing).
int rank_group(const std::string& name, const std::string& text, std::string& folded) {
  text::fold(name, folded);
  return folded == text ? 0 : folded.starts_with(text) ? 1 : 2;
}

bool ranked_groups_first(const SearchPlan& plan) {
  return plan.ranked && sorts_by_name_here(plan) && plan.limit > 0;
}

bool ranked_in_one_pass(SearchRun& run, CardSearchResult& result) {
  const SearchPlan& plan = run.plan();
  if (!ranked_groups_first(plan) || !trigram_ready(plan.ranked_name)) return false;
  auto rows = run.ranked_rows();
  result.total = std::min(static_cast<int64_t>(rows.size()), kTotalCap);
  result.total_capped = static_cast<int64_t>(rows.size()) > kTotalCap;
  result.cards = run.cards_in_order(page_of(rows, plan.offset, plan.limit));
  return true;
}

bool ranked_groups_settle(SearchRun& run, Count& count, int budget, CardSearchResult& result) {
  const SearchPlan& plan = run.plan();
  if (!ranked_groups_first(plan)) return false;
  // A single letter is in so many names that a scan of the stored names
  // finds its matches within about what its exact and prefix groups cost.
  if (utf8_length(plan.ranked_name) < 2) {
    if (count.names) {
      count.read();
    } else {
      StepBudget guard(run.conn(), budget);
      try {
        count.read();
      } catch (const db::SqliteError& e) {
        if (e.code() != SQLITE_INTERRUPT || !guard.spent()) throw;
      }
    }
  }
  if (count.counted) return false;
  // A pair of letters is in too few names for the scan to find its
  // matches within the budget (it needs one name in ten or so), and a
  // single letter may be too: the exact and prefix groups are tried first,
  // and settle the count when they hold more matches than the cap.
  const uint64_t want = uint64_t{plan.offset} + plan.limit;
  auto ids = run.ranked_groups(std::max<uint64_t>(want, kTotalCap + 1), false);
  if (ids.size() > static_cast<size_t>(kTotalCap)) {
    result.total = kTotalCap;
    result.total_capped = true;
    // Groups smaller than the page's end hold all their matches: the
    // page goes on into the names that hold the text further in.
    run.add_rest(ids, want);
    ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(plan.offset, ids.size())));
    if (ids.size() > plan.limit) ids.resize(plan.limit);
    result.cards = run.cards_in_order(ids);
    return true;
  }
  if (!count.name_text.empty() && !count.names) count.names = stored_names(run.conn());
  return false;
}

std::vector<int64_t> ranked_page(SearchRun& run) {
  const SearchPlan& plan = run.plan();
  auto ids = run.ranked_groups(uint64_t{plan.offset} + plan.limit);
  ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(plan.offset, ids.size())));
  return ids;
}

// The first two groups come from the full-text table when the text is long
// enough for its trigrams, else from the name ranges that can fold to the
// text's first letter; the last group from a walk of the name index.
std::vector<int64_t> SearchRun::ranked_groups(uint64_t want, bool with_rest) {
  const std::string& name = plan_.ranked_name;
  const std::string prefix = name + "%";
  if (trigram_ready(name) && sorts_by_name_here(plan_)) {
    auto rows = ranked_rows();
    return page_of(rows, 0, want);
  }
  std::vector<int64_t> out;

  // One group's row ids in name order; `cond` tests the group with `extra`,
  // within `ranges` when the text is too short for the trigrams.
  auto group = [&](const std::string& cond, const std::vector<SqlValue>& extra, uint64_t limit,
                   const std::vector<std::pair<std::string, std::string>>& ranges) {
    if (limit == 0) return;
    const std::string tail = " ORDER BY p.name ASC LIMIT " + std::to_string(limit);
    std::vector<int64_t> ids;
    if (trigram_ready(name)) {
      std::vector<SqlValue> params = plan_.params;
      params.insert(params.end(), extra.begin(), extra.end());
      ids = rowids("SELECT p.rowid " + plan_.from + plan_.where + " AND " + cond + tail, params);
    } else {
      // The group's own test comes first: most names fail it, and SQLite
      // then skips the other name tests, each a call of `fold`.
      const std::string where = like_without_replanning(" WHERE " + cond + " AND " +
                                                        plan_.walk_where.substr(std::string_view(" WHERE ").size()));
      // One statement for the closed ranges and one for the open one,
      // each prepared once for all its ranges.
      std::optional<db::Statement> closed, open;
      for (const auto& [lo, hi] : ranges) {
        std::vector<SqlValue> params = extra;
        params.insert(params.end(), plan_.params.begin(), plan_.params.end());
        params.emplace_back(lo);
        if (!hi.empty()) params.emplace_back(hi);
        std::optional<db::Statement>& st = hi.empty() ? open : closed;
        if (!st)
          st.emplace(conn_.prepare("SELECT p.rowid " + index_from() + where + " AND p.name >= ?" +
                                   (hi.empty() ? "" : " AND p.name < ?") + tail));
        auto part = rowids(*st, params);
        ids.insert(ids.end(), part.begin(), part.end());
        if (ids.size() >= limit) break;
      }
    }
    if (ids.size() > limit) ids.resize(limit);
    out.insert(out.end(), ids.begin(), ids.end());
  };

  const std::string folded = trigram_ready(name) ? "f.folded" : "fold(p.name)";
  // Folding never makes a name shorter in characters, so a longer name
  // cannot fold to the text: the length test spares most names the fold.
  if (trigram_ready(name)) group(folded + " = ?", {name}, want, {});
  else group("length(p.name) <= ? AND fold(p.name) = ?", {int64_t(utf8_length(name)), name}, want,
             fold_ranges(name, Group::exact));
  group(folded + " LIKE ? AND " + folded + " <> ?", {prefix, name}, want - out.size(),
        fold_ranges(name, Group::prefix));
  if (with_rest) add_rest(out, want);
  return out;
}

void SearchRun::add_rest(std::vector<int64_t>& out, uint64_t want) {
  if (out.size() >= want) return;
  std::vector<SqlValue> params = plan_.params;
  params.emplace_back(plan_.ranked_name + "%");
  const std::string tail = " ORDER BY p.name ASC LIMIT " + std::to_string(want - out.size());
  auto rest = rowids_within("SELECT p.rowid " + index_from() + plan_.walk_where + " AND fold(p.name) NOT LIKE ? || ''" +
                                tail,
                            params, budget_);
  if (!rest)
    rest = rowids("SELECT p.rowid " + plan_.from + plan_.where + " AND f.folded NOT LIKE ?" + tail, params);
  out.insert(out.end(), rest->begin(), rest->end());
}

// Each group read from the full-text table would find every match again and
// read its stored name once more.
std::vector<NamedRow> SearchRun::ranked_rows() {
  std::vector<NamedRow> rows;
  std::string sql = "SELECT p.rowid, p.name " + plan_.from + plan_.where;
  // With the stored names kept, only the printings whose names pass every
  // name test there are read (the full-text index reads a row for each
  // name that holds the first term, and tests the others on it).
  if (const auto ids = kept_name_matches(conn_, plan_)) {
    if (ids->empty()) return rows;
    sql = "SELECT p.rowid, p.name " + plan_.names_from + plan_.names_where + " AND f.rowid IN (" +
          rowid_list(*ids) + ")";
  }
  db::Statement st = conn_.prepare(sql);
  bind_values(st, plan_.params);
  std::string folded;
  while (st.step()) {
    std::string name = st.get_text(1);
    const int group = rank_group(name, plan_.ranked_name, folded);
    rows.push_back({group, std::move(name), st.get_int(0)});
  }
  return rows;
}

}  // namespace cv::search
