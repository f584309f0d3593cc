#pragma once

// Cards to add to a deck, from the local catalogue only: cards of the deck's
// game that it does not hold (in any board), within its colour identity and
// legal in its format, sorted into the game's roles, the ones that fit the
// commander's creature types and themes first. The caller holds the lock.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/cards/card_record.h"

namespace cv::decks {

struct RoleGroup {
  std::string role;
  std::vector<cards::Card> cards;
};

struct Suggestions {
  std::vector<std::string> color_identity;
  std::vector<RoleGroup> groups;
};

// The role of a Magic card by its type line and rules text: lands, ramp,
// removal, card draw or other.
std::string card_role(std::string_view type_line, std::string_view oracle_text);
// The role of a card of another game (or "other") by its type line.
std::string game_card_role(std::string_view game, std::string_view type_line);

// Up to `limit` cards per role, empty roles left out. Throws AppError
// NotFound "deck {id}", Database.
Suggestions suggest_cards(db::Connection& conn, int64_t deck_id, uint32_t limit);

}  // namespace cv::decks

namespace cv::json {

template <>
struct Record<decks::RoleGroup> {
  using R = decks::RoleGroup;
  static constexpr const char* name = "RoleGroup";
  static constexpr auto fields = std::make_tuple(field("role", &R::role), field("cards", &R::cards));
};

template <>
struct Record<decks::Suggestions> {
  using R = decks::Suggestions;
  static constexpr const char* name = "Suggestions";
  static constexpr auto fields =
      std::make_tuple(field("color_identity", &R::color_identity), field("groups", &R::groups));
};

}  // namespace cv::json
