/*
 * Enforces kMaxTextBytes per column: it refuses overlong text, and it joins a text to a suffix by
 * cutting the text so the whole fits.
 */
#include "services/collection/value_limits.h"

#include "base/app_error.h"

namespace cv::collection {

void require_short_text(std::string_view what, std::string_view text) {
  if (text.size() > kMaxTextBytes)
    throw AppError::invalid_input(std::string(what) + " is longer than " + std::to_string(kMaxTextBytes) + " bytes");
}

void require_short_text(std::string_view what, const std::optional<std::string>& text) {
  if (text) require_short_text(what, std::string_view(*text));
}

std::string with_suffix_within_limit(std::string_view text, std::string_view suffix) {
  if (text.size() + suffix.size() > kMaxTextBytes) {
    // With a 10-byte suffix, keep is 65,526. A suffix of the limit or more keeps none of the text
    // and leaves the suffix alone.
    size_t keep = suffix.size() < kMaxTextBytes ? kMaxTextBytes - suffix.size() : 0;
    // Back off continuation bytes so that no character is split.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    text = text.substr(0, keep);
  }
  return std::string(text) + std::string(suffix);
}

}  // namespace cv::collection
