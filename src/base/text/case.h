#pragma once

#include <string>
#include <string_view>

namespace cv::text {

// Full Unicode lower-case mapping of UTF-8 text in the root locale (so a
// Turkish machine gives the same keys); ASCII text takes a fast path.
std::string unicode_lower(std::string_view s);
// The full upper-case mapping likewise ("ß" becomes "SS").
std::string unicode_upper(std::string_view s);

}  // namespace cv::text
