#include "services/scryfall/card_stream.h"

#include "base/app_error.h"

namespace cv::scryfall {

CardStream::CardStream(const std::filesystem::path& path)
    : reader_(std::make_unique<sync::BulkReader>(path)), ring_(kAhead) {
  thread_ = std::thread([this] { produce(); });
}

CardStream::~CardStream() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  has_room_.notify_all();
  thread_.join();
}

void CardStream::produce() noexcept {
  try {
    sync::ObjectSplitter objects(*reader_);
    size_t tail = 0;
    for (;;) {
      std::optional<std::string_view> text = objects.next();
      if (!text) {
        // A file that stops inside an object was cut short in transit; what
        // came before it is no proof of a complete catalogue.
        if (objects.ended_inside_object())
          throw AppError::io("the bulk file ends inside a card object — the download was cut short. Run the sync again.");
        break;
      }
      {
        std::unique_lock lock(mu_);
        has_room_.wait(lock, [&] { return stop_ || count_ < ring_.size(); });
        if (stop_) return;
      }
      read_card_object(*text, ring_[tail]);  // a slot the caller does not hold
      {
        std::lock_guard lock(mu_);
        ++count_;
      }
      has_item_.notify_one();
      tail = (tail + 1) % ring_.size();
    }
  } catch (...) {
    std::lock_guard lock(mu_);
    error_ = std::current_exception();
  }
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  has_item_.notify_one();
}

const CardObject* CardStream::next() {
  std::unique_lock lock(mu_);
  if (holding_) {
    holding_ = false;
    head_ = (head_ + 1) % ring_.size();
    --count_;
    has_room_.notify_one();
  }
  has_item_.wait(lock, [&] { return count_ > 0 || finished_; });
  if (count_ == 0) {
    if (error_) std::rethrow_exception(error_);
    return nullptr;
  }
  holding_ = true;
  return &ring_[head_];
}

}  // namespace cv::scryfall
