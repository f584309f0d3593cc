/*
 * Checks a price text against a strict decimal grammar by hand, then converts it with from_chars
 * and refuses anything not finite, so only plain signed decimals with an optional exponent come
 * back as values.
 */
#include "base/text/number.h"

#include <charconv>
#include <cmath>

namespace cv::text {
namespace {

// Adds to `count` rather than resetting it, so the caller sums the digits on both sides of the
// point.
size_t skip_digits(std::string_view s, size_t i, size_t& count) noexcept {
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++count;
  return i;
}

}  // namespace

std::optional<double> parse_finite_decimal(std::string_view s) noexcept {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  i = skip_digits(s, i, digits);
  if (i < s.size() && s[i] == '.') i = skip_digits(s, i + 1, digits);
  // Integer and fraction digits count together: ".5" and "5." pass, while ".", "+" or an empty
  // text fail here.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent_digits = 0;
    i = skip_digits(s, i, exponent_digits);
    if (exponent_digits == 0) return std::nullopt;
  }
  // Trailing text such as "1x" or "1e5 " is refused.
  if (i != s.size()) return std::nullopt;
  // from_chars takes no leading plus.
  std::string_view number = s.front() == '+' ? s.substr(1) : s;
  double value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A text like "1e999" fits the grammar but is out of range, so it is refused here.
  if (ec != std::errc() || ptr != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace cv::text
