#pragma once

#include <string>
#include <string_view>

namespace cv::text {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// `s` with each ill-formed sequence (its maximal subpart) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace cv::text
