#pragma once

// A deck's computed statistics, its validation verdict per game and format,
// and the Commander power estimate of Magic decks. Everything here is a pure
// computation over the deck's loaded rows: no table is read or written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "services/decks/deck_card.h"

namespace cv::deck_validation {

using decks::DeckCard;

// Magic colour pips of the main deck.
struct ColorCounts {
  int64_t w = 0;
  int64_t u = 0;
  int64_t b = 0;
  int64_t r = 0;
  int64_t g = 0;
  int64_t c = 0;
};

struct DeckValidation {
  // The deck's format as validated: lower-cased, not trimmed.
  std::string format;
  bool is_legal = true;
  std::vector<std::string> messages;
  std::vector<std::string> over_limit;
  // Magic Commander only: main-deck cards outside the commanders' identity.
  std::vector<std::string> off_color;
  // The stored time of the game's last catalogue sync; filled by the callers.
  std::optional<std::string> rule_source;
};

struct BracketEstimate {
  int64_t bracket = 0;
  std::string label;
  int64_t score = 0;
  std::vector<std::string> signals;
};

struct DeckStats {
  int64_t total_cards = 0;
  int64_t mainboard_cards = 0;
  int64_t land_count = 0;
  int64_t creature_count = 0;
  int64_t noncreature_count = 0;
  double average_mana_value = 0;
  // Entries 0 to 6 by mana value, entry 7 for 7 and more.
  std::vector<int64_t> mana_curve = std::vector<int64_t>(8, 0);
  ColorCounts color_distribution;
  std::map<std::string, int64_t> ink_distribution;
  std::vector<std::string> color_identity;
  double estimated_value_usd = 0;
  DeckValidation legality;
  BracketEstimate power;
};

// The statistics and verdict of one deck from its rows (as loaded: board,
// then card name), its `format` and its `game`. Never fails: absent or
// unreadable card fields count as empty.
DeckStats validate_deck(const std::vector<DeckCard>& rows, std::string_view format, std::string_view game);

enum class LegalityStatus { Legal, NotLegal, Unknown };

// A card's status in a lower-cased format from its stored legality object.
LegalityStatus legality_status(const std::optional<std::string>& legalities, std::string_view format);

// The names joined with ", ", or the first `max` of them followed by
// ", …and N more".
std::string join_limited(const std::vector<std::string>& names, size_t max);

// The high-impact cards that the power estimate counts, in its order.
const std::vector<std::string>& game_changer_names();

// --- the pieces `validate_deck` runs, exposed for their own tests -------------

// `land_count` is the statistics pass's count of land copies.
DeckValidation validate_magic(const std::vector<DeckCard>& rows, const std::string& format, int64_t land_count);
DeckValidation validate_pokemon(const std::vector<DeckCard>& rows, const std::string& format);
DeckValidation validate_yugioh(const std::vector<DeckCard>& rows, const std::string& format);
// Lower-cases `format` itself; also serves every game key not named above.
DeckValidation validate_lorcana(const std::vector<DeckCard>& rows, std::string_view format);
BracketEstimate estimate_bracket(const std::vector<DeckCard>& rows, double average_mana_value);

// An Extra Deck card: the lower-cased type line holds fusion, synchro, xyz or link.
bool is_extra_deck_type(const std::optional<std::string>& type_line);
// A Yu-Gi-Oh! card's copy limit in a lower-cased format from its legality
// object: the "<format>_limit" value, else 0 for banned and 2 for restricted.
std::optional<int64_t> yugioh_copy_limit(const std::optional<std::string>& legalities, std::string_view format);

}  // namespace cv::deck_validation

namespace cv::json {

template <>
struct Record<deck_validation::ColorCounts> {
  using R = deck_validation::ColorCounts;
  static constexpr const char* name = "ColorCounts";
  static constexpr auto fields = std::make_tuple(field("w", &R::w), field("u", &R::u), field("b", &R::b),
                                                 field("r", &R::r), field("g", &R::g), field("c", &R::c));
};

template <>
struct Record<deck_validation::DeckValidation> {
  using R = deck_validation::DeckValidation;
  static constexpr const char* name = "DeckValidation";
  static constexpr auto fields =
      std::make_tuple(field("format", &R::format), field("is_legal", &R::is_legal), field("messages", &R::messages),
                      field("over_limit", &R::over_limit), field("off_color", &R::off_color),
                      field("rule_source", &R::rule_source));
};

template <>
struct Record<deck_validation::BracketEstimate> {
  using R = deck_validation::BracketEstimate;
  static constexpr const char* name = "BracketEstimate";
  static constexpr auto fields = std::make_tuple(field("bracket", &R::bracket), field("label", &R::label),
                                                 field("score", &R::score), field("signals", &R::signals));
};

template <>
struct Record<deck_validation::DeckStats> {
  using R = deck_validation::DeckStats;
  static constexpr const char* name = "DeckStats";
  static constexpr auto fields = std::make_tuple(
      field("total_cards", &R::total_cards), field("mainboard_cards", &R::mainboard_cards),
      field("land_count", &R::land_count), field("creature_count", &R::creature_count),
      field("noncreature_count", &R::noncreature_count), field("average_mana_value", &R::average_mana_value),
      field("mana_curve", &R::mana_curve), field("color_distribution", &R::color_distribution),
      field("ink_distribution", &R::ink_distribution), field("color_identity", &R::color_identity),
      field("estimated_value_usd", &R::estimated_value_usd), field("legality", &R::legality),
      field("power", &R::power));
};

}  // namespace cv::json
