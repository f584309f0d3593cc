#pragma once

#include <algorithm>
#include <cstdint>

#include "services/collection/value_limits.h"

namespace cv::collection {

// The quantity a row stores for a wanted one: at least 1, at most kMaxQuantity.
constexpr int64_t stack_quantity(int64_t wanted) noexcept { return std::clamp<int64_t>(wanted, 1, kMaxQuantity); }

// The quantity an edited collection stack stores: as given, bounded so that
// no sum over the rows can overflow.
constexpr int64_t edited_stack_quantity(int64_t wanted) noexcept {
  return std::clamp<int64_t>(wanted, kMinEditedStackQuantity, kMaxQuantity);
}

// A change of quantity, bounded so that adding it to a stored quantity can
// never overflow.
constexpr int64_t quantity_change(int64_t delta) noexcept {
  return std::clamp<int64_t>(delta, -kMaxQuantity, kMaxQuantity);
}

}  // namespace cv::collection
