#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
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
  // Records per transaction when the game had no card when the import began
  // (by default the whole file): nothing is there to lose, and such a
  // transaction sets the catalogue's indexes aside and builds each once at
  // its end (see set_aside.h), which pays only when it spans the whole
  // catalogue. Rows are still written, and progress sent, as for
  // `batch_size` records.
  std::size_t first_import_batch = std::numeric_limits<std::size_t>::max();
};

// True while `game` has no printing in the catalogue. Throws SqliteError.
bool catalogue_is_empty(db::Connection& conn, std::string_view game);

}  // namespace cv::sync
