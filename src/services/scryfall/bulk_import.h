#pragma once

// Reads a downloaded Scryfall bulk file back, one card object at a time, and
// writes the English cards in batches of their own transactions, each one
// leaving every card it touched with its default printing; then picks every
// card's default printing again. Into an empty Magic catalogue the batches
// go into larger transactions (`BatchOptions::first_import_batch`, by
// default one), the last of which makes that final choice itself.

#include <filesystem>

#include "base/progress.h"
#include "db/sqlite.h"
#include "services/sync/batch_writer.h"
#include "services/sync/catalog_result.h"

namespace cv::scryfall {

inline constexpr const char* kImportingMessage = "Importing cards…";
inline constexpr uint64_t kImportProgressEvery = 500;

// `conn` is the job's own connection, with no transaction open. Sends an
// `import` event every 500th imported card and once after the last batch.
// Throws AppError: Io (unreadable or cut file), Serialization (an object that
// is not JSON), Database, or Other when the file held no English card at all.
// Batches committed before a failure stay, each card in them findable. The
// file is read on `parse_threads` threads besides the caller's (0: chosen
// from the machine).
sync::CatalogSyncResult import_bulk_file(db::Connection& conn, const std::filesystem::path& path,
                                         const sync::ProgressReporter& report, const sync::BatchOptions& batches = {},
                                         unsigned parse_threads = 0);

}  // namespace cv::scryfall
