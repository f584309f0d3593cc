#pragma once

#include <cstdint>
#include <limits>

namespace cv {

// a + b (and a - b) held at the ends of the int64_t range instead of overflowing (which
// is undefined): counts summed from stored quantities stay ordered and
// comparable whatever a row holds.
constexpr int64_t saturating_add(int64_t a, int64_t b) noexcept {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

constexpr int64_t saturating_sub(int64_t a, int64_t b) noexcept {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

}  // namespace cv
