#pragma once

// One set file of the Pokémon TCG data set becomes catalogue rows: every card
// is its own oracle card ("pokemon:<id>") with one printing (the data set's
// id), its set, a current price row and, when TCGplayer gives a market price,
// a price-history point. Game statistics go into the card's `attributes`.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/sync/catalog_result.h"
#include "services/sync/catalog_rows.h"
#include "services/sync/default_printings.h"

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

// The rows of one or more set documents, gathered apart from the database
// so that sets can be read ahead of their writing.
struct PokemonSetRows {
  // `catalogue_filled` false (a first import) writes every row without
  // looking for it as stored first: none is.
  explicit PokemonSetRows(std::string stamp, bool catalogue_filled = true);

  // Adds `counts` to an import's.
  void count_into(sync::CatalogSyncResult& total) const;

  sync::CatalogRows rows;
  // The cards whose default printing writing these rows changes, noted as
  // they are written.
  sync::DefaultPrintings defaults;
  // What writing them adds to the import's counts.
  sync::CatalogSyncResult counts;
};

// Adds the rows of a set document (an object whose `data` holds the card
// objects, each carrying its set stub under `set`) to `into`. Returns the
// length of `data`, skipped elements included; 0, adding nothing, when
// `data` is missing, not an array or empty.
size_t gather_pokemon_set(const json::Value& set_document, PokemonSetRows& into);

// Writes gathered rows in one transaction of their own, with their cards'
// default printings, timing its steps into `phases` when given. `writer`,
// when given, takes the rows and writes them with the statements it
// prepared for the sets before (rows of `PokemonSetRows`). Throws
// db::SqliteError after rolling the set back.
void write_pokemon_set(db::Connection& conn, PokemonSetRows& set, sync::ImportPhases* phases = nullptr,
                       sync::CatalogRows* writer = nullptr);

// Gathers and writes one set document, raising `counts`. Returns the length
// of `data`, skipped elements included; 0 without touching the database when
// `data` is missing, not an array or empty. A stored price is kept when the
// card comes without one. Throws db::SqliteError after rolling the set back.
size_t import_pokemon_set(db::Connection& conn, const json::Value& set_document, sync::CatalogSyncResult& counts);

}  // namespace cv::pokemon
