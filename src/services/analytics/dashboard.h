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

namespace cv {
struct AppState;
}

namespace cv::analytics {

// One deck as the deck list shows it (the `decks` row, members in that list's order).
struct RecentDeck {
  int64_t id = 0;
  std::string name;
  std::string format;
  std::optional<std::string> description;
  std::optional<std::string> color_identity;  // the stored JSON array text
  std::string game;
  std::optional<std::string> cover_image;
  std::string created_at;
  std::string updated_at;
};

struct DashboardSummary {
  double collection_value_usd = 0;  // in the chosen currency, rounded to cents
  int64_t cards_owned = 0;
  int64_t unique_cards_owned = 0;
  int64_t deck_count = 0;
  int64_t wishlist_count = 0;  // wanted copies
  double wishlist_value_usd = 0;
  int64_t card_db_count = 0;
  std::optional<std::string> last_sync_at;
  std::vector<RecentDeck> recent_decks;  // at most five, latest edit first
};

inline constexpr size_t kRecentDecks = 5;

// Takes the database lock for the figures, then again for the recent decks.
// Answers again from memory while the database shows no write since (see
// db/data_stamp.h).
// Throws AppError: StateLocked, Database.
DashboardSummary dashboard_summary(AppState& state);

}  // namespace cv::analytics

namespace cv::json {

template <>
struct Record<analytics::RecentDeck> {
  using R = analytics::RecentDeck;
  static constexpr const char* name = "Deck";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("name", &R::name), field("format", &R::format),
      field("description", &R::description), field("color_identity", &R::color_identity), field("game", &R::game),
      field("cover_image", &R::cover_image), field("created_at", &R::created_at),
      field("updated_at", &R::updated_at));
};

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
