/*
 * Opens a path for reading only after confirming, on the opened descriptor, that it is a regular
 * file; the open itself is non-blocking so pipes or devices cannot stall it.
 */
#include "services/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace cv::files {

namespace {

std::string os_message(int err) { return std::generic_category().message(err); }

}  // namespace

RegularFile::RegularFile(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a pipe for reading would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error_ = os_message(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error_ = os_message(errno);
    ::close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    // special_ separates devices, pipes and sockets from folders, and the error text differs
    // likewise.
    special_ = !S_ISDIR(st.st_mode);
    error_ = S_ISDIR(st.st_mode) ? os_message(EISDIR) : kNotRegular;
    ::close(fd);
    return;
  }
  // Reads of a regular file block as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  // Blocking reads are restored only for regular files.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string non_regular_reason(const std::filesystem::path& path) {
  struct stat st {};
  // A missing path, or one stat cannot read, yields empty just like a regular file.
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return S_ISDIR(st.st_mode) ? os_message(EISDIR) : std::string(kNotRegular);
}

}  // namespace cv::files
