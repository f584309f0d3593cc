#pragma once

// One row of a deck with its card, as the deck commands load it and the
// interface receives it, and the tag-list rule that turns a row's stored tag
// text into its `tags`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "services/cards/card_record.h"

namespace cv::decks {

struct DeckCard {
  cards::Card card;
  // The `deck_cards` row id, not a printing id.
  int64_t id = 0;
  // The board: commander, companion, mainboard, extra, sideboard, maybeboard,
  // token, or whatever text a caller stored.
  std::string category;
  int64_t quantity = 0;
  std::optional<std::string> custom_category;
  std::vector<std::string> tags;
};

// The stored tag text ("Ramp, draw") as a list: split at commas, each piece
// trimmed of Unicode white space, empty pieces dropped, sorted stably by the
// lower-case form, and of pieces that lower-case alike only the first kept.
std::vector<std::string> parse_tag_list(const std::optional<std::string>& text);
std::vector<std::string> parse_tag_list(std::string_view text);

// The stored form of a tag list: `parse_tag_list` of the tags joined with
// commas, written back joined with ", "; none for an empty list. A tag that
// holds a comma thus becomes two.
std::optional<std::string> stored_tag_text(const std::vector<std::string>& tags);

}  // namespace cv::decks

namespace cv::json {

template <>
struct Record<decks::DeckCard> {
  using R = decks::DeckCard;
  static constexpr const char* name = "DeckCard";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("category", &R::category), field("quantity", &R::quantity),
                      field("custom_category", &R::custom_category), field("tags", &R::tags), field("card", &R::card));
};

}  // namespace cv::json
