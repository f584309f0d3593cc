#pragma once

// The Pokémon catalogue from the public Pokémon TCG data set: its set list,
// then one card file per set, fetched and read on a few threads of their own.
// A first import writes every set in one transaction; a later one writes each
// set in a transaction of its own.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "services/sync/catalog_result.h"
#include "base/progress.h"

namespace cv::pokemon {

inline constexpr const char* kUserAgent = "Corvalunde/0.5 (+local)";
inline constexpr const char* kDataVariable = "CORVALUNDE_POKEMON_DATA";
inline constexpr std::string_view kDefaultDataBase = "https://cdn.jsdelivr.net";
inline constexpr std::string_view kSetListPath = "/gh/PokemonTCG/pokemon-tcg-data@master/sets/en.json";
inline constexpr std::string_view kCardsPath = "/gh/PokemonTCG/pokemon-tcg-data@master/cards/en";

inline constexpr std::string_view kIndexMessage = "Fetching Pokémon set list…";
inline constexpr std::string_view kDoneMessage = "Pokémon sync complete";

struct PokemonOptions {
  // What stands before the data set's paths.
  std::string data_base = std::string(kDefaultDataBase);
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
  // A card file is a few hundred kilobytes; this only stops a runaway answer.
  uint64_t max_body_bytes = uint64_t{256} << 20;

  // The defaults, with the base address from CORVALUNDE_POKEMON_DATA when set.
  static PokemonOptions from_environment();
};

// True for a set id that may stand in a request path as it is: one or more
// of A–Z a–z 0–9 . _ - and nothing else.
bool pokemon_set_id_allowed(std::string_view id) noexcept;

// "Importing Pokémon cards… (set {position}/{total})".
std::string import_message(uint64_t position, uint64_t total);

// The `done` message: the plain one, or with the number of sets skipped
// (`refused` of them for an id that may not go into a request).
std::string done_message(uint64_t failed, uint64_t refused, uint64_t total);

// Fetches the set list and every set's card file, a few at a time, and
// writes the sets in list order; then picks every card's default printing
// again. `conn` is the job's own connection, in autocommit mode. Sends
// `index`, one `import` per set read, and `done`.
//
// When the catalogue holds no Pokémon printing yet, every card file is
// fetched first and all the sets go into one transaction (see
// sync::ImportTransaction), default printings included; otherwise each set
// has a transaction of its own, with its cards' default printings, and the
// next sets are fetched meanwhile. No transaction waits for the network.
//
// A set that cannot be fetched or read is skipped and counted in the `done`
// message; so is one whose id is not allowed in a path (it is never asked
// for). When no set at all could be imported the job fails with AppError
// Other and nothing was written. Throws AppError: Network (client, transport,
// a set list that is not a JSON array), InvalidInput (set list status ≥ 400),
// Database (a first import then writes nothing; a later one keeps the sets
// committed before the failure).
sync::CatalogSyncResult import_pokemon(db::Connection& conn, const sync::ProgressReporter& report,
                                       const PokemonOptions& options);
sync::CatalogSyncResult import_pokemon(db::Connection& conn, const sync::ProgressReporter& report);

}  // namespace cv::pokemon
