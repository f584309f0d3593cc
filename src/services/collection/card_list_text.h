#pragma once

// Small text rules shared by the card-list parser and the collection CSV
// reader: Unicode white space, Unicode lower case and whole integers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text/case.h"

namespace cv::collection {

// `s` without the characters of the Unicode White_Space property at both
// ends. Ill-formed UTF-8 is never white space.
std::string_view trim_white_space(std::string_view s) noexcept;

using text::unicode_lower;

// An optional '+' or '-', then one or more ASCII digits and nothing else,
// within the range of int64_t. A sign alone is not one.
std::optional<int64_t> parse_whole_integer(std::string_view s) noexcept;

// The byte length of the first white-space character at or after `from`, and
// its offset; npos when there is none.
struct WhiteSpaceHit {
  size_t offset = std::string_view::npos;
  size_t length = 0;
};
WhiteSpaceHit find_white_space(std::string_view s, size_t from = 0) noexcept;

}  // namespace cv::collection
