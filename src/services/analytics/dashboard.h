#pragma once

// The dashboard's one record for the active game: what the collection and
// wishlist hold and are worth, how many decks and catalogue printings there
// are, when the catalogue was last synced, and the decks edited last.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "services/decks/deck_records.h"

namespace cv {
struct AppState;
}

namespace cv::analytics {

struct DashboardSummary {
  double collection_value_usd = 0;  // in the chosen currency, rounded to cents
  int64_t cards_owned = 0;
  int64_t unique_cards_owned = 0;
  int64_t deck_count = 0;
  int64_t wishlist_count = 0;  // wanted copies
  double wishlist_value_usd = 0;
  int64_t card_db_count = 0;
  std::optional<std::string> last_sync_at;
  std::vector<decks::Deck> recent_decks;  // at most five, latest edit first, as the deck list reads them
};

inline constexpr int64_t kRecentDecks = 5;

// Takes the database lock for the figures, then again for the recent decks.
// Answers again from memory while the database shows no write since (see
// db/data_stamp.h).
// Throws AppError: StateLocked, Database.
DashboardSummary dashboard_summary(AppState& state);

}  // namespace cv::analytics

namespace cv::json {

template <>
struct Record<analytics::DashboardSummary> {
  using R = analytics::DashboardSummary;
  static constexpr const char* name = "DashboardSummary";
  static constexpr auto fields = std::make_tuple(
      field("collection_value_usd", &R::collection_value_usd), field("cards_owned", &R::cards_owned),
      field("unique_cards_owned", &R::unique_cards_owned), field("deck_count", &R::deck_count),
      field("wishlist_count", &R::wishlist_count), field("wishlist_value_usd", &R::wishlist_value_usd),
      field("card_db_count", &R::card_db_count), field("last_sync_at", &R::last_sync_at),
      field("recent_decks", &R::recent_decks));
};

}  // namespace cv::json
