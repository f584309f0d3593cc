/*
 * Normalises noisy OCR text and scores it against card names, using ICU for UTF-8 decoding,
 * character classes and lower-casing. normalize_scan_text keeps lower-cased letters and digits and
 * turns everything else into single blanks. name_similarity compares two such strings by
 * code-point edit distance, both raw and after text::ocrfold, then adds prefix or containment
 * bonuses. escape_like prepares text for the LIKE patterns the scan search builds.
 */
#include "services/scan/scan_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "base/text/fold.h"

namespace cv::scan {

namespace {

// Malformed UTF-8 yields U+FFFD for each bad sequence U8_NEXT reports, so distances still count
// those bytes as differing characters.
std::vector<UChar32> code_points(std::string_view s) {
  std::vector<UChar32> out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, len = static_cast<int32_t>(s.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

// Counts alphabetic characters and all three numeric categories as kept, so Roman numeral letters
// and superscript digits survive normalisation.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The full lower-case mapping of one character on its own (İ → i̇, Σ → σ).
void append_lower(UChar32 c, std::string& out) {
  // The character is lowered on its own, so context rules such as final sigma never apply.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, c);
  // Full mappings can expand into several code points, as İ does into two, and eight UTF-16 units
  // leave room for that.
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
  // If ICU reports failure, falls back to the one-to-one simple mapping.
  if (U_FAILURE(status)) {
    n = 0;
    U16_APPEND_UNSAFE(dst, n, u_tolower(c));
  }
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(dst, i, n, cp);
    char buf[4];
    int32_t k = 0;
    U8_APPEND_UNSAFE(buf, k, cp);
    out.append(buf, static_cast<size_t>(k));
  }
}

// Uses two rolling rows: O(|a|·|b|) time and O(|b|) memory.
size_t distance(const std::vector<UChar32>& a, const std::vector<UChar32>& b) {
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 0; i < a.size(); ++i) {
    cur[0] = i + 1;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t substitute = prev[j - 1] + (a[i] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({substitute, prev[j] + 1, cur[j - 1] + 1});
    }
    // After the swap, prev holds the row just finished, which is why the result is read from prev.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// For example, "saga" against "sags" has distance 1 over length 4, giving 0.75. Two empty strings
// count as identical.
double likeness(std::string_view a, std::string_view b) {
  auto ca = code_points(a), cb = code_points(b);
  size_t longest = std::max(ca.size(), cb.size());
  if (longest == 0) return 1.0;
  return 1.0 - static_cast<double>(distance(ca, cb)) / static_cast<double>(longest);
}

}  // namespace

std::string normalize_scan_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool wrote_since_space = false;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0, len = static_cast<int32_t>(text.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // Malformed bytes (c < 0) act as separators.
    if (c >= 0 && is_alphanumeric(c)) {
      append_lower(c, out);
      wrote_since_space = true;
    } else if (wrote_since_space) {
      out += ' ';
      wrote_since_space = false;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

size_t edit_distance(std::string_view a, std::string_view b) { return distance(code_points(a), code_points(b)); }

double name_similarity(std::string_view scan, std::string_view name) {
  // Exact equality returns 1.0 at once, skipping the bonuses.
  if (scan == name) return 1.0;
  double score = likeness(scan, name);
  std::string fs = text::ocrfold(scan), fn = text::ocrfold(name);
  // Texts that are equal after ocrfold score at least 0.97, however far apart their raw forms are.
  if (fs == fn) {
    score = std::max(score, 0.97);
  } else {
    score = std::max(score, likeness(fs, fn));
  }
  // "lightning" against "lightning bolt" has raw likeness 1 − 5/14 ≈ 0.643. The prefix bonus
  // raises it to ≈ 0.843, unless the folded likeness is higher.
  if (name.starts_with(scan) || scan.starts_with(name)) {
    score += 0.2;
  } else if (name.find(scan) != std::string_view::npos) {
    score += 0.1;
  }
  // The clamp keeps bonuses from pushing the score past 1.
  return std::clamp(score, 0.0, 1.0);
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Checking byte by byte works for UTF-8, since these ASCII bytes never occur inside multibyte
    // sequences.
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace cv::scan
