#pragma once

// The Pokémon catalogue from the public Pokémon TCG data set: its set list,
// then one card file per set, each set written in a transaction of its own.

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

// Fetches the set list and every set's card file, one after the other, and
// writes each set in its own transaction; then picks every card's default
// printing again in one transaction. `conn` is the job's own connection, in
// autocommit mode. Sends `index`, one `import` per set read, and `done`.
//
// A set that cannot be fetched or read is skipped and counted in the `done`
// message; so is one whose id is not allowed in a path (it is never asked
// for). When no set at all could be imported the job fails with AppError
// Other and nothing was written. Throws AppError: Network (client, transport,
// a set list that is not a JSON array), InvalidInput (set list status ≥ 400),
// Database (the sets committed before it stay).
sync::CatalogSyncResult import_pokemon(db::Connection& conn, const sync::ProgressReporter& report,
                                       const PokemonOptions& options);
sync::CatalogSyncResult import_pokemon(db::Connection& conn, const sync::ProgressReporter& report);

}  // namespace cv::pokemon
