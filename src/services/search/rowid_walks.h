#pragma once

// Pages found by walking the name index in name order: the walk stops after
// the page's rows, within a budget of steps, and only those rows are read;
// past its budget the page is sorted from the matches instead. A count over
// the cards' scan keeps its statement for that: the same scan goes on to the
// end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/search/search_run.h"

namespace cv::search {

// The walk's conditions (`SearchPlan::walk_where`): the plan's, reading
// names from the printing alone (no full-text table).
std::string walk_where_of(const std::vector<std::string>& conds, const SearchIndexes& indexes);

// After a count over the cards' filter entries in the plain name order that
// stopped at the cap: the page from a walk, or from the same scan gone on to
// the end (`Count::page`).
void find_page_after_count(SearchRun& run, Count& count, int count_steps, int walk_budget);

// A page past the cap in the plain name order from a walk, unless the count
// (`count_steps`) tells that it would spend its budget for nothing, or it
// does; nullopt then.
std::optional<std::vector<int64_t>> walked_page_past_cap(SearchRun& run, int count_steps, int walk_budget);

}  // namespace cv::search
