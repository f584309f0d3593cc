#pragma once

// Single-card questions of the interface: a printing by id, a card's
// printings, a printing by set and number, the active game's sets and
// rarities, a random printing and a card's related parts. All run on the
// caller's connection while the caller holds it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/cards/card_record.h"

namespace cv::cards {

struct CardSet {
  std::string code;
  std::string name;
  std::optional<std::string> set_type;
  std::optional<std::string> released_at;
  std::optional<int64_t> card_count;  // printings stored under the code, counted now
};

struct RelatedCard {
  std::string name;
  std::string component;  // "combo_piece" when the part names none
  std::optional<std::string> type_line;
  std::optional<std::string> scryfall_id;  // the newest printing of that name
  std::optional<std::string> image_small;
};

// A printing with its stats. Throws AppError: NotFound with the id when no
// printing has it (compared exactly), Database on an SQL or mapping failure.
Card get_card(db::Connection& conn, std::string_view scryfall_id);

// Every printing of a card, newest first, undated last. Throws Database.
std::vector<Card> get_printings(db::Connection& conn, std::string_view oracle_id);

// The printing with that set code and collector number (both trimmed of
// Unicode white space, compared ASCII-case-blind), or nullopt when none
// matches; with `game`, only that game's printings count (set codes and
// numbers repeat across games). Throws Database on an SQL or mapping
// failure, so that callers that must tell a broken catalogue from an
// unknown card can.
std::optional<Card> lookup_by_set_number(db::Connection& conn, std::string_view set_code, std::string_view number,
                                         std::optional<std::string_view> game = std::nullopt);
// The command's form: any failure answers null, as a miss does.
std::optional<Card> find_by_set_number(db::Connection& conn, std::string_view set_code, std::string_view number,
                                       std::optional<std::string_view> game = std::nullopt) noexcept;

// The active game's sets, newest first. Throws Database.
std::vector<CardSet> list_sets(db::Connection& conn);
// The active game's non-empty rarities, most printings first. Throws Database.
std::vector<std::string> list_rarities(db::Connection& conn);
// A uniformly drawn printing of the active game, without stats. Throws
// NotFound "no cards in database" for an empty game, Database otherwise.
Card random_card(db::Connection& conn);

// The related parts listed in the card's `all_parts`, each with its newest
// printing when one has that exact name. Never throws: what cannot be read
// gives an empty list, or parts without a printing.
std::vector<RelatedCard> related_cards(db::Connection& conn, std::string_view oracle_id) noexcept;

// Drops leading and trailing Unicode White_Space; ill-formed bytes are kept.
std::string trim_unicode_space(std::string_view s);

}  // namespace cv::cards

namespace cv::json {

template <>
struct Record<cards::CardSet> {
  using S = cards::CardSet;
  static constexpr const char* name = "CardSet";
  static constexpr auto fields =
      std::make_tuple(field("code", &S::code), field("name", &S::name), field("set_type", &S::set_type),
                      field("released_at", &S::released_at), field("card_count", &S::card_count));
};

template <>
struct Record<cards::RelatedCard> {
  using R = cards::RelatedCard;
  static constexpr const char* name = "RelatedCard";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("component", &R::component), field("type_line", &R::type_line),
                      field("scryfall_id", &R::scryfall_id), field("image_small", &R::image_small));
};

}  // namespace cv::json
