#pragma once

#include "services/collection/records.h"

namespace cv::analytics {

// Money figures are returned rounded to cents, halves away from zero.
inline double round_cents(double value) { return collection::round_to(value, 100); }

}  // namespace cv::analytics
