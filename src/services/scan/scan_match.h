#pragma once

// Ranks catalogue cards against the OCR reading of a card's name: a wide SQL
// filter on folded names, then a host-side similarity score.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "services/cards/card_record.h"

namespace cv::scan {

inline constexpr int64_t kDefaultScanLimit = 8;
inline constexpr int64_t kMaxScanLimit = 25;
// The catalogue search keeps only cards scoring above this.
inline constexpr double kCatalogueMinScore = 0.3;
// Rows the SQL filter hands to scoring at most.
inline constexpr int kScanPoolSize = 500;

// The `limit` of `scan_match`: 8 when absent, else clamped to 1..25.
int64_t clamp_scan_limit(std::optional<int64_t> limit) noexcept;

// Up to `limit` cards of the active game, best first (one printing per card,
// its representative). Empty text or text of symbols only gives an empty list
// without touching the database. Throws AppError (Database).
std::vector<cards::Card> scan_candidates(db::Connection& conn, std::string_view text, int64_t limit);

// The same scoring over the given printings (any game; unknown ids ignored;
// one result per card), keeping scores above `min_score`. Throws Database.
std::vector<cards::Card> scan_candidates_within(db::Connection& conn, std::string_view text,
                                                const std::vector<std::string>& printing_ids, int64_t limit,
                                                double min_score);

}  // namespace cv::scan
