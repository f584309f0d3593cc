#include "base/data_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/app_error.h"
#include "base/text/utf8.h"

namespace cv {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

std::string os_text(int err) { return std::generic_category().message(err); }

[[noreturn]] void throw_io(int err) { throw AppError::io(os_text(err)); }

bool is_absolute_text(const char* s) { return s && s[0] == '/'; }

// Exists when its information can be read, following links; any error is "no".
bool path_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_folder(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that holds `p`, ignoring trailing separators; none for a root or
// an empty path. A bare relative name has the empty parent (the current folder).
std::optional<fs::path> parent_of(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  if (!p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release_and_close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Writes a fresh copy of the regular file `from` at `to` (any file or link
// already there is removed first), with `mode` whatever the umask. Returns 0
// or the errno; a failed copy leaves nothing at `to`. Opening the source
// without blocking keeps a FIFO in a source folder from hanging start-up.
int copy_regular_file(const fs::path& from, const fs::path& to, mode_t mode, bool durable) {
  Fd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (src.get() < 0) return errno;
  struct stat st;
  if (::fstat(src.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;

  if (::unlink(to.c_str()) != 0 && errno != ENOENT) return errno;
  Fd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (dst.get() < 0) return errno;
  auto fail = [&](int err) {
    ::unlink(to.c_str());
    return err;
  };
  if (::fchmod(dst.get(), mode) != 0) return fail(errno);

  std::vector<char> buf(1 << 17);
  for (;;) {
    ssize_t n = ::read(src.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(dst.get(), buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      off += w;
    }
  }
  if (durable && ::fsync(dst.get()) != 0) return fail(errno);
  if (dst.release_and_close() != 0) return fail(errno);
  return 0;
}

void sync_folder(const fs::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// A name in the same folder that neither SQLite nor the image cache would
// take for one of its own files.
fs::path staging_name(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / ("." + target.filename().string() + std::string(suffix));
}

// Copies through a temporary name so a reader never sees half a file.
int replace_with_copy(const fs::path& from, const fs::path& to, mode_t mode) {
  const fs::path tmp = staging_name(to, ".cvtmp");
  if (int err = copy_regular_file(from, tmp, mode, false)) return err;
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return err;
  }
  return 0;
}

}  // namespace

bool is_usable_data_dir_override(std::string_view value) {
  if (!text::is_valid_utf8(value)) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(value.data());
  const auto length = static_cast<int32_t>(value.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return true;
  }
  return false;
}

std::optional<fs::path> data_dir_override() {
  const char* value = std::getenv(std::string(kDataDirVariable).c_str());
  if (value && is_usable_data_dir_override(value)) return fs::path(value);
  return std::nullopt;
}

std::optional<fs::path> per_user_data_dir(const char* xdg_data_home, const char* home) {
  if (is_absolute_text(xdg_data_home)) return fs::path(xdg_data_home) / kAppIdentifier;
  if (is_absolute_text(home)) return fs::path(home) / ".local" / "share" / kAppIdentifier;
  return std::nullopt;
}

std::optional<DataDirChoice> choose_data_dir(const char* override_value,
                                             const std::optional<fs::path>& per_user) {
  if (override_value && is_usable_data_dir_override(override_value)) {
    return DataDirChoice{fs::path(override_value), true};
  }
  if (per_user) return DataDirChoice{*per_user, false};
  return std::nullopt;
}

DataDirChoice resolve_data_dir() {
  std::string home;
  if (const char* h = std::getenv("HOME"); is_absolute_text(h)) {
    home = h;
  } else {
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
      home = found->pw_dir;
    }
  }
  auto choice = choose_data_dir(std::getenv(std::string(kDataDirVariable).c_str()),
                                per_user_data_dir(std::getenv("XDG_DATA_HOME"), home.c_str()));
  if (!choice) throw std::runtime_error(std::string(kDataDirUnresolved));
  return *choice;
}

void create_data_dir(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    if (part.empty()) continue;  // a trailing separator
    current /= part;
    if (is_folder(current)) continue;
    if (::mkdir(current.c_str(), kPrivateFolderMode) == 0) {
      ::chmod(current.c_str(), kPrivateFolderMode);  // the umask may have narrowed it
      continue;
    }
    int err = errno;
    if (err == EEXIST) {
      if (is_folder(current)) continue;  // made by someone else meanwhile
      err = ENOTDIR;
    }
    throw_io(err);
  }
}

std::optional<LegacyCopyCounts> migrate_legacy_data(const fs::path& data_dir) {
  if (path_exists(data_dir / kDatabaseFileName)) return std::nullopt;

  fs::path source;
  if (path_exists(data_dir / kLegacyDatabaseFileName)) {
    source = data_dir;
  } else if (auto parent = parent_of(data_dir);
             parent && path_exists(*parent / kLegacyAppIdentifier / kLegacyDatabaseFileName)) {
    source = *parent / kLegacyAppIdentifier;
  } else {
    return std::nullopt;
  }

  create_data_dir(data_dir);

  const std::string target_db(kDatabaseFileName);
  const std::string legacy_db(kLegacyDatabaseFileName);
  struct Planned {
    fs::path from;
    fs::path to;
    fs::path tmp;
    bool present = false;
  };
  // The main file comes first in the plan but is renamed last: its presence
  // is what tells later starts that the copy is done.
  std::vector<Planned> plan;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    Planned p;
    p.from = source / (legacy_db + suffix);
    p.to = data_dir / (target_db + suffix);
    p.tmp = staging_name(p.to, ".legacy-copy");
    plan.push_back(std::move(p));
  }

  auto discard_staged = [&] {
    for (const auto& p : plan) {
      if (p.present) ::unlink(p.tmp.c_str());
    }
  };

  uint64_t database_files = 0;
  for (auto& p : plan) {
    if (!path_exists(p.from)) continue;
    if (int err = copy_regular_file(p.from, p.tmp, kPrivateFileMode, true)) {
      discard_staged();
      throw_io(err);
    }
    p.present = true;
    ++database_files;
  }

  if (!plan.front().present) {  // the source vanished under us: nothing coherent to commit
    discard_staged();
    return std::nullopt;
  }

  // Images go in before the database is committed, so an interrupted start
  // repeats them too.
  uint64_t cached_images = 0;
  const fs::path legacy_images = source / kImageCacheFolderName;
  if (source != data_dir && is_folder(legacy_images)) {
    try {
      cached_images = copy_dir_recursive(legacy_images, data_dir / kImageCacheFolderName);
    } catch (const AppError&) {
      cached_images = 0;
    }
  }

  for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
    if (it->present) {
      if (::rename(it->tmp.c_str(), it->to.c_str()) != 0) {
        int err = errno;
        discard_staged();
        throw_io(err);
      }
      it->present = false;
    } else {
      // A log left by an earlier attempt would be replayed into the new
      // database as if it belonged to it.
      ::unlink(it->to.c_str());
    }
  }
  sync_folder(data_dir);
  return LegacyCopyCounts{database_files, cached_images};
}

uint64_t copy_dir_recursive(const fs::path& src, const fs::path& dst) {
  create_data_dir(dst);
  std::error_code ec;
  fs::directory_iterator it(src, ec);
  if (ec) throw AppError::io(ec.message());
  uint64_t copied = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    const bool folder = entry.is_directory(type_ec) && !entry.is_symlink(type_ec);
    const fs::path target = dst / entry.path().filename();
    if (folder) {
      try {
        copied += copy_dir_recursive(entry.path(), target);
      } catch (const AppError&) {
      }
    } else if (replace_with_copy(entry.path(), target, kPrivateFileMode) == 0) {
      ++copied;
    }
  }
  return copied;
}

}  // namespace cv
