/*
 * Implements the parser's text helpers. Trimming goes to the shared white-space routine, and
 * integers are checked by hand before from_chars. White space is found by decoding UTF-8 with ICU
 * one code point at a time.
 */
#include "services/collection/card_list_text.h"

#include "base/text/white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>

namespace cv::collection {

namespace {

// The code point at `i` (advancing `i`), or a negative value for ill-formed UTF-8.
UChar32 next_code_point(std::string_view s, int32_t& i) noexcept {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

// A negative value marks ill-formed input and is rejected before the ICU property check.
bool is_space(UChar32 c) noexcept { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string_view trim_white_space(std::string_view s) noexcept {
  return text::trim_white_space(s);
}

std::optional<int64_t> parse_whole_integer(std::string_view s) noexcept {
  if (s.empty()) return std::nullopt;
  size_t digits_from = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (digits_from == s.size()) return std::nullopt;
  // The manual digit check refuses anything that from_chars would accept as a prefix, such as "4x"
  // or "1.5".
  for (size_t i = digits_from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  // from_chars takes '-' but not '+'.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), value);
  // An ec other than std::errc() covers values beyond int64_t, so a twenty-digit count gives
  // nullopt.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

WhiteSpaceHit find_white_space(std::string_view s, size_t from) noexcept {
  int32_t i = static_cast<int32_t>(from);
  const int32_t size = static_cast<int32_t>(s.size());
  while (i < size) {
    int32_t next = i;
    // offset is the byte index where the white-space character starts, and length is its UTF-8
    // byte count, for example 2 for U+00A0. A bad byte is stepped over and never counts as a hit.
    if (is_space(next_code_point(s, next))) return {static_cast<size_t>(i), static_cast<size_t>(next - i)};
    i = next;
  }
  return {};
}

}  // namespace cv::collection
