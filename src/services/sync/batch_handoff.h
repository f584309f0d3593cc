#pragma once

// Batches of rows passed from the thread that gathers them to the thread
// that writes them, and back for reuse: a fixed set of batches takes turns,
// so that gathering runs ahead of writing by at most that many.
//
// The gathering side takes a spare batch, fills it and hands it on, and
// finishes once after the last; the writing side takes the batches in that
// order and gives each back once written. `stop()` (the writer is gone)
// makes every later wait of the gathering side throw `Stopped`.

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace cv::sync {

template <class Batch>
class BatchHandoff {
 public:
  struct Stopped {};

  // `count` batches, each made from `args`.
  template <class... Args>
  explicit BatchHandoff(int count, const Args&... args) {
    for (int i = 0; i < count; ++i) spare_.push_back(std::make_unique<Batch>(args...));
  }

  // --- the gathering side
  std::unique_ptr<Batch> take_spare() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return stop_ || !spare_.empty(); });
    if (stop_) throw Stopped{};
    std::unique_ptr<Batch> batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
  }
  void hand_on(std::unique_ptr<Batch> batch) {
    {
      std::lock_guard lock(mu_);
      ready_.push_back(std::move(batch));
    }
    changed_.notify_all();
  }
  // What stopped the gathering; kept for the writer.
  void fail(std::exception_ptr failure) {
    std::lock_guard lock(mu_);
    failure_ = std::move(failure);
  }
  void finish() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    changed_.notify_all();
  }

  // --- the writing side
  // The next batch; null once the last was taken.
  std::unique_ptr<Batch> next() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !ready_.empty() || done_; });
    if (ready_.empty()) return nullptr;
    std::unique_ptr<Batch> batch = std::move(ready_.front());
    ready_.pop_front();
    return batch;
  }
  void give_back(std::unique_ptr<Batch> batch) {
    {
      std::lock_guard lock(mu_);
      spare_.push_back(std::move(batch));
    }
    changed_.notify_all();
  }
  std::exception_ptr failure() {
    std::lock_guard lock(mu_);
    return failure_;
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Batch>> spare_;
  std::deque<std::unique_ptr<Batch>> ready_;
  std::exception_ptr failure_;
  bool done_ = false;
  bool stop_ = false;
};

}  // namespace cv::sync
