#pragma once

#include <cstdint>
#include <tuple>

#include "json/record.h"
#include "services/sync/import_phases.h"

namespace cv::sync {

// What a catalogue import wrote. Each importer counts statement executions
// its own way; the job passes the four numbers through unchanged.
struct CatalogSyncResult {
  int64_t cards_upserted = 0;
  int64_t printings_upserted = 0;
  int64_t sets_upserted = 0;
  int64_t prices_recorded = 0;
  // Where the writing took its time; for benchmarks, never sent anywhere.
  ImportPhases phases;
};

}  // namespace cv::sync

namespace cv::json {

template <>
struct Record<sync::CatalogSyncResult> {
  using R = sync::CatalogSyncResult;
  static constexpr const char* name = "CatalogSyncResult";
  static constexpr auto fields =
      std::make_tuple(field("cards_upserted", &R::cards_upserted), field("printings_upserted", &R::printings_upserted),
                      field("sets_upserted", &R::sets_upserted), field("prices_recorded", &R::prices_recorded));
};

}  // namespace cv::json
