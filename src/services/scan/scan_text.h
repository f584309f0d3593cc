#pragma once

// Text measures for matching the noisy OCR reading of a card's name band
// against catalogue names.

#include <cstddef>
#include <string>
#include <string_view>

namespace cv::scan {

// Unicode letters and digits, lower-cased (full mapping, per character),
// with every run of anything else turned into one blank; no blank at
// either end. "Urza's Saga,  " → "urza s saga".
std::string normalize_scan_text(std::string_view text);

// Levenshtein distance over code points: insert, delete, substitute at cost 1.
size_t edit_distance(std::string_view a, std::string_view b);

// 0..1 likeness of a normalised scan to a normalised name: edit-distance
// likeness, raised by look-alike folding (≥ 0.97 when the folded texts are
// equal), plus 0.2 when one is a prefix of the other, else 0.1 when the name
// contains the scan.
double name_similarity(std::string_view scan, std::string_view name);

// Escapes `\`, `%` and `_` for a LIKE pattern with ESCAPE '\'.
std::string escape_like(std::string_view text);

}  // namespace cv::scan
