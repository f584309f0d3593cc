#include "services/files/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "base/app_error.h"

namespace cv::files {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_io(int err) { throw AppError::io(std::generic_category().message(err)); }

// The absolute form with links resolved as far as the path exists; the
// lexical form when resolving fails (a link loop, a folder we may not read).
fs::path canonical_form(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path canon = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canon;
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t v = rng();
  std::string out(12, '0');
  for (char& c : out) {
    c = kHex[v & 0xF];
    v >>= 4;
  }
  return out;
}

void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void refuse_live_database(const fs::path& dest, const fs::path& live_database) {
  if (live_database.empty()) return;
  const fs::path target = canonical_form(dest);
  struct stat dest_st {};
  const bool dest_exists = ::stat(target.c_str(), &dest_st) == 0;
  // The companions may not exist right now, yet a file written under their
  // names would be taken up by SQLite as part of the database.
  const fs::path live = canonical_form(live_database);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path protected_path = live.string() + suffix;
    bool same = target == protected_path;
    struct stat st {};
    if (!same && dest_exists && ::stat(protected_path.c_str(), &st) == 0) {
      same = st.st_dev == dest_st.st_dev && st.st_ino == dest_st.st_ino;
    }
    if (same) {
      throw AppError::invalid_input(
          "That file belongs to the collection Corvalunde is using right now — choose another file. Nothing has "
          "been written.");
    }
  }
}

fs::path resolve_destination(const fs::path& dest) {
  // An empty name would otherwise resolve to the current folder.
  if (dest.empty()) throw_io(ENOENT);
  return canonical_form(dest);
}

AtomicFile::AtomicFile(fs::path target, std::optional<mode_t> mode) : target_(std::move(target)) {
  fs::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  if (!mode) {
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  // Keep the temporary name within NAME_MAX however long the target's is.
  std::string base = target_.filename().string();
  if (base.size() > 200) base.resize(200);
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temp_ = folder / ("." + base + "." + random_suffix() + ".tmp");
    // 0666 lets the umask decide, as for any file the user saves.
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt >= 100)) throw_io(errno);
  }
  if (mode && ::fchmod(fd_, *mode) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    throw_io(err);
  }
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

void AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) {
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) throw_io(errno);
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_io(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void AtomicFile::close_descriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void AtomicFile::commit() {
  if (fd_ < 0) {
    fd_ = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw_io(errno);
  }
  if (::fsync(fd_) != 0) throw_io(errno);
  ::close(fd_);
  fd_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) throw_io(errno);
  committed_ = true;
  fs::path folder = target_.parent_path();
  sync_folder(folder.empty() ? fs::path(".") : folder);
}

void write_file_atomically(const fs::path& dest, std::string_view bytes, const AtomicWriteOptions& options) {
  fs::path target = resolve_destination(dest);
  refuse_live_database(dest, options.live_database);
  AtomicFile file(std::move(target), options.mode);
  file.write(bytes);
  file.commit();
}

}  // namespace cv::files
