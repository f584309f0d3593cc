#pragma once

// One set file of the Pokémon TCG data set becomes catalogue rows: every card
// is its own oracle card ("pokemon:<id>") with one printing (the data set's
// id), its set, a current price row and, when TCGplayer gives a market price,
// a price-history point. Game statistics go into the card's `attributes`.

#include <cstddef>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/sync/catalog_result.h"

namespace cv::pokemon {

// "{supertype} — {subtypes joined by ', '}", or the bare supertype.
std::string pokemon_type_line(const json::Value& card);

// Ability, attack and rule lines joined by line feeds; none without lines.
std::optional<std::string> pokemon_rules_text(const json::Value& card);

// The legalities object with its text values lower-cased (others become the
// empty text), as compact JSON; none when `legalities` is not an object.
std::optional<std::string> pokemon_legalities(const json::Value& card);

// The TCGplayer market price: the first of normal, holofoil, reverseHolofoil
// and 1stEditionHolofoil with a numeric `market`, else the first other
// variant (by key) with one.
std::optional<double> pokemon_market_price(const json::Value& card);

// The card's `attributes` JSON (keys in byte order, compact).
std::string pokemon_attributes(const json::Value& card);

// Writes the cards of one set document (an object whose `data` holds the
// card objects, each carrying its set stub under `set`) in one transaction
// stamped once, raising `counts` as it goes. Returns the length of `data`,
// skipped elements included; 0 without touching the database when `data` is
// missing, not an array or empty. Throws db::SqliteError after rolling the
// set back. A stored price is kept when the card comes without one.
size_t import_pokemon_set(db::Connection& conn, const json::Value& set_document, sync::CatalogSyncResult& counts);

}  // namespace cv::pokemon
