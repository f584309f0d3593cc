#pragma once

// Streaming reads of big downloaded card files: the file's decoded bytes
// (gzip or plain, told apart by the first two bytes), and the top-level JSON
// objects in them, one at a time, whatever the layout (JSON Lines, or one
// array of objects). Memory stays the same whatever the file's size.

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cv::sync {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `out`; 0 only at the end.
  virtual size_t read(char* out, size_t size) = 0;
};

// A file read through a 1 MiB buffer, decompressed when it starts with the
// gzip magic. Throws AppError Io: the file cannot be opened or read, its gzip
// data is corrupt, or it ends before the gzip trailer (a cut download).
class BulkReader final : public ByteSource {
 public:
  static constexpr size_t kBufferSize = 1 << 20;

  explicit BulkReader(const std::filesystem::path& path);
  ~BulkReader() override;
  BulkReader(const BulkReader&) = delete;
  BulkReader& operator=(const BulkReader&) = delete;

  size_t read(char* out, size_t size) override;
  bool gzip() const noexcept { return gzip_; }

 private:
  bool fill();  // false at the end of the file
  size_t read_plain(char* out, size_t size);
  size_t read_gzip(char* out, size_t size);

  int fd_ = -1;
  std::filesystem::path path_;
  std::vector<unsigned char> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool file_end_ = false;
  bool gzip_ = false;
  bool stream_open_ = false;  // inside a gzip member, before its trailer
  bool done_ = false;
  z_stream zs_{};
};

// Another source's bytes, read on a thread of its own a few blocks ahead of
// the caller: decompressing a bulk file then overlaps with cutting it into
// objects. The same bytes in the same order; a failure of the source is
// thrown by `read` once every byte before it was handed out.
class ReadAhead final : public ByteSource {
 public:
  static constexpr size_t kBlockSize = 256 * 1024;
  static constexpr size_t kBlocks = 4;

  explicit ReadAhead(ByteSource& source);
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  size_t read(char* out, size_t size) override;

 private:
  struct Block {
    std::vector<char> bytes;
    size_t len = 0;
  };
  void run() noexcept;

  ByteSource& source_;
  std::vector<Block> blocks_;  // a ring: filled from `filled_`, read from `taken_`
  std::mutex mu_;
  std::condition_variable changed_;
  size_t filled_ = 0;  // blocks filled so far
  size_t taken_ = 0;   // blocks read to their end so far
  size_t pos_ = 0;     // in the block being read
  bool end_ = false;   // no block after the filled ones
  bool stop_ = false;
  std::exception_ptr failure_;  // the source's, after the filled blocks
  std::thread thread_;
};

// Cuts a byte stream into its top-level JSON objects without parsing them:
// braces are counted outside strings, strings end at an unescaped quote.
// Everything between objects (brackets, commas, line ends) is passed over.
class ObjectSplitter {
 public:
  static constexpr size_t kReadSize = 64 * 1024;

  explicit ObjectSplitter(ByteSource& source);

  // The next complete object's text, valid until the next call; nullopt at
  // the end of the stream.
  std::optional<std::string_view> next();

  // After `next()` gave nullopt: the stream ended inside an object, which
  // was dropped. For a downloaded file that means the download was cut.
  bool ended_inside_object() const noexcept { return capturing_; }

 private:
  ByteSource& source_;
  std::vector<char> chunk_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool end_ = false;
  bool in_string_ = false;
  bool escape_ = false;
  int64_t depth_ = 0;
  bool capturing_ = false;
  size_t start_ = 0;     // where the object began in `chunk_`, while it lies there
  std::string spill_;    // the object so far, once it spans reads
  bool spilled_ = false;
};

}  // namespace cv::sync
