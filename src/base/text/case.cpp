/*
 * Maps UTF-8 text to lower or upper case. Pure ASCII input is mapped byte by byte; any other input
 * is decoded into ICU's string type, mapped in the root locale and encoded back to UTF-8. The
 * search form lowers only ASCII letters unless one of two particular characters appears.
 */
#include "base/text/case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace cv::text {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

template <class Map>
std::string icu_map(std::string_view s, Map map) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  map(u);
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view s) {
  // For example "ABC" becomes "abc" here without ICU; one byte at or above 0x80 sends the whole
  // text through ICU instead.
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return icu_map(s, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

std::string lower_for_ascii_search(std::string_view s) {
  // Only the two sequences named in the header take the full mapping; without them, any other
  // non-ASCII byte is copied unchanged.
  if (s.find("\xE2\x84\xAA") != std::string_view::npos || s.find("\xC4\xB0") != std::string_view::npos)
    return unicode_lower(s);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_upper(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return icu_map(s, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

}  // namespace cv::text
