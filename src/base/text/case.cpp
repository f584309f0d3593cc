#include "base/text/case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace cv::text {

namespace {

template <bool Upper>
std::string map_case(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out(s);
    const char from = Upper ? 'a' : 'A', to = Upper ? 'A' : 'a';
    for (char& c : out)
      if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if constexpr (Upper) {
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view s) { return map_case<false>(s); }
std::string unicode_upper(std::string_view s) { return map_case<true>(s); }

}  // namespace cv::text
