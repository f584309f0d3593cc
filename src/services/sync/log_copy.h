#pragma once

// Copies the database's write-ahead log back into the file on a thread and
// connection of its own. A first import commits one transaction of some
// 200 MB; copying that back inside the commit (SQLite's automatic
// checkpoint) would hold the job for seconds of reading, writing and
// flushing to disk that nothing after it needs: readers find the pages in
// the log meanwhile, and the log's copy is as safe to stop half-way (a
// crash, a kill) as the commit before it.
//
// The same thread first builds the indexes of our own that a first import
// left out (see import_transaction.h), each in a short transaction of its
// own, while the job goes on to its price estimates. A job that waits for
// the copy before it ends therefore ends with every index in place.

#include <filesystem>
#include <thread>

namespace cv::sync {

class LogCopy {
 public:
  // Starts building the missing indexes of our own, then copying what the
  // log holds.
  explicit LogCopy(std::filesystem::path database);
  // Waits for the copy to end.
  ~LogCopy();
  LogCopy(const LogCopy&) = delete;
  LogCopy& operator=(const LogCopy&) = delete;

  // Seconds the thread took, indexes and copy, once it ended (after `wait()`).
  void wait();
  double seconds() const noexcept { return seconds_; }

 private:
  double seconds_ = 0;  // before the thread that sets it
  std::thread thread_;
};

}  // namespace cv::sync
