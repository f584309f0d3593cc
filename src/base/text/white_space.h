#pragma once

#include <string_view>

namespace cv::text {

// `s` without the characters of the Unicode White_Space property at both
// ends. Ill-formed bytes count as non-space and are kept.
std::string_view trim_white_space(std::string_view s) noexcept;

// True when nothing but White_Space is left.
inline bool is_blank(std::string_view s) noexcept { return trim_white_space(s).empty(); }

}  // namespace cv::text
