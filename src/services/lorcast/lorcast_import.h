#pragma once

// The Lorcana catalogue from Lorcast's bulk card list: one request, one JSON
// array read back from disk, one transaction. Printings of one character and version share a
// card keyed "lorcana:<full name, lower-cased>".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/lorcast/lorcast_card.h"
#include "services/sync/catalog_result.h"
#include "services/sync/gather_ahead.h"
#include "base/progress.h"

namespace cv::lorcast {

inline constexpr const char* kUserAgent = "Corvalunde/0.5 (+local)";
inline constexpr const char* kApiVariable = "CORVALUNDE_LORCAST_API";
inline constexpr std::string_view kDefaultApiBase = "https://api.lorcast.com";
inline constexpr std::string_view kBulkPath = "/v0/bulk/cards";

inline constexpr std::string_view kIndexMessage = "Contacting Lorcast…";
inline constexpr std::string_view kImportMessage = "Importing Lorcana cards…";
inline constexpr std::string_view kDoneMessage = "Lorcana sync complete";
inline constexpr uint64_t kProgressEvery = 250;


struct LorcastOptions {
  // What stands before `/v0/bulk/cards`.
  std::string api_base = std::string(kDefaultApiBase);
  std::chrono::milliseconds request_timeout{std::chrono::seconds(120)};
  // The whole list is a few megabytes; this only stops a runaway answer.
  uint64_t max_body_bytes = uint64_t{512} << 20;
  // Where the list waits between download and import; empty: the `bulk`
  // folder beside the database.
  std::filesystem::path work_dir;

  // The defaults, with the base address from CORVALUNDE_LORCAST_API when set.
  static LorcastOptions from_environment();
};

// `name`, or "{name} - {version}" when `version` is non-empty text.
std::string lorcast_full_name(const json::Value& card);
// The text elements of `inks` when there is one, else `ink` when it is text.
std::vector<std::string> lorcast_inks(const json::Value& card);
// The types joined by spaces, then " — " and the classifications when any.
std::string lorcast_type_line(const json::Value& card);

// Writes the English cards of `cards` (a JSON array) in one transaction with
// one stamp, then picks every card's default printing again in the same
// transaction. Sends `import` after every card at a position that is a
// multiple of 250, and (total, total) after the last. Throws db::SqliteError;
// nothing stays then.
sync::CatalogSyncResult write_lorcast_cards(db::Connection& conn, const json::Value& cards,
                                            const sync::ProgressReporter& report, uint64_t total);
// The same for the cards a feed hands to its argument, in order.
using CardFeed = sync::CardFeed;
sync::CatalogSyncResult write_lorcast_cards(db::Connection& conn, const CardFeed& feed,
                                            const sync::ProgressReporter& report, uint64_t total);

// GET {api}/v0/bulk/cards and `write_lorcast_cards`, between the `index`,
// first `import` and `done` events. `conn` is the job's own connection, in
// autocommit mode. Throws AppError: Network (client, transport, body read),
// InvalidInput (status ≥ 400, a body that is not a JSON array), Database.
sync::CatalogSyncResult import_lorcast(db::Connection& conn, const sync::ProgressReporter& report,
                                       const LorcastOptions& options);
sync::CatalogSyncResult import_lorcast(db::Connection& conn, const sync::ProgressReporter& report);

}  // namespace cv::lorcast
