#include "services/search/search_run.h"

namespace cv::search {

std::string card_by_filters(std::string_view from, bool card_filters) {
  std::string out(from);
  constexpr std::string_view kCard = "CROSS JOIN cards c ON";
  if (const size_t at = out.find(kCard); card_filters && at != std::string::npos)
    out.replace(at, kCard.size(), "CROSS JOIN cards c INDEXED BY cv_cards_filters ON");
  return out;
}

std::string like_without_replanning(std::string sql) {
  constexpr std::string_view kBound = "LIKE ?", kSame = "LIKE ? || ''";
  for (size_t at = sql.find(kBound); at != std::string::npos; at = sql.find(kBound, at + kSame.size()))
    sql.replace(at, kBound.size(), kSame);
  return sql;
}

}  // namespace cv::search
