#pragma once

// The real Scryfall samples of the shared data (every layout, and a slice
// of the default cards) written into a database by the catalogue import
// itself, as a sync of them would leave it.

#include <chrono>
#include <filesystem>

#include "base/progress.h"
#include "db/connection.h"
#include "services/scryfall/bulk_import.h"

namespace cv::test {

inline void import_scryfall_samples(const std::filesystem::path& database) {
  db::Connection conn = db::open_connection(database);
  for (const char* file : {"cards_all_layouts.json", "default_cards_sample.jsonl.gz"})
    scryfall::import_bulk_file(conn, std::filesystem::path(CORVALUNDE_SHARED_DATA) / "scryfall" / file,
                               sync::ProgressReporter(nullptr),
                               {.batch_size = 2000, .pause = std::chrono::milliseconds(0)});
}

}  // namespace cv::test
