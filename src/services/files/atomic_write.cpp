#include "services/files/atomic_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "base/app_error.h"
#include "base/data_dir.h"
#include "base/file_lock.h"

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
  if (ec) return abs.lexically_normal();
  // A link to a file that does not exist (yet) is left as it is; writing
  // through it would create its target, so that is where it leads.
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(canon, ec)); ++hops) {
    const fs::path to = fs::read_symlink(canon, ec);
    if (ec) break;
    fs::path next = fs::weakly_canonical(to.is_absolute() ? to : canon.parent_path() / to, ec);
    if (ec) break;
    canon = std::move(next);
  }
  return canon;
}

constexpr size_t kSuffixDigits = 12;
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::string_view kJournalEnd = "-journal";

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t v = rng();
  std::string out(kSuffixDigits, '0');
  for (char& c : out) {
    c = kHex[v & 0xF];
    v >>= 4;
  }
  return out;
}

// `.<name>.<12 lower-case hex digits>.tmp`, as `AtomicFile` names its files.
bool is_temp_name(std::string_view name) {
  if (name.size() < 3 + kSuffixDigits + kTempEnd.size() || name.front() != '.' || !name.ends_with(kTempEnd))
    return false;
  name.remove_suffix(kTempEnd.size());
  const std::string_view digits = name.substr(name.size() - kSuffixDigits);
  return name[name.size() - kSuffixDigits - 1] == '.' && std::all_of(digits.begin(), digits.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A database copy, or one cut short before its first page was written.
bool holds_database_or_nothing(int fd) {
  static constexpr char kHeader[] = "SQLite format 3";  // 16 bytes with its NUL
  char head[sizeof kHeader] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n == 0) return true;
  if (n != static_cast<ssize_t>(sizeof head)) return false;
  return std::memcmp(head, kHeader, sizeof head) == 0 ||
         std::all_of(std::begin(head), std::end(head), [](char c) { return c == 0; });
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
  // Every file SQLite reads as part of the live database, and the locks that
  // keep one instance per data folder: replacing the lock file would let a
  // second instance take a fresh lock beside the first.
  const fs::path live = canonical_form(live_database);
  const fs::path data_dir =
      canonical_form(live_database.has_parent_path() ? live_database.parent_path() : fs::path("."));
  std::vector<fs::path> protected_paths;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) protected_paths.emplace_back(live.string() + suffix);
  protected_paths.push_back(data_dir / kInstanceLockFileName);
  protected_paths.push_back(data_dir / kSetupLockFileName);

  // Whatever the spelling (relative, `..`, `//`, links), the destination is
  // one of them when it names the same entry of the same folder, or, when it
  // exists, is the same file (a hard link). Folders are compared by device
  // and inode, which also sees through bind mounts.
  const fs::path target = canonical_form(dest);
  struct stat target_st {}, target_dir_st {};
  const bool target_exists = ::stat(target.c_str(), &target_st) == 0;
  const bool target_dir_known = ::stat((target.has_parent_path() ? target.parent_path() : fs::path(".")).c_str(),
                                       &target_dir_st) == 0;
  struct stat data_dir_st {};
  const bool data_dir_known = ::stat(data_dir.c_str(), &data_dir_st) == 0;
  const bool same_folder = target_dir_known && data_dir_known && target_dir_st.st_dev == data_dir_st.st_dev &&
                           target_dir_st.st_ino == data_dir_st.st_ino;
  for (const fs::path& protected_path : protected_paths) {
    bool same = target == protected_path || (same_folder && target.filename() == protected_path.filename());
    struct stat st {};
    if (!same && target_exists && ::stat(protected_path.c_str(), &st) == 0) {
      same = st.st_dev == target_st.st_dev && st.st_ino == target_st.st_ino;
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
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw_io(EISDIR);
    // Renaming over a device or a pipe would replace it with a plain file
    // (as root, `/dev/null` itself).
    if (!S_ISREG(st.st_mode)) {
      throw AppError::invalid_input(
          "That is not a regular file (it is a device, a pipe or a socket) — choose a file to save to. Nothing has "
          "been written.");
    }
    if (!mode) mode = st.st_mode & 07777;
  }
  // Keep the temporary name within NAME_MAX however long the target's is.
  std::string base = target_.filename().string();
  if (base.size() > 200) base.resize(200);
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temp_ = folder / ("." + base + "." + random_suffix() + std::string(kTempEnd));
    // 0666 lets the umask decide, as for any file the user saves.
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      if (errno != EEXIST || attempt >= 100) throw_io(errno);
      continue;
    }
    // Until locked, the new empty file looks like a leftover to whoever
    // clears them, who may take it first. (A file system without flock
    // gets no lock: the write goes on unguarded.)
    const bool taken = ::flock(fd_, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    if (!taken || !names_open_file(temp_, fd_)) {
      ::close(fd_);
      fd_ = -1;
      if (attempt >= 100) throw_io(EAGAIN);
    }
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
  if (!committed_) ::unlink(temp_.c_str());  // while still locked
  if (fd_ >= 0) ::close(fd_);
}

void AtomicFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_io(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void AtomicFile::commit() {
  if (::fsync(fd_) != 0) throw_io(errno);
  ::close(fd_);
  fd_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) throw_io(errno);
  committed_ = true;
  fs::path folder = target_.parent_path();
  sync_folder(folder.empty() ? fs::path(".") : folder);
}

void remove_abandoned_database_copies(const fs::path& folder) noexcept {
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  std::vector<std::string> temps, journals;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_temp_name(name)) {
      temps.push_back(std::move(name));
    } else if (name.ends_with(kJournalEnd) &&
               is_temp_name(std::string_view(name).substr(0, name.size() - kJournalEnd.size()))) {
      journals.push_back(std::move(name));
    }
  }
  for (const std::string& name : temps) {
    const fs::path path = dir / name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Held for the deletion, so that no writer can be between its open and its lock.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && names_open_file(path, fd) &&
        holds_database_or_nothing(fd)) {
      ::unlink((path.string() + std::string(kJournalEnd)).c_str());
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  // A journal whose database is gone belongs to no one.
  for (const std::string& name : journals) {
    const fs::path path = dir / name;
    const fs::path database = dir / name.substr(0, name.size() - kJournalEnd.size());
    struct stat st {};
    if (::lstat(database.c_str(), &st) != 0 && errno == ENOENT && ::lstat(path.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      ::unlink(path.c_str());
  }
}

void write_file_atomically(const fs::path& dest, std::string_view bytes, const AtomicWriteOptions& options) {
  fs::path target = resolve_destination(dest);
  refuse_live_database(dest, options.live_database);
  AtomicFile file(std::move(target), options.mode);
  file.write(bytes);
  file.commit();
}

}  // namespace cv::files
