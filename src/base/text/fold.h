#pragma once

#include <string>
#include <string_view>

// Name folding shared by the host and the SQL functions of the same names.
// Folded names are stored (the printing-name index) and later compared with
// texts folded at query time, so both sides must run this one code: the case
// mappings come from the ICU this program links (Debian 12: ICU 72, Unicode
// 15.0). Changing that version may change stored folds of rare characters.
//
// Input is UTF-8. Neither function fails on text and neither reads the locale.
// Ill-formed UTF-8 is not refused: each maximal ill-formed subsequence reads
// as U+FFFD, so the result is always well-formed UTF-8. Callers that must
// refuse bad input (the SQL functions) check it before calling.
//
// The two-argument forms write into `out`, replacing its content and reusing
// its capacity; `utf8` must not view `out`'s own buffer.
namespace cv::text {

// Lower-cases code point by code point without context (a capital sigma is
// always σ; İ gives i + U+0307), then drops the marks of the precomposed Latin
// letters of the fold table (à→a, æ→ae, ß→ss, þ→th, ...). Everything else,
// including decomposed marks and letters such as đ or ħ, passes unchanged.
std::string fold(std::string_view utf8);
void fold(std::string_view utf8, std::string& out);

// Makes look-alike characters of optical recognition compare equal: Unicode
// lower-casing of the whole text (a final capital sigma becomes ς), then
// "rn"→m, "vv"→w, "cl"→d, then one class per confusable character (i l 1 !
// | → 1, o d q 0 → 0, ...). Diacritics are kept; the SQL function `ocrfold`
// is ocrfold(fold(x)).
std::string ocrfold(std::string_view utf8);
void ocrfold(std::string_view utf8, std::string& out);

}  // namespace cv::text
