/*
 * Wraps flock around a lock file that is created on demand. Each FileLock owns the open
 * descriptor, and closing it in the destructor or on move-assignment releases the lock. take waits
 * for the lock, and try_take gives up at once.
 */
#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/app_error.h"

namespace cv {

namespace {

[[noreturn]] void throw_io(const std::filesystem::path& path, int err) {
  throw AppError::io("cannot lock " + path.string() + ": " + std::generic_category().message(err));
}

int open_lock_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes opening fail when the last path part is a symbolic link. A new file is
  // owner-only, subject to the umask.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw_io(path, errno);
  return fd;
}

// 0 when taken, else the errno of the refusal.
int lock_fd(int fd, FileLock::Mode mode, bool wait) {
  const int op = (mode == FileLock::Mode::Shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  // A signal that interrupts the wait retries the call instead of being reported.
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

std::optional<FileLock> FileLock::try_take(const std::filesystem::path& path, Mode mode) {
  const int fd = open_lock_file(path);
  const int err = lock_fd(fd, mode, false);
  if (err == 0) return FileLock(fd);
  ::close(fd);
  // A lock held elsewhere gives nullopt, and any other refusal throws AppError Io.
  if (err == EWOULDBLOCK) return std::nullopt;
  throw_io(path, err);
}

FileLock FileLock::take(const std::filesystem::path& path, Mode mode) {
  const int fd = open_lock_file(path);
  const int err = lock_fd(fd, mode, true);
  if (err == 0) return FileLock(fd);
  ::close(fd);
  throw_io(path, err);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

// True when path still names the file open as fd, compared by device and inode without following a
// link, so a lock file that was replaced after opening is detected.
bool names_open_file(const std::filesystem::path& path, int fd) noexcept {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace cv
