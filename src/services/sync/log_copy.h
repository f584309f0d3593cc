#pragma once

// Copies the database's write-ahead log back into the file on a thread and
// connection of its own. A first import commits one transaction of some
// 200 MB; copying that back inside the commit (SQLite's automatic
// checkpoint) would hold the job for seconds of reading, writing and
// flushing to disk that nothing after it needs: readers find the pages in
// the log meanwhile, and the log's copy is as safe to stop half-way (a
// crash, a kill) as the commit before it.

#include <atomic>
#include <filesystem>
#include <thread>

namespace cv::sync {

class LogCopy {
 public:
  // Starts copying what the log holds now.
  explicit LogCopy(std::filesystem::path database);
  // Waits for the copy to end.
  ~LogCopy();
  LogCopy(const LogCopy&) = delete;
  LogCopy& operator=(const LogCopy&) = delete;

  // Seconds the copy took, once it ended (after `wait()`).
  void wait();
  double seconds() const noexcept { return seconds_; }
  // Whether the copy has ended (`wait()` then returns at once).
  bool done() const noexcept { return done_.load(std::memory_order_acquire); }

 private:
  double seconds_ = 0;  // before the thread that sets it
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace cv::sync
