/*
 * Validates, measures, cuts and repairs UTF-8. Validation decodes each multi-byte sequence and
 * checks its value; counting and cutting only look at which bytes are continuation bytes, so their
 * results are meaningful only on well-formed input. Repair uses validation as a fast path and
 * otherwise rebuilds the text sequence by sequence with ICU's decoder.
 */
#include "base/text/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace cv::text {

bool is_valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Plain ASCII, most of any card text, is passed eight bytes at a time.
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      // Every high bit clear means all eight bytes are ASCII.
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len;
    uint32_t cp;
    // The lead byte fixes the length and its payload bits; a lone continuation byte (0x80–0xBF) or
    // a byte from 0xF8 up falls to the else branch and fails.
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p < len) return false;
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms are refused: C0 80 decodes to 0 with length 2, below 0x80.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    // F4 90 80 80 decodes to 0x110000, past the last code point; ED A0 80 decodes to a surrogate.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += len;
  }
  return true;
}

namespace {
bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

size_t count_code_points(std::string_view s) noexcept {
  size_t n = 0;
  // Each lead or ASCII byte starts one code point; continuation bytes add nothing.
  for (char c : s)
    if (!is_continuation(c)) ++n;
  return n;
}

std::string_view first_code_points(std::string_view s, size_t n) noexcept {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (is_continuation(s[i])) continue;
    // Cuts just before the lead byte of code point n+1: "aéb" with n = 2 gives "aé", and n = 0
    // gives an empty view.
    if (seen == n) return s.substr(0, i);
    ++seen;
  }
  return s;
}

std::string to_valid_utf8(std::string_view s) {
  // Valid input is returned as a plain copy.
  if (is_valid_utf8(s)) return std::string(s);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  std::string out;
  out.reserve(s.size() + 8);
  int32_t i = 0;
  while (i < len) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // U8_NEXT has already stepped past the maximal ill-formed subpart, so each subpart becomes
    // exactly one U+FFFD.
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      // Well-formed sequences are copied from the source bytes rather than re-encoded.
      out.append(s.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

}  // namespace cv::text
