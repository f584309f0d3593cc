#pragma once

// The bounds of what one row of the user's data holds. The commands that
// write the synced tables keep to them, and a pull refuses a cloud row that
// goes past them: one definition for both, so that every row one device
// writes is a row every other device takes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::collection {

// The most copies one row holds: a collection stack, a deck's card, a
// wishlist entry, a sealed item. Every path that sets or adds a quantity
// saturates here, so that a sum over every row stays far below the 64-bit
// limit (SQLite turns an overflowing sum into an error, and an overflowing
// addition into a float).
inline constexpr int64_t kMaxQuantity = 1'000'000;

// An edited collection stack keeps the count the user typed, 0 and fewer
// copies included, down to this.
inline constexpr int64_t kMinEditedStackQuantity = -kMaxQuantity;

// The longest text one column holds, in bytes.
inline constexpr size_t kMaxTextBytes = 64 * 1024;

// Refuses a text longer than kMaxTextBytes: InvalidInput "{what} is longer
// than 65536 bytes".
void require_short_text(std::string_view what, std::string_view text);
void require_short_text(std::string_view what, const std::optional<std::string>& text);
inline void require_short_text(std::string_view what, const std::string& text) {
  require_short_text(what, std::string_view(text));
}

// `text` followed by `suffix`, the text cut (at a character boundary) where
// the whole would pass kMaxTextBytes.
std::string with_suffix_within_limit(std::string_view text, std::string_view suffix);

}  // namespace cv::collection
