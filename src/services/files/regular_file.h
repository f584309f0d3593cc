#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace cv::files {

// A file opened for reading only when it is a regular file. The open never
// waits: a pipe with no writer, a device or a socket would otherwise hold
// the caller (and every command queued behind it) for good.
class RegularFile {
 public:
  // Never throws; `ok()` tells whether the file is open.
  explicit RegularFile(const std::filesystem::path& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool ok() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  uint64_t size() const noexcept { return size_; }
  // Why it is not open: the system's text ("No such file or directory", "Is
  // a directory"), or kNotRegular.
  const std::string& error() const noexcept { return error_; }
  // True when the path exists but is neither a regular file nor a folder.
  bool special() const noexcept { return special_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  bool special_ = false;
  std::string error_;
};

inline constexpr const char* kNotRegular = "not a regular file (a device, a pipe or a socket)";

// Nothing when `path` is a regular file (links followed) or does not exist;
// otherwise why it cannot be read as one (see RegularFile::error).
std::string non_regular_reason(const std::filesystem::path& path);

}  // namespace cv::files
