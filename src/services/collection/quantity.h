#pragma once

#include <algorithm>
#include <cstdint>

namespace cv::collection {

// The most copies one row holds: a collection stack, a wishlist entry, a
// sealed item. Every path that sets or adds a quantity saturates here, so
// that a sum over every row stays far below the 64-bit limit (SQLite turns
// an overflowing sum into an error, and an overflowing addition into a float).
inline constexpr int64_t kMaxQuantity = 1'000'000;

// The quantity a row stores for a wanted one: at least 1, at most kMaxQuantity.
constexpr int64_t stack_quantity(int64_t wanted) noexcept { return std::clamp<int64_t>(wanted, 1, kMaxQuantity); }

// A change of quantity, bounded so that adding it to a stored quantity can
// never overflow.
constexpr int64_t quantity_change(int64_t delta) noexcept {
  return std::clamp<int64_t>(delta, -kMaxQuantity, kMaxQuantity);
}

}  // namespace cv::collection
