#pragma once

// Collection files name a copy's language as the app that wrote them likes:
// codes ("en", "de"), names ("English", "German") or locales ("zh_CN").
// Stored, they must be one vocabulary, the catalogue's codes.

#include <string>
#include <string_view>

namespace cv::collection {

// The catalogue's code for a language given by name or locale (case and
// surrounding white space aside): "German" → "de", "Chinese Simplified" and
// "zh_CN" → "zhs". Anything else, codes included, comes back as given.
std::string language_code(std::string_view language);

}  // namespace cv::collection
