#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "db/sqlite.h"

namespace cv::sync {

// How a long import cuts its records into transactions.
struct BatchOptions {
  // Records per transaction, counted whether a record was written or skipped.
  std::size_t batch_size = 2000;
  // Between transactions, with none open, so that the interface's own
  // connection gets the write lock now and then during a long import.
  std::chrono::milliseconds pause{50};
  // Records per transaction when the game had no card when the import began:
  // nothing is there to lose, and each commit's cost is paid over ten times
  // as many records. Rows are still written every `batch_size` records.
  std::size_t first_import_batch = 20000;
};

// True while `game` has no printing in the catalogue. Throws SqliteError.
bool catalogue_is_empty(db::Connection& conn, std::string_view game);

}  // namespace cv::sync
