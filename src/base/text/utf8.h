#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cv::text {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// The number of code points (Unicode scalar values) of well-formed UTF-8.
size_t count_code_points(std::string_view s) noexcept;

// The first `n` code points of well-formed UTF-8 (all of it when shorter).
std::string_view first_code_points(std::string_view s, size_t n) noexcept;

// `s` with each ill-formed sequence (its maximal subpart) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace cv::text
