#pragma once

// The two optimisers of a deck: printings chosen by a criterion for every
// row, and the mainboard's basic lands shared out by the colours its spells
// ask for. Each writes in one transaction: a failure leaves the deck as it
// was. The caller holds the lock.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"

namespace cv::decks {

struct PrintingSwapResult {
  int64_t swapped = 0;
  double value_before = 0;
  double value_after = 0;
};

// The ORDER BY of the candidate printing for a criterion (lower-cased first):
// expensive/most_expensive, oldest, newest, else cheapest.
std::string_view printing_criterion_order(std::string_view criterion);

// Moves every row of the deck (all boards) to the first printing of its card
// by the criterion, among owned printings and/or priced ones when asked.
// No refresh: a printing keeps the card and so its colours. Throws AppError Database.
PrintingSwapResult optimize_deck_printings(db::Connection& conn, int64_t deck_id, std::string_view criterion,
                                           bool limit_to_collection, bool require_priced);

// One basic land and its new count.
struct BasicCount {
  std::string name;
  int64_t count = 0;
};

struct BasicsResult {
  bool changed = false;
  int64_t total = 0;
  std::vector<BasicCount> counts;
};

// The share of `total` basics per colour (Plains, Island, Swamp, Mountain,
// Forest) for the five demands: rounded down, the rest handed out by the
// largest fractions (ties in table order), colours without demand passed over.
std::vector<int64_t> distribute_basics(const std::vector<double>& demand, int64_t total);

// Rewrites the mainboard's basic lands of a Magic deck by its colour demand,
// keeping their number. Every printing is found before anything changes; a
// basic that must receive copies but has no printing in the deck or the
// catalogue fails the whole change (AppError InvalidInput naming it) with
// the deck untouched. Throws AppError Database ("Query returned no rows" for
// an unknown deck), InvalidInput "basic-land optimization is only for Magic decks".
BasicsResult optimize_deck_basics(db::Connection& conn, int64_t deck_id);

}  // namespace cv::decks

namespace cv::json {

template <>
struct Record<decks::PrintingSwapResult> {
  using R = decks::PrintingSwapResult;
  static constexpr const char* name = "PrintingSwapResult";
  static constexpr auto fields = std::make_tuple(field("swapped", &R::swapped), field("value_before", &R::value_before),
                                                 field("value_after", &R::value_after));
};

// A count is written as the pair ["Forest", 12].
template <>
struct Kind<decks::BasicCount> {
  static std::string expectation() { return "a basic land and its count"; }
  static void write(Writer& w, const decks::BasicCount& c) {
    w.begin_array();
    w.string(c.name);
    Kind<int64_t>::write(w, c.count);
    w.end_array();
  }
};

template <>
struct Record<decks::BasicsResult> {
  using R = decks::BasicsResult;
  static constexpr const char* name = "BasicsResult";
  static constexpr auto fields =
      std::make_tuple(field("changed", &R::changed), field("total", &R::total), field("counts", &R::counts));
};

}  // namespace cv::json
