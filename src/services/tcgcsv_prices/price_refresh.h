#pragma once

// TCGplayer prices for the printings of one game: each local set is matched
// to a tcgcsv product group by collector numbers, each printing to the
// product with its number, and the product's price becomes the printing's
// dollar price with a `tcgcsv` history point.
//
// Everything is fetched before anything is written; the writes then run in
// one short transaction with one capture time, so other writers never wait
// on the network and a failed run leaves no trace.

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

struct PriceRefreshResult {
  int64_t sets_total = 0;     // distinct set names among the printings read
  int64_t sets_matched = 0;  // sets matched to a group, priced or not
  int64_t cards_total = 0;    // printings read
  int64_t cards_priced = 0;   // printings given a price and a history point
};

// "A price refresh ({})": the job slot's label of a refresh of that game.
std::string price_refresh_label(std::string_view game);

// One refresh of `game` on `conn` (autocommit on entry), with the events
// "index", "download" per group, "import" per matched set and "done".
// Throws AppError: InvalidInput for a game without a TCGplayer category or
// without printings (before any request), the groups request's error, and
// Database when writing fails (nothing of the run is kept then).
PriceRefreshResult refresh_tcgcsv_prices(db::Connection& conn, std::string_view game,
                                         const sync::ProgressReporter& report, const TcgcsvOptions& options);

// The price job on its blocking worker: its own connection to the database
// file, the refresh, then "fallback" and the price estimates and planner
// statistics (whose failure is ignored). The guard is released when this
// returns or throws.
PriceRefreshResult pricing_sync_task(AppState& state, EventSink* events, const std::string& game,
                                     jobs::JobGuard guard, const TcgcsvOptions& options);

}  // namespace cv::tcgcsv

namespace cv::json {

template <>
struct Record<tcgcsv::PriceRefreshResult> {
  using R = tcgcsv::PriceRefreshResult;
  static constexpr const char* name = "PriceRefreshResult";
  static constexpr auto fields =
      std::make_tuple(field("sets_total", &R::sets_total), field("sets_matched", &R::sets_matched),
                      field("cards_total", &R::cards_total), field("cards_priced", &R::cards_priced));
};

}  // namespace cv::json
