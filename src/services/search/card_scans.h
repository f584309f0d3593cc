#pragma once

// Searches that scan every card: the cards' narrow filter entries read first
// (an index of our own), the printings in turn when a printing column is
// tested, and each card's tests in the order that fails cheapest first.

#include <string>
#include <string_view>
#include <vector>

#include "services/search/search_run.h"

namespace cv::search {

// The game's test. A game holds most of the catalogue: its index is never
// the way in (the cards table keeps no statistics that would tell the
// planner so).
inline constexpr std::string_view kGameTest = "+c.game = ?";

// The cards read through the narrow index of their filter columns.
inline constexpr std::string_view kCardsByFilters = "cards c INDEXED BY cv_cards_filters";

// The same rows as each card's default printing, read printing by printing
// in the table's order: a filter on printing columns tests each row as it
// comes, and only the printings that pass look up their default choice and
// their card.
inline constexpr std::string_view kFromPrintingScan =
    "FROM card_printings p "
    "CROSS JOIN default_printing rep ON rep.scryfall_id = p.scryfall_id "
    "CROSS JOIN cards c INDEXED BY cv_cards_filters ON c.oracle_id = p.oracle_id";

// Orders the plan's conditions (`conds`, with their values in
// `plan.params`) so that the cheap tests come first, and notes where the
// game's test goes (`SearchPlan::game_last`). `game_alone`: the catalogue
// holds no card of another game.
void test_cheapest_first(SearchPlan& plan, std::vector<std::string>& conds, bool game_alone);

// A search of each card's default printing, without a name test: the cards'
// filter entries first, where that index is there (`SearchPlan::cards_first`).
void read_cards_first(SearchPlan& plan, const SearchIndexes& indexes);

}  // namespace cv::search
