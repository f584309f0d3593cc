#pragma once

// The sealed-product catalogue of one game (booster boxes, packs, bundles):
// every product of the game's TCGplayer groups that carries no collector
// number, with its current price. Fetched whole first, then written in one
// short transaction; rows are only ever added or refreshed, never deleted.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/events.h"
#include "base/progress.h"
#include "db/sqlite.h"
#include "json/record.h"
#include "services/jobs/job_guard.h"
#include "services/tcgcsv_prices/tcgcsv_client.h"

namespace cv {
struct AppState;
}

namespace cv::tcgcsv {

struct SealedSyncResult {
  int64_t products = 0;  // catalogue rows written, priced or not
};

// "A sealed-product sync ({})": the job slot's label.
std::string sealed_sync_label(std::string_view game);

// Refreshes the catalogue of `game` with the events "index", "import" per
// group and "done"; returns the number of products written. Throws AppError:
// InvalidInput "Sealed pricing isn't supported for {}." before any request,
// the groups request's error, Database when writing fails (nothing kept).
int64_t sync_tcgcsv_sealed_products(db::Connection& conn, std::string_view game,
                                    const sync::ProgressReporter& report, const TcgcsvOptions& options);

// The sealed job on its blocking worker, with its own connection. The guard
// is released when this returns or throws.
SealedSyncResult sealed_sync_task(AppState& state, EventSink* events, const std::string& game, jobs::JobGuard guard,
                                  const TcgcsvOptions& options);

}  // namespace cv::tcgcsv

namespace cv::json {

template <>
struct Record<tcgcsv::SealedSyncResult> {
  using R = tcgcsv::SealedSyncResult;
  static constexpr const char* name = "SealedSyncResult";
  static constexpr auto fields = std::make_tuple(field("products", &R::products));
};

}  // namespace cv::json
