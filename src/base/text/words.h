#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace cv::text {

// True for a character with the Unicode Alphabetic property or of a numeric
// category (Nd, Nl, No): what counts as a letter or digit in names and numbers.
bool is_alphanumeric(char32_t c) noexcept;

// The letters and digits of `s`, in order; every other character (and any
// byte that is not well-formed UTF-8) is dropped.
std::string alphanumeric_only(std::string_view s);

// Splits `s` at every character that is not a letter or digit and inserts
// each word into `words`, skipping empty words and the word "set" (compared
// exactly: callers lower-case first).
void collect_name_words(std::string_view s, std::unordered_set<std::string>& words);

}  // namespace cv::text
