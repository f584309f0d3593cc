#pragma once

// The Yu-Gi-Oh! catalogue from YGOPRODeck, which serves every card in one
// JSON document: fetched to a file, read back card by card as a stream, and
// written in a single transaction, so an import either lands completely or
// not at all.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/sync/catalog_result.h"
#include "services/sync/gather_ahead.h"
#include "base/progress.h"

namespace cv::ygoprodeck {

inline constexpr const char* kUserAgent = "Corvalunde/0.5 (+local)";
inline constexpr const char* kApiVariable = "CORVALUNDE_YGOPRODECK_API";
inline constexpr std::string_view kDefaultApiBase = "https://db.ygoprodeck.com";
inline constexpr std::string_view kCardInfoPath = "/api/v7/cardinfo.php";
inline constexpr uint64_t kProgressEvery = 500;

inline constexpr std::string_view kContactingMessage = "Contacting YGOPRODeck…";
inline constexpr std::string_view kImportingMessage = "Importing Yu-Gi-Oh! cards…";
inline constexpr std::string_view kDoneMessage = "Yu-Gi-Oh! sync complete";

struct YgoprodeckOptions {
  // What stands before `/api/v7/cardinfo.php`.
  std::string api_base = std::string(kDefaultApiBase);
  // The whole exchange, body included.
  std::chrono::milliseconds timeout{std::chrono::seconds(180)};
  // The whole card list is some tens of megabytes; anything far beyond it
  // is not a card list and must not exhaust memory.
  uint64_t max_body_bytes = uint64_t{512} << 20;
  // Where the list waits between download and import; empty: the `bulk`
  // folder beside the database.
  std::filesystem::path work_dir;

  // The defaults, with the base address from CORVALUNDE_YGOPRODECK_API when set.
  static YgoprodeckOptions from_environment();
};

// GET the card list and write it. `conn` is the job's connection with no
// transaction open. Reports `index`, `import` and, after the commit, `done`.
// Throws AppError: Network (no exchange, or an over-long body), InvalidInput
// (status 400–599, a body that is not JSON or has no `data` array), Database.
sync::CatalogSyncResult import_ygoprodeck(db::Connection& conn, const sync::ProgressReporter& report);
sync::CatalogSyncResult import_ygoprodeck(db::Connection& conn, const sync::ProgressReporter& report,
                                          const YgoprodeckOptions& options);

// Hands every element of the card list to its argument, in order.
using CardFeed = sync::CardFeed;

// Writes the cards the feed gives in one transaction, moves references off
// leftover passcode printings and picks every card's default printing again.
// Elements without an integer `id` are skipped. Reports `import` after the
// cards at positions 0, 500, 1000, … and after the last. On any failure
// nothing of it remains. Throws db::SqliteError, or what the feed throws.
sync::CatalogSyncResult write_ygoprodeck_cards(db::Connection& conn, const CardFeed& feed,
                                               const sync::ProgressReporter& report, uint64_t total);
// The same for the elements of `data`, an array held in memory.
sync::CatalogSyncResult write_ygoprodeck_cards(db::Connection& conn, const json::Value& data,
                                               const sync::ProgressReporter& report, uint64_t total);

}  // namespace cv::ygoprodeck
