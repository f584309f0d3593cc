#pragma once

#include <filesystem>
#include <optional>

namespace cv {

// An advisory whole-file lock (flock) on a file that is created owner-only
// when missing, released when the object goes (or the process ends). The
// descriptor is closed on exec, so no child or restarted image inherits it.
class FileLock {
 public:
  enum class Mode { Shared, Exclusive };

  // Nullopt when another holder keeps it from being taken at once. Throws
  // AppError Io when the file cannot be opened or locked for another reason.
  static std::optional<FileLock> try_take(const std::filesystem::path& path, Mode mode);
  // Waits for the lock as long as it takes. Throws AppError Io.
  static FileLock take(const std::filesystem::path& path, Mode mode);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // The open descriptor, for a holder that writes a note into the file.
  int fd() const noexcept { return fd_; }

 private:
  explicit FileLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// Whether `path` still names the file open as `fd`: a file removed (or
// replaced) since it was opened no longer is, and a lock held on it guards
// nothing that others can find.
bool names_open_file(const std::filesystem::path& path, int fd) noexcept;

}  // namespace cv
