#include "services/sync/work_files.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/app_error.h"
#include "services/files/file_service.h"

namespace cv::sync {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kPartMark = ".part-";

std::string lock_name_of(std::string_view work_name) { return "." + std::string(work_name) + std::string(kLockSuffix); }

// The lock file that covers the entry `name`: a lock file covers itself, an
// unfinished download (`.<name>.part-*`) is covered by its work file's lock.
std::string covering_lock(const std::string& name) {
  if (name.size() > 1 && name.front() == '.') {
    if (name.ends_with(kLockSuffix)) return name;
    const size_t part = name.rfind(kPartMark);
    if (part != std::string::npos && part > 1) return lock_name_of(std::string_view(name).substr(1, part - 1));
  }
  return lock_name_of(name);
}

// A holder removes its lock file before it lets go, so a lock won on a file
// that was removed meanwhile guards nothing: it is taken again on the file
// the path names now.
std::optional<FileLock> take_lock(const fs::path& path, bool wait) {
  for (;;) {
    std::optional<FileLock> lock;
    if (wait) {
      lock.emplace(FileLock::take(path, FileLock::Mode::Exclusive));
    } else {
      lock = FileLock::try_take(path, FileLock::Mode::Exclusive);
    }
    if (!lock || names_open_file(path, lock->fd())) return lock;
  }
}

FileLock lock_for_work(const fs::path& folder, const fs::path& lock_path) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw AppError::io("cannot create " + folder.string() + ": " + ec.message());
  return std::move(*take_lock(lock_path, true));
}

}  // namespace

fs::path bulk_folder_of(db::Connection& conn) {
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  if (!file || !*file) return fs::temp_directory_path();
  return fs::path(file).parent_path() / "bulk";
}

WorkFile::WorkFile(const fs::path& folder, std::string_view name)
    : path_(folder / std::string(name)),
      lock_path_(folder / lock_name_of(name)),
      lock_(lock_for_work(folder, lock_path_)) {}

WorkFile::~WorkFile() {
  ::unlink(path_.c_str());
  // While still held: a job waiting for it takes the lock again on a new file.
  ::unlink(lock_path_.c_str());
}

uint64_t remove_unowned_work_files(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return 0;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) throw AppError::io(ec.message());

  uint64_t count = 0;
  for (const std::string& name : names) {
    const fs::path entry = folder / name;
    if (::lstat(entry.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // a lock file removed with its work file
      throw AppError::io(std::generic_category().message(errno));
    }
    if (S_ISDIR(st.st_mode)) {
      count += files::clear_directory_files(entry);
      ::rmdir(entry.c_str());
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      ::unlink(entry.c_str());  // the link only; its target is not ours
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const std::string lock_name = covering_lock(name);
    const fs::path lock_path = folder / lock_name;
    std::optional<FileLock> lock;
    try {
      lock = take_lock(lock_path, false);
    } catch (const AppError&) {
      continue;  // no lock to be had: the file cannot be shown to be free
    }
    if (!lock) continue;  // a running job's
    if (name != lock_name && ::unlink(entry.c_str()) == 0) ++count;
    ::unlink(lock_path.c_str());
  }
  return count;
}

void remove_abandoned_work_files(const fs::path& data_dir) noexcept {
  try {
    remove_unowned_work_files(data_dir / "bulk");
  } catch (...) {
    // What stays is removed at a later start.
  }
}

}  // namespace cv::sync
