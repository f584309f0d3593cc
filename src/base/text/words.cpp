/*
 * Classifies each UTF-8 character as a letter or digit or not, and uses that one decoding pass
 * either to keep only letters and digits or to split a name into words collected in a set.
 */
#include "base/text/words.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace cv::text {

namespace {

// Calls `f(begin, end, is_alnum)` for each character of `s`; malformed bytes
// come one at a time as non-alphanumeric.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < len) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // An ill-formed byte decodes to a negative value and so always counts as a separator.
    f(static_cast<size_t>(start), static_cast<size_t>(i), c >= 0 && is_alphanumeric(static_cast<char32_t>(c)));
  }
}

}  // namespace

bool is_alphanumeric(char32_t c) noexcept {
  // In ASCII only letters and digits count, so '_', '-' and apostrophes separate words.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  // Besides alphabetic characters, digits, letter numbers such as Roman numerals and other numbers
  // such as superscripts count.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string alphanumeric_only(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_char(s, [&](size_t b, size_t e, bool keep) {
    if (keep) out.append(s.substr(b, e - b));
  });
  return out;
}

void collect_name_words(std::string_view s, std::unordered_set<std::string>& words) {
  std::string word;
  auto flush = [&] {
    // Consecutive separators give empty words, which are skipped; "set" is skipped only when it
    // matches exactly, so "Set" survives unless lowered first.
    if (!word.empty() && word != "set") words.insert(word);
    word.clear();
  };
  for_each_char(s, [&](size_t b, size_t e, bool keep) {
    if (keep) {
      word.append(s.substr(b, e - b));
    } else {
      flush();
    }
  });
  // The last word has no separator after it, so it is flushed here; "core set 2019" yields
  // {"core", "2019"}.
  flush();
}

}  // namespace cv::text
