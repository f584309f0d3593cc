#pragma once

// Owned and wanted cards counted from the list's rows: a few hundred rows
// settle the count of a list of thousands, where the cards' scan would build
// the whole list and test every card.

#include <string>
#include <vector>

#include "services/search/search_run.h"

namespace cv::search {

// A search for owned or wanted cards tests at most the list's cards: read
// from the list, it never scans every card for the few it holds
// (`SearchPlan::list_from`, `list_where`, `list_table`).
void count_from_list_rows(SearchPlan& plan, const std::vector<std::string>& conds, const SearchIndexes& indexes);

// Counts from the list's rows while those give matches often enough. Past
// `budget` thousand steps (few of the list's cards pass the other
// conditions) it reads nothing, and the cards' scan counts instead.
void count_from_list(Count& count, int budget);

}  // namespace cv::search
