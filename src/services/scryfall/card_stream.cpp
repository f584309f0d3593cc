/*
 * Feeds the card objects of a bulk file to the caller in file order. One splitter thread cuts the
 * decompressed text into chunks of up to kChunkObjects objects, a few reader threads parse those
 * chunks, and next() hands out their objects. All threads share queue_, unread_, spare_ and the
 * flags under mu_, and wake each other through the one condition variable `changed_`. Each chunk
 * enters queue_ and unread_ together, so the order holds however the readers finish. A failure
 * travels inside a chunk and is thrown only after the objects before it.
 */
#include "services/scryfall/card_stream.h"

#include <algorithm>

#include "base/app_error.h"

namespace cv::scryfall {

namespace {

unsigned default_parse_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // One core writes the database; decompressing and cutting objects run on
  // two threads that take little each. Reading the objects takes what is
  // left, though three keep up with the writer.
  return std::clamp(cores > 2 ? cores - 2 : 1u, 1u, 3u);
}

}  // namespace

CardStream::CardStream(const std::filesystem::path& path, unsigned parse_threads)
    : reader_(std::make_unique<sync::BulkReader>(path)), decoded_(std::make_unique<sync::ReadAhead>(*reader_)) {
  const unsigned readers = parse_threads == 0 ? default_parse_threads() : parse_threads;
  // Bounds the chunks queued ahead of the caller: with 3 readers, 2*3+2 is 8 and 2560/64 is 40, so
  // up to 40 chunks.
  max_chunks_ = std::max<size_t>(2 * readers + 2, kAheadObjects / kChunkObjects);
  threads_.emplace_back([this] { split(); });
  for (unsigned i = 0; i < readers; ++i) threads_.emplace_back([this] { parse(); });
}

CardStream::~CardStream() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock so that no thread misses it between its test and its wait; split() and
    // parse() return on it, so the joins below finish.
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
}

void CardStream::split() noexcept {
  std::exception_ptr failure;
  try {
    sync::ObjectSplitter objects(*decoded_);
    bool more = true;
    while (more) {
      std::unique_ptr<Chunk> chunk;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return stop_ || queue_.size() < max_chunks_; });
        if (stop_) return;
        if (!spare_.empty()) {
          chunk = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      // A reused chunk keeps its `cards`, which read_chunk only grows, so their storage is reused;
      // everything else is reset here.
      if (!chunk) chunk = std::make_unique<Chunk>();
      chunk->text.clear();
      chunk->spans.clear();
      chunk->good = 0;
      chunk->error = nullptr;
      chunk->ready = false;
      try {
        while (chunk->spans.size() < kChunkObjects) {
          std::optional<std::string_view> text = objects.next();
          if (!text) {
            more = false;
            // A file that stops inside an object was cut short in transit;
            // what came before it is no proof of a complete catalogue.
            if (objects.ended_inside_object())
              throw AppError::io(
                  "the bulk file ends inside a card object — the download was cut short. Run the sync again.");
            break;
          }
          chunk->spans.emplace_back(chunk->text.size(), text->size());
          chunk->text.append(*text);
        }
      } catch (...) {
        chunk->error = std::current_exception();
        more = false;
      }
      // The file ended exactly on a chunk boundary: nothing is queued, and split_done_ below ends
      // the stream.
      if (chunk->spans.empty() && !chunk->error) break;
      {
        std::lock_guard lock(mu_);
        if (chunk->spans.empty()) chunk->ready = true;  // nothing to read, only the failure to hand on
        else unread_.push_back(chunk.get());
        queue_.push_back(std::move(chunk));
      }
      changed_.notify_all();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(mu_);
    // A failure outside one chunk, such as creating the splitter, is queued as a ready chunk with
    // no objects, so next() still throws it in order.
    if (failure) {
      auto chunk = std::make_unique<Chunk>();
      chunk->error = failure;
      chunk->ready = true;
      queue_.push_back(std::move(chunk));
    }
    split_done_ = true;
  }
  changed_.notify_all();
}

void CardStream::read_chunk(Chunk& chunk) noexcept {
  const size_t n = chunk.spans.size();
  if (chunk.cards.size() < n) chunk.cards.resize(n);
  // An object that fails to read replaces the splitter's failure, since it comes earlier in the
  // file.
  const std::exception_ptr cut = chunk.error;  // the file's own failure comes after these objects
  chunk.good = 0;
  for (; chunk.good < n; ++chunk.good) {
    const auto [offset, length] = chunk.spans[chunk.good];
    try {
      read_card_object(std::string_view(chunk.text).substr(offset, length), chunk.cards[chunk.good]);
    } catch (...) {
      chunk.error = std::current_exception();
      return;
    }
  }
  chunk.error = cut;
}

void CardStream::parse() noexcept {
  for (;;) {
    Chunk* chunk = nullptr;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return stop_ || !unread_.empty() || split_done_; });
      // Readers exit once the splitter is done and every chunk has been taken.
      if (stop_ || unread_.empty()) return;
      chunk = unread_.front();
      unread_.pop_front();
    }
    read_chunk(*chunk);
    {
      std::lock_guard lock(mu_);
      chunk->ready = true;
    }
    changed_.notify_all();
  }
}

const CardObject* CardStream::next() {
  // Most calls end here, without taking the lock.
  if (current_ && position_ < current_->good) return &current_->cards[position_++];
  // current_ is kept, so every later call throws the same failure again.
  if (current_ && current_->error) std::rethrow_exception(current_->error);
  std::unique_lock lock(mu_);
  if (current_) spare_.push_back(std::move(current_));
  changed_.notify_all();  // the splitter may be waiting for room
  const auto waiting = std::chrono::steady_clock::now();
  // Waits for the front chunk, not any ready one, to keep file order.
  changed_.wait(lock, [&] { return (!queue_.empty() && queue_.front()->ready) || (queue_.empty() && split_done_); });
  waited_ += std::chrono::steady_clock::now() - waiting;
  if (queue_.empty()) return nullptr;
  current_ = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  changed_.notify_all();
  position_ = 0;
  // Recurses at most once: a queued chunk either has objects that all read well, or carries a
  // failure.
  return next();
}

}  // namespace cv::scryfall
