#pragma once

#include <optional>
#include <string_view>

namespace cv::text {

// A decimal number as card services and collection files write prices: an
// optional sign, digits with at most one point, an optional exponent, and
// nothing else. "inf", "nan", hex, blanks and values that overflow are not
// numbers here, so a price read through this is always finite.
std::optional<double> parse_finite_decimal(std::string_view s) noexcept;

}  // namespace cv::text
