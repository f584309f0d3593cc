#pragma once

// What the plan of a search and its run share: statement texts and helpers,
// and the values kept of the faces of cards.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/search/card_search.h"

namespace cv::search {

inline constexpr std::string_view kDefaultOrder = "p.name ASC";

// A card reached from its printing by its id: with the index of the filter
// columns, read from that narrow entry; the wide card row is read only for a
// condition on another column, and only for the cards that pass the others.
std::string card_by_filters(std::string_view from, bool card_filters);

// SQLite prepares a statement again each time a parameter that a LIKE takes
// its pattern from is bound, in case the pattern's fixed start could use an
// index; none of these patterns can (each tests a function's value or starts
// with a wildcard), and the walks of a short name's ranges, bound once per
// range, were prepared that often. `? || ''` gives the same text and is no
// such parameter.
std::string like_without_replanning(std::string sql);

struct FaceCards {
  std::vector<int64_t> rowids;  // of each card, in order
  // The card's own rules text (lower case in ASCII), power, toughness and
  // loyalty (as the faces' below), which the conditions test first.
  std::vector<std::optional<std::string>> own_texts;
  std::vector<std::array<std::optional<double>, 3>> own_numbers;
  // Each face's rules text that its card lacks, lower case in ASCII and
  // followed by a NUL, with where it ends and the index of its card.
  std::string texts;
  std::vector<uint32_t> text_ends;
  std::vector<uint32_t> text_cards;
  // Each face's power, toughness and loyalty that its card lacks and that
  // the search compares (they begin with a digit), read as SQLite reads them,
  // with the index of its card.
  std::array<std::vector<std::pair<double, uint32_t>>, 3> numbers;
};

// The cards that pass `test` through one of their faces and not by their
// own value (those the test without the faces finds), in order, by their
// indexes in `faces`.
std::vector<uint32_t> face_matches(const FaceCards& faces, const FacesTest& test);

}  // namespace cv::search
