#pragma once

// Reading tcgcsv answers beside the requests: the job asks for one answer at
// a time, as the service expects, but hands each answer to a worker thread
// to read and goes on to the next request meanwhile. Results come back in
// request order; a few answers at most are held at once.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/app_error.h"

namespace cv::tcgcsv {

template <class T>
class ReadAhead {
 public:
  // `take(key, result)` receives each result in the order the answers were
  // added; an answer that cannot be read (AppError) gives nullopt.
  using Take = std::function<void(size_t key, std::optional<T> result)>;
  using Read = std::function<T(const std::string& answer)>;

  ReadAhead(Read read, Take take) : read_(std::move(read)), take_(std::move(take)) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  void add(size_t key, std::string answer) {
    if (pending_.size() >= width()) settle_oldest();
    pending_.push_back({key, std::async(std::launch::async, [this, a = std::move(answer)] { return read_(a); })});
  }

  // Hands over every result still pending.
  void finish() {
    while (!pending_.empty()) settle_oldest();
  }

  // The number of answers read at once: the cores beside the job's own, at most four.
  static size_t width() {
    const size_t cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
  }

 private:
  struct Pending {
    size_t key;
    std::future<T> result;
  };

  void settle_oldest() {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    std::optional<T> value;
    try {
      value = p.result.get();
    } catch (const AppError&) {
      // An unreadable answer counts as a failed request.
    }
    take_(p.key, std::move(value));
  }

  Read read_;
  Take take_;
  std::deque<Pending> pending_;
};

}  // namespace cv::tcgcsv
