#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "services/scryfall/card_object.h"
#include "services/sync/bulk_reader.h"

namespace cv::scryfall {

// The card objects of a bulk file in file order. Decompressing, cutting and
// reading them runs on a thread of its own, a few dozen objects ahead of the
// caller, so that it overlaps with the database writes; memory stays bounded
// by those few dozen objects.
class CardStream {
 public:
  static constexpr size_t kAhead = 64;

  // Throws AppError Io when the file cannot be opened.
  explicit CardStream(const std::filesystem::path& path);
  ~CardStream();
  CardStream(const CardStream&) = delete;
  CardStream& operator=(const CardStream&) = delete;

  // The next card object, valid until the next call; null at the end of the
  // file. A reading failure (Io: an unreadable or cut file; Serialization:
  // an object that is not JSON) is thrown where it happened in the file,
  // after every object before it was handed out.
  const CardObject* next();

 private:
  void produce() noexcept;

  std::unique_ptr<sync::BulkReader> reader_;
  std::vector<CardObject> ring_;
  std::mutex mu_;
  std::condition_variable has_item_;
  std::condition_variable has_room_;
  size_t head_ = 0;     // the oldest object not yet released by the caller
  size_t count_ = 0;    // objects ready, the one the caller holds included
  bool holding_ = false;
  bool finished_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace cv::scryfall
