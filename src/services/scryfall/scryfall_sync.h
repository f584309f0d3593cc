#pragma once

#include <string>

#include "base/events.h"
#include "services/jobs/job_guard.h"
#include "services/scryfall/bulk_download.h"
#include "services/sync/catalog_result.h"

namespace cv {
struct AppState;
}

namespace cv::scryfall {

inline constexpr const char* kDefaultDataset = "default_cards";

// The Magic card sync, on the worker that owns the job guard: index,
// download, import on a connection of its own, last-sync time, price
// estimates and statistics on that same connection, then `done`. Never
// touches the shared connection, so the interface keeps answering
// throughout. The guard is released when this returns or throws. Throws
// AppError.
sync::CatalogSyncResult run_scryfall_sync(AppState& state, EventSink* events, const std::string& dataset, jobs::JobGuard guard,
                                          const ScryfallOptions& options);

}  // namespace cv::scryfall
