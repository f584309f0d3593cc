#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "services/scryfall/card_object.h"
#include "services/sync/bulk_reader.h"

namespace cv::scryfall {

// The card objects of a bulk file in file order. Decompressing runs on one
// thread, cutting the file into objects on another, reading the objects on a few
// more, all ahead of the caller, so that they overlap with the database
// writes; memory stays bounded by a few thousand objects in flight.
class CardStream {
 public:
  static constexpr size_t kChunkObjects = 64;
  // How far the readers may run ahead of the caller: more than one batch of
  // the writer's, so that they go on reading while it writes one (about
  // 10 MB of objects in text and read).
  static constexpr size_t kAheadObjects = 2560;

  // Reads with `parse_threads` threads (0: as many as the machine can spare,
  // up to three). Throws AppError Io when the file cannot be opened.
  explicit CardStream(const std::filesystem::path& path, unsigned parse_threads = 0);
  ~CardStream();
  CardStream(const CardStream&) = delete;
  CardStream& operator=(const CardStream&) = delete;

  // The next card object, valid until the next call; null at the end of the
  // file. A reading failure (Io: an unreadable or cut file; Serialization:
  // an object that is not JSON) is thrown where it happened in the file,
  // after every object before it was handed out.
  const CardObject* next();

  // How long `next()` has waited for the readers so far.
  double waited_seconds() const noexcept { return std::chrono::duration<double>(waited_).count(); }

 private:
  // Consecutive objects of the file, read together by one thread.
  struct Chunk {
    std::string text;
    std::vector<std::pair<size_t, size_t>> spans;  // each object's offset and length in `text`
    std::vector<CardObject> cards;
    size_t good = 0;           // objects that read well, from the first
    std::exception_ptr error;  // what stopped the file after `good` objects
    bool ready = false;
  };

  void split() noexcept;
  void parse() noexcept;
  static void read_chunk(Chunk& chunk) noexcept;

  std::unique_ptr<sync::BulkReader> reader_;
  std::unique_ptr<sync::ReadAhead> decoded_;  // `reader_`'s bytes, decompressed on a thread of its own
  size_t max_chunks_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Chunk>> queue_;  // in file order, for the caller
  std::deque<Chunk*> unread_;                 // for the reading threads
  std::vector<std::unique_ptr<Chunk>> spare_;
  bool split_done_ = false;
  bool stop_ = false;
  std::unique_ptr<Chunk> current_;  // the caller's
  size_t position_ = 0;
  std::chrono::steady_clock::duration waited_{};
  std::vector<std::thread> threads_;
};

}  // namespace cv::scryfall
