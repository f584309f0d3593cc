#pragma once

// One Scryfall card object becomes the rows of the catalogue tables: its card
// (by oracle id), its printing (by Scryfall id), its set, its current prices
// and a price-history point. Only English printings are kept.

#include <string_view>

#include "db/sqlite.h"
#include "services/scryfall/card_object.h"
#include "services/sync/catalog_result.h"

namespace cv::scryfall {

// The five statements of one batch, prepared right after its BEGIN.
struct CardStatements {
  db::Statement card;
  db::Statement printing;
  db::Statement set;
  db::Statement price;
  db::Statement history;

  static CardStatements prepare(db::Connection& conn);
};

// Writes the rows of one card object stamped `stamp`, raising `counts` as it
// goes. Answers false, writing nothing, for an object without a text `id` or
// whose `lang` is not exactly "en" (a missing `lang` counts as English).
// Throws db::SqliteError.
bool scryfall_card_rows(CardStatements& statements, const CardObject& card, std::string_view stamp,
                        sync::CatalogSyncResult& counts);

}  // namespace cv::scryfall
