#pragma once

// Whether a deck can be built from the collection: its mainboard and
// commander cards (by card, across printings) against the copies owned, the
// copies the other decks use, and the wishlist, in one statement. Prices are
// dollars whatever the currency setting. The caller holds the lock.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"

namespace cv::decks {

struct BuildabilityRow {
  std::string name;
  std::string oracle_id;
  std::string scryfall_id;
  int64_t needed = 0;
  int64_t owned = 0;
  // Owned copies of the printings the deck names, each counted at most as
  // often as the deck names it.
  int64_t owned_exact = 0;
  int64_t owned_other_printing = 0;
  int64_t committed_elsewhere = 0;
  int64_t other_decks = 0;
  std::optional<std::string> other_deck_names;
  int64_t available = 0;
  int64_t missing = 0;
  bool in_wishlist = false;
  std::optional<std::string> locations;
  double unit_usd = 0;
  double cost = 0;
};

struct DeckBuildability {
  int64_t total_cards = 0;
  int64_t owned_cards = 0;
  double buildable_pct = 0;
  int64_t missing_count = 0;
  double missing_cost_usd = 0;
  int64_t missing_cost_unpriced = 0;
  std::vector<BuildabilityRow> missing;
  std::vector<BuildabilityRow> wrong_printing;
  std::vector<BuildabilityRow> contested;
  int64_t available_cards = 0;
  double available_pct = 0;
};

// An unknown deck, or one without mainboard and commander rows, measures
// all zero. Throws AppError Database.
DeckBuildability deck_buildability(db::Connection& conn, int64_t deck_id);

}  // namespace cv::decks

namespace cv::json {

template <>
struct Record<decks::BuildabilityRow> {
  using R = decks::BuildabilityRow;
  static constexpr const char* name = "BuildabilityRow";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("oracle_id", &R::oracle_id), field("scryfall_id", &R::scryfall_id),
      field("needed", &R::needed), field("owned", &R::owned), field("owned_exact", &R::owned_exact),
      field("owned_other_printing", &R::owned_other_printing), field("committed_elsewhere", &R::committed_elsewhere),
      field("other_decks", &R::other_decks), field("other_deck_names", &R::other_deck_names),
      field("available", &R::available), field("missing", &R::missing), field("in_wishlist", &R::in_wishlist),
      field("locations", &R::locations), field("unit_usd", &R::unit_usd), field("cost", &R::cost));
};

template <>
struct Record<decks::DeckBuildability> {
  using R = decks::DeckBuildability;
  static constexpr const char* name = "DeckBuildability";
  static constexpr auto fields = std::make_tuple(
      field("total_cards", &R::total_cards), field("owned_cards", &R::owned_cards),
      field("buildable_pct", &R::buildable_pct), field("missing_count", &R::missing_count),
      field("missing_cost_usd", &R::missing_cost_usd), field("missing_cost_unpriced", &R::missing_cost_unpriced),
      field("missing", &R::missing), field("wrong_printing", &R::wrong_printing), field("contested", &R::contested),
      field("available_cards", &R::available_cards), field("available_pct", &R::available_pct));
};

}  // namespace cv::json
