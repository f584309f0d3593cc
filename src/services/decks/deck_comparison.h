#pragma once

// Two decks side by side: their mainboard and commander cards matched by
// card (across printings), with each deck's dollar value and the value of
// what both hold. Reads only; the caller holds the lock.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"

namespace cv::decks {

struct CompareLine {
  std::string name;
  int64_t qty_a = 0;
  int64_t qty_b = 0;
};

struct DeckComparison {
  std::string deck_a;
  std::string deck_b;
  std::vector<CompareLine> shared;
  std::vector<CompareLine> only_a;
  std::vector<CompareLine> only_b;
  double value_a = 0;
  double value_b = 0;
  double shared_value = 0;
};

// A missing deck is named "Deck {id}" and holds nothing. Lists are in byte
// order of the name. Throws AppError Database.
DeckComparison compare_decks(db::Connection& conn, int64_t a_id, int64_t b_id);

}  // namespace cv::decks

namespace cv::json {

template <>
struct Record<decks::CompareLine> {
  using R = decks::CompareLine;
  static constexpr const char* name = "CompareLine";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("qty_a", &R::qty_a), field("qty_b", &R::qty_b));
};

template <>
struct Record<decks::DeckComparison> {
  using R = decks::DeckComparison;
  static constexpr const char* name = "DeckComparison";
  static constexpr auto fields = std::make_tuple(
      field("deck_a", &R::deck_a), field("deck_b", &R::deck_b), field("shared", &R::shared),
      field("only_a", &R::only_a), field("only_b", &R::only_b), field("value_a", &R::value_a),
      field("value_b", &R::value_b), field("shared_value", &R::shared_value));
};

}  // namespace cv::json
