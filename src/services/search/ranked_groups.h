#pragma once

// The ranked order of name searches read group by group: exact names first,
// then names that start with the text, then the other matches. A text long
// enough for the trigrams reads every match once, for the count and the page
// alike; a shorter one tries its exact and prefix groups, which settle the
// count when they hold more matches than the cap, and finds a page past the
// cap from the groups and a walk of the name index.

#include <cstdint>
#include <string>
#include <vector>

#include "services/search/search_run.h"

namespace cv::search {

// The ranked order's group of a name: 0 when it folds to `text`, 1 when its
// fold begins with it, else 2.
int rank_group(const std::string& name, const std::string& text, std::string& folded);

// Whether the search is ranked in an order its groups give, with a page to
// read.
bool ranked_groups_first(const SearchPlan& plan);

// A text long enough for the trigrams: the whole result from one pass over
// its matches. False, with nothing done, for other searches.
bool ranked_in_one_pass(SearchRun& run, CardSearchResult& result);

// A shorter text: a single letter is counted now (within `budget` thousand
// steps unless the kept names answer it), and a text the count has not read
// tries its exact and prefix groups, which give the whole result when they
// hold more matches than the cap (true).
bool ranked_groups_settle(SearchRun& run, Count& count, int budget, CardSearchResult& result);

// The page past the cap, from the groups.
std::vector<int64_t> ranked_page(SearchRun& run);

}  // namespace cv::search
