#pragma once

#include <string>
#include <string_view>

namespace cv::text {

// Full Unicode lower-case mapping of UTF-8 text in the root locale (so a
// Turkish machine gives the same keys); ASCII text takes a fast path.
std::string unicode_lower(std::string_view s);
// A lower-case form for finding ASCII words in `s`: ASCII letters are lowered
// and every other character is kept. It finds an ASCII word exactly where the
// full mapping would, at a fraction of its cost; the two characters whose
// lower case is ASCII (KELVIN SIGN, capital I with dot above) make it take
// the full mapping.
std::string lower_for_ascii_search(std::string_view s);

// Full Unicode upper-case mapping, likewise (ß becomes SS).
std::string unicode_upper(std::string_view s);

}  // namespace cv::text
