#pragma once

// Card-list text: one card per line with an optional count, set code and
// collector number, and section headers that pick the board of the lines
// after them. One parser serves deck import, collection-list import, the
// wishlist import and the matching of another player's haves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::collection {

// One card line. `set_code` is lower-cased; there is no foil member (a `*F*`
// marker is dropped from the name and not recorded).
struct DecklistEntry {
  std::string name;
  std::string board = "mainboard";
  std::optional<std::string> set_code;
  std::optional<std::string> collector_number;
  int64_t quantity = 1;
};

// The entries in line order. Never fails; unknown lines become card names.
std::vector<DecklistEntry> parse_decklist(std::string_view text);

// The card part of one line: name (possibly empty), set code, collector number.
struct CardLine {
  std::string name;
  std::optional<std::string> set_code;
  std::optional<std::string> collector_number;
};
CardLine parse_card_line(std::string_view card_text);

// The board sort key: commander 0 ... token 6; any other name (compared
// byte for byte) sorts after all seven.
int board_order(std::string_view board) noexcept;

// Every distinct board among `boards`, in board order, unknown names last in
// byte order.
std::vector<std::string> deck_sections_in_order(const std::vector<std::string>& boards);

// The same over a deck's cards, each carrying its board in `category`.
template <class Cards>
  requires requires(const Cards& cards) { std::string(cards.begin()->category); }
std::vector<std::string> deck_sections_in_order(const Cards& cards) {
  std::vector<std::string> boards;
  for (const auto& c : cards) boards.push_back(c.category);
  return deck_sections_in_order(boards);
}

}  // namespace cv::collection
