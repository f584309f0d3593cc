/*
 * Supplies the decoded bytes of a downloaded card file and cuts them into top-level JSON objects.
 * BulkReader reads the file through its buffer and inflates it when it is gzip. ReadAhead runs
 * another source on a thread of its own and fills a ring of blocks with its bytes. ObjectSplitter
 * pulls bytes from any ByteSource and tracks braces and strings to return each object's text.
 * Because each one is a ByteSource or reads from one, they stack on top of each other.
 */
#include "services/sync/bulk_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/app_error.h"

namespace cv::sync {

namespace {

[[noreturn]] void fail_errno(const std::string& what) {
  // errno is copied first, because building the message may overwrite it.
  int e = errno;
  throw AppError::io(what + ": " + std::generic_category().message(e));
}

const char* const kCutGzip =
    "the bulk file's gzip data ends before its trailer — the download was cut short. Run the sync again.";

}  // namespace

BulkReader::BulkReader(const std::filesystem::path& path) : path_(path), buffer_(kBufferSize) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) fail_errno("cannot open " + path.string());
  fill();
  // Only the first buffer fill is checked, so a file shorter than two bytes is read as plain.
  gzip_ = len_ >= 2 && buffer_[0] == 0x1F && buffer_[1] == 0x8B;
  if (gzip_) {
    // 16 + MAX_WBITS: gzip framing only, so the trailer's CRC and length are checked.
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) throw AppError::io("cannot start the gzip decoder");
    stream_open_ = true;
  }
}

BulkReader::~BulkReader() {
  // Only a gzip reader ran inflateInit2. A constructor that threw never reaches this destructor.
  if (gzip_) inflateEnd(&zs_);
  if (fd_ >= 0) ::close(fd_);
}

bool BulkReader::fill() {
  pos_ = 0;
  len_ = 0;
  if (file_end_) return false;
  // Retries short reads and EINTR until the buffer is full, so only the last fill of a file is
  // partial.
  while (len_ < buffer_.size()) {
    ssize_t n = ::read(fd_, buffer_.data() + len_, buffer_.size() - len_);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno("cannot read " + path_.string());
    }
    if (n == 0) {
      file_end_ = true;
      break;
    }
    len_ += static_cast<size_t>(n);
  }
  return len_ > 0;
}

size_t BulkReader::read(char* out, size_t size) {
  if (size == 0 || done_) return 0;
  return gzip_ ? read_gzip(out, size) : read_plain(out, size);
}

size_t BulkReader::read_plain(char* out, size_t size) {
  if (pos_ == len_ && !fill()) {
    done_ = true;
    return 0;
  }
  size_t n = std::min(size, len_ - pos_);
  std::memcpy(out, buffer_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t BulkReader::read_gzip(char* out, size_t size) {
  zs_.next_out = reinterpret_cast<Bytef*>(out);
  zs_.avail_out = static_cast<uInt>(size);
  // Loops while no output has come out. inflate can consume input or end a member without
  // producing output, and read may return 0 only at the real end.
  while (zs_.avail_out == size) {
    if (pos_ == len_ && !fill()) {
      // The input ran out inside a member, before its trailer.
      if (stream_open_) throw AppError::io(kCutGzip);
      done_ = true;
      return 0;
    }
    if (!stream_open_) {
      // Bytes after a complete member: another member, or padding that gzip
      // itself would ignore.
      if (buffer_[pos_] == 0x1F) {
        inflateReset(&zs_);
        stream_open_ = true;
      } else {
        done_ = true;
        return 0;
      }
    }
    zs_.next_in = buffer_.data() + pos_;
    zs_.avail_in = static_cast<uInt>(len_ - pos_);
    int rc = inflate(&zs_, Z_NO_FLUSH);
    // What inflate left in avail_in tells how far it advanced through the buffer.
    pos_ = len_ - zs_.avail_in;
    if (rc == Z_STREAM_END) {
      stream_open_ = false;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      throw AppError::io(std::string("the bulk file's gzip data is corrupt: ") + (zs_.msg ? zs_.msg : zError(rc)));
    }
  }
  return size - zs_.avail_out;
}

// --- reading ahead ---------------------------------------------------------------

ReadAhead::ReadAhead(ByteSource& source) : source_(source), blocks_(kBlocks) {
  // The blocks are sized before the thread starts, so it never sees an empty block.
  for (Block& b : blocks_) b.bytes.resize(kBlockSize);
  thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mu_);
    // Wakes a waiting filler. A filler that is inside source_.read is joined once that read
    // returns.
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAhead::run() noexcept {
  for (;;) {
    Block* block = nullptr;
    {
      std::unique_lock lock(mu_);
      // Waits for a free slot. With 4 blocks, filled_ 5 and taken_ 1 leave none free until the
      // reader finishes a block.
      changed_.wait(lock, [&] { return stop_ || filled_ - taken_ < blocks_.size(); });
      if (stop_) return;
      block = &blocks_[filled_ % blocks_.size()];
    }
    // The block is the writer's alone until it is counted as filled.
    std::exception_ptr failure;
    size_t len = 0;
    try {
      len = source_.read(block->bytes.data(), block->bytes.size());
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mu_);
      block->len = len;
      // An empty read is not counted as filled, so the reader finds taken_ == filled_ together
      // with end_.
      if (len > 0) ++filled_;
      if (len == 0 || failure) {
        end_ = true;
        failure_ = failure;
      }
    }
    changed_.notify_all();
    if (len == 0 || failure) return;
  }
}

size_t ReadAhead::read(char* out, size_t size) {
  if (size == 0) return 0;
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return taken_ < filled_ || end_; });
  // Every filled block has been taken and nothing follows: either rethrow the source's failure
  // after all its bytes, or report the end.
  if (taken_ == filled_) {
    if (failure_) std::rethrow_exception(failure_);
    return 0;
  }
  Block& block = blocks_[taken_ % blocks_.size()];
  // The copy runs unlocked, since the filler never touches a block between taken_ and filled_.
  lock.unlock();
  // The block stays the reader's until it is counted as taken.
  const size_t n = std::min(size, block.len - pos_);
  std::memcpy(out, block.bytes.data() + pos_, n);
  pos_ += n;
  // The block is used up: counting it as taken frees its slot, and the notify wakes the filler.
  if (pos_ == block.len) {
    pos_ = 0;
    lock.lock();
    ++taken_;
    lock.unlock();
    changed_.notify_all();
  }
  return n;
}

// --- object extraction ---------------------------------------------------------

namespace {

// Bytes that change the splitter's state: outside strings and inside them.
constexpr std::array<bool, 256> table(std::string_view specials) {
  // Marks which bytes need attention. kOutside covers the quote and both braces; kInside covers
  // the quote and the backslash.
  std::array<bool, 256> t{};
  for (char c : specials) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr auto kOutside = table("\"{}");
constexpr auto kInside = table("\"\\");

size_t find_special(const char* data, size_t from, size_t len, const std::array<bool, 256>& t) {
  while (from < len && !t[static_cast<unsigned char>(data[from])]) ++from;
  return from;
}

}  // namespace

ObjectSplitter::ObjectSplitter(ByteSource& source) : source_(source), chunk_(kReadSize) { spill_.reserve(8192); }

std::optional<std::string_view> ObjectSplitter::next() {
  for (;;) {
    if (pos_ == len_) {
      if (end_) return std::nullopt;
      if (capturing_) {
        // The object continues past this read: keep what we have of it.
        if (!spilled_) spill_.clear();
        spill_.append(chunk_.data() + start_, len_ - start_);
        spilled_ = true;
        // The object's next part starts at the beginning of the new chunk.
        start_ = 0;
      }
      len_ = source_.read(chunk_.data(), chunk_.size());
      pos_ = 0;
      if (len_ == 0) {
        end_ = true;
        return std::nullopt;
      }
    }
    const char* data = chunk_.data();
    while (pos_ < len_) {
      if (in_string_) {
        // Skips the byte after a backslash, so an escaped quote does not end the string.
        if (escape_) {
          escape_ = false;
          ++pos_;
          continue;
        }
        size_t j = find_special(data, pos_, len_, kInside);
        if (j == len_) {
          pos_ = len_;
          break;
        }
        if (data[j] == '"') {
          in_string_ = false;
        } else {
          escape_ = true;
        }
        pos_ = j + 1;
        continue;
      }
      size_t j = find_special(data, pos_, len_, kOutside);
      if (j == len_) {
        pos_ = len_;
        break;
      }
      pos_ = j + 1;
      char c = data[j];
      if (c == '"') {
        in_string_ = true;
      } else if (c == '{') {
        // Only a top-level brace starts a capture; nested braces only raise depth_.
        if (depth_ == 0) {
          capturing_ = true;
          spilled_ = false;
          start_ = j;
        }
        ++depth_;
      } else {
        // Only a closing brace reaches here. Brackets, commas and line ends are never marked in
        // the table.
        --depth_;
        if (depth_ == 0 && capturing_) {
          capturing_ = false;
          // The whole object lies in this chunk, so the view points into chunk_.
          if (!spilled_) return std::string_view(data + start_, pos_ - start_);
          // Adds the object's last part, from the chunk's start through the closing brace.
          spill_.append(data, pos_);
          spilled_ = false;
          return std::string_view(spill_);
        }
      }
    }
  }
}

}  // namespace cv::sync
