#pragma once

// What the rule sets share: reading the JSON texts stored with a card, board
// sums and the casual and closing rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/saturating.h"
#include "json/record.h"
#include "services/deck_validation/deck_stats.h"

namespace cv::deck_validation::detail {

inline constexpr std::string_view kCasualMessage = "Casual format — no legality constraints enforced.";
inline constexpr std::string_view kLegalMessage = "Deck is legal for this format.";

// A stored JSON array whose every element is a string; none otherwise. The
// reference stays valid until this thread's next call.
const std::optional<std::vector<std::string>>& string_array(const std::optional<std::string>& text);
// A stored JSON object whose every value is a string; none otherwise. The
// reference stays valid until this thread's next call.
const std::optional<json::Value>& string_object(const std::optional<std::string>& text);

// The type line lowered for finding ASCII words (land, creature, basic…);
// empty when absent.
std::string lower_type_line(const DeckCard& row);

inline bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The sum of the stored quantities of the rows on `board` (not clamped).
int64_t board_sum(const std::vector<DeckCard>& rows, std::string_view board);

bool is_casual(std::string_view format);
// The verdict of a casual deck: legal, with `prefix` messages first.
DeckValidation casual_verdict(const std::string& format, std::vector<std::string> prefix = {});
// Adds `closing` when the deck is still legal and nothing was said.
void close_verdict(DeckValidation& v, std::string_view closing = kLegalMessage);

}  // namespace cv::deck_validation::detail
