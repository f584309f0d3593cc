#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <thread>

#include "db/sqlite.h"

namespace cv::sync {

struct BatchOptions {
  // Records per transaction, counted whether a record was written or skipped.
  std::size_t batch_size = 2000;
  // Between batches, with no transaction open, so that the interface's own
  // connection gets the write lock now and then during a long import.
  std::chrono::milliseconds pause{50};

  static BatchOptions single_transaction() { return {std::numeric_limits<std::size_t>::max(), {}}; }
};

// Writes a stream of records in transactions of up to `batch_size` records.
//
// `prepare(conn)` builds a batch's statements right after its BEGIN; they are
// released before its COMMIT. `write_next(statements)` takes one record from
// the input and writes it, answering false (having taken nothing) when the
// input is exhausted. A batch that finds the end commits what it holds, even
// nothing; the pause follows every batch but the last. Any exception rolls
// back the open batch and leaves the batches committed before it in place.
template <class Prepare, class WriteNext>
void write_in_batches(db::Connection& conn, const BatchOptions& options, Prepare&& prepare, WriteNext&& write_next) {
  const std::size_t size = options.batch_size == 0 ? 1 : options.batch_size;
  bool more = true;
  while (more) {
    db::Transaction tx(conn);
    {
      auto statements = prepare(conn);
      for (std::size_t n = 0; n < size; ++n) {
        if (!write_next(statements)) {
          more = false;
          break;
        }
      }
    }
    tx.commit();
    if (more && options.pause.count() > 0) std::this_thread::sleep_for(options.pause);
  }
}

}  // namespace cv::sync
