#pragma once

// Whether a walk of the name index in name order is worth trying for a page
// past the cap, judged by what the count cost: a walk that would spend its
// budget for nothing is not begun.

#include <cstdint>
#include <string>

#include "services/search/search_run.h"

namespace cv::search {

// Whether a walk in name order would spend its budget for nothing, judged by
// the count: it read cards until it had 301 matches, and a walk that tests
// the same card columns finds its `want` matches at about the same density,
// reading every printing of the cards it passes (their default printing, the
// card). A test of printing columns, which the count paid for card by card
// and the walk reads first, keeps the walk.
bool walk_looks_hopeless(const SearchPlan& plan, const std::string& walk_where, int count_steps, uint64_t want,
                         int budget);

// After a count over the cards' scan in name order (or from a list's rows)
// that stopped at the cap: the walk's budget, and whether a walk within it
// looks hopeless. `count_steps`: the count statement's steps.
struct WalkJudged {
  int budget = 0;
  bool hopeless = false;
};
WalkJudged judge_walk_after_count(const Count& count, int count_steps, int walk_budget);

}  // namespace cv::search
