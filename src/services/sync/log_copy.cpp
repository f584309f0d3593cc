#include "services/sync/log_copy.h"

#include <chrono>

#include "db/connection.h"

namespace cv::sync {

LogCopy::LogCopy(std::filesystem::path database)
    : thread_([this, path = std::move(database)] {
        const auto start = std::chrono::steady_clock::now();
        try {
          db::Connection conn = db::open_connection(path);
          // PASSIVE: copies what no reader still needs and waits for no one;
          // whatever it leaves, the next checkpoint of any connection copies.
          conn.exec("PRAGMA wal_checkpoint(PASSIVE)");
        } catch (...) {
          // The log stays whole and readable; a later checkpoint copies it.
        }
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done_.store(true, std::memory_order_release);
      }) {}

LogCopy::~LogCopy() { wait(); }

void LogCopy::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace cv::sync
