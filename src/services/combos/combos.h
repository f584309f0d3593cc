#pragma once

// Combos of a Magic deck from the Commander Spellbook service: the deck's
// commander and mainboard names go out in one request; the combos it holds
// whole come back, with those that lack exactly one card. Nothing is stored.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/guarded.h"
#include "db/sqlite.h"
#include "json/record.h"

namespace cv::combos {

struct ComboMatch {
  std::string id;
  std::vector<std::string> cards;
  std::vector<std::string> produces;
  std::string description;
  std::string mana_needed;
  // The combo's cards the deck lacks (compared lower-cased, whole names).
  std::vector<std::string> missing;
};

struct ComboResult {
  std::vector<ComboMatch> included;
  std::vector<ComboMatch> almost;
};

// One card name of the deck and its copies in one board.
struct ComboEntry {
  std::string name;
  int64_t quantity = 0;
};

struct ComboDeck {
  std::vector<ComboEntry> commanders;
  std::vector<ComboEntry> main;
};

inline constexpr const char* kSpellbookEnv = "CORVALUNDE_SPELLBOOK_API";
inline constexpr const char* kSpellbookSetting = "spellbook_api_url";
inline constexpr const char* kSpellbookDefault = "https://backend.commanderspellbook.com";
inline constexpr const char* kSpellbookUserAgent = "Corvalunde/0.5 (+local)";
inline constexpr size_t kAlmostLimit = 40;

struct SpellbookSource {
  std::string base_url;  // no trailing slash; `/find-my-combos` is added
  std::chrono::milliseconds timeout{std::chrono::seconds(45)};
};

// CORVALUNDE_SPELLBOOK_API when it is an http(s) address, else the setting
// `spellbook_api_url` when it is one, else the public service.
SpellbookSource spellbook_source(db::Connection& conn);

// The deck's commander and mainboard names with their summed copies, or none
// for a deck of another game. Throws AppError Database ("Query returned no
// rows" for an unknown deck).
std::optional<ComboDeck> read_combo_deck(db::Connection& conn, int64_t deck_id);

// The compact request body {"commanders":[{"card","quantity"}…],"main":[…]}
// (a count below 1 is sent as 1).
std::string combo_request_body(const ComboDeck& deck);

// The combos of an answer, judged against the deck's names. Never fails:
// whatever is missing or mistyped reads as empty.
ComboResult parse_combo_answer(const json::Value& answer, const ComboDeck& deck);

// Asks the service (no request for a deck without cards). Throws AppError
// Network when no answer arrives, InvalidInput "Commander Spellbook request
// failed: {}" for a status of 400 to 599 and "unexpected Commander Spellbook
// response: {}" for a body that is not JSON.
ComboResult fetch_combos(const SpellbookSource& source, const ComboDeck& deck);

// The command: reads the deck under the lock, gives the lock back and then
// asks the service, so other commands go on meanwhile.
ComboResult find_deck_combos(Guarded<db::Connection>& db, int64_t deck_id);

}  // namespace cv::combos

namespace cv::json {

template <>
struct Record<combos::ComboMatch> {
  using R = combos::ComboMatch;
  static constexpr const char* name = "ComboMatch";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("cards", &R::cards), field("produces", &R::produces),
                      field("description", &R::description), field("mana_needed", &R::mana_needed),
                      field("missing", &R::missing));
};

template <>
struct Record<combos::ComboResult> {
  using R = combos::ComboResult;
  static constexpr const char* name = "ComboResult";
  static constexpr auto fields = std::make_tuple(field("included", &R::included), field("almost", &R::almost));
};

}  // namespace cv::json
