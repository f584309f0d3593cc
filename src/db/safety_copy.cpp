/*
 * Copies an open database into a `backups` folder beside it before an upgrade, and manages the
 * copies there. create_safety_copy prunes earlier copies down to the newest one, sparing a file a
 * restore may be reading. It then writes the new copy under a `.partial` name through SQLite's
 * online backup, renames it into place and syncs the folder. Copies are recognised by name prefix
 * and suffix, and they are ordered by the text after the last hyphen of the stem: a fixed-width
 * UTC stamp whose string order is its time order. remove_partial_copies deletes what an
 * interrupted copy left.
 */
#include "db/safety_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string_view>
#include <system_error>

#include "base/app_error.h"
#include "base/data_dir.h"
#include "base/text/utf8.h"

namespace cv::db {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCopyPrefix = "corvalunde-v";
constexpr std::string_view kCopySuffix = ".db";
constexpr std::string_view kPartialSuffix = ".db.partial";
// Pages copied per backup step; the source lock is held only within a step.
constexpr int kPagesPerStep = 256;
// How long a busy source may hold the copy up before it counts as failed;
// the same patience as the connections' busy timeout.
constexpr auto kBusyPatience = std::chrono::milliseconds(5000);

// A `.db.partial` name fails the suffix test, so an unfinished copy is never listed or pruned as a
// copy.
bool is_safety_copy_name(std::string_view name) {
  return name.size() >= kCopyPrefix.size() && name.substr(0, kCopyPrefix.size()) == kCopyPrefix &&
         name.size() >= kCopySuffix.size() && name.substr(name.size() - kCopySuffix.size()) == kCopySuffix &&
         text::is_valid_utf8(name);
}

// Every field has a fixed width in digits, so comparing two stamps as strings orders them in time.
std::string utc_stamp_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// A missing file counts as zero, so the size estimate in the failure message can still be worked
// out.
uint64_t size_or_zero(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

[[noreturn]] void throw_io_errno(int err) { throw AppError::io(std::generic_category().message(err)); }

// An empty file that only we may read, for SQLite to fill: a database file
// SQLite creates itself would follow the umask instead.
void create_private_file(const fs::path& p) {
  // A leftover file is removed first, because O_EXCL would refuse it. fchmod then sets 0600
  // regardless of the umask applied to open's mode.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) throw_io_errno(errno);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw_io_errno(errno);
  const bool ok = ::fchmod(fd, 0600) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) throw_io_errno(err);
}

[[noreturn]] void throw_from(sqlite3* db, int rc) {
  throw SqliteError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// Online backup of the source's main database into a fresh file at `target`.
void backup_into(Connection& source, const fs::path& target) {
  create_private_file(target);
  // An absolute name can never be taken for a "file:" URI.
  Connection dest(fs::absolute(target).string(), kOpenFlags);
  sqlite3_backup* backup = sqlite3_backup_init(dest.handle(), "main", source.handle(), "main");
  if (!backup) throw_from(dest.handle(), sqlite3_errcode(dest.handle()));

  // One deadline covers the whole backup, not each busy spell.
  const auto give_up_at = std::chrono::steady_clock::now() + kBusyPatience;
  int rc;
  for (;;) {
    rc = sqlite3_backup_step(backup, kPagesPerStep);
    // SQLITE_OK means pages remain; only SQLITE_DONE ends a complete copy.
    if (rc == SQLITE_OK) continue;
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < give_up_at) {
      sqlite3_sleep(10);
      continue;
    }
    break;
  }
  // Finish runs on every path, so the backup object is freed even after a failed step.
  const int finish_rc = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    // finish leaves the step's error on the destination connection.
    throw_from(dest.handle(), rc);
  }
  if (finish_rc != SQLITE_OK) throw_from(dest.handle(), finish_rc);
  dest.close();
}

void sync_folder(const fs::path& dir) {
  // The directory's fsync makes the rename durable; a failure to open or sync it is ignored.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

fs::path safety_copy_folder(const fs::path& db_path) {
  fs::path parent = db_path.parent_path();
  // "data/collection.db" gives "data/backups", and "collection.db" gives "backups".
  return parent.empty() ? fs::path("backups") : parent / "backups";
}

std::optional<SafetyCopy> create_safety_copy(Connection& conn, const fs::path& db_path, int64_t from, int64_t to,
                                             const fs::path& spare) {
  if (from == 0) return std::nullopt;

  const fs::path folder = safety_copy_folder(db_path);
  create_data_dir(folder);
  ::chmod(folder.c_str(), 0700);  // a folder made by an older build may be wider

  struct stat spare_st {};
  const bool has_spare = !spare.empty() && ::stat(spare.c_str(), &spare_st) == 0;
  auto copies = list_safety_copies(folder);
  // The list is oldest first, so this leaves only the newest earlier copy. The spare is matched by
  // device and inode, so two spellings of one file still match. A spared file still leaves the
  // list: with three copies and the oldest spared, the middle one alone is deleted.
  while (copies.size() > 1) {
    struct stat st {};
    const bool spared = has_spare && ::stat(copies.front().c_str(), &st) == 0 && st.st_dev == spare_st.st_dev &&
                        st.st_ino == spare_st.st_ino;
    if (!spared) ::unlink(copies.front().c_str());
    copies.erase(copies.begin());
  }

  // From 3 to 4 this gives "corvalunde-v3-before-v4-<stamp>.db". The stamp has no hyphen, so it is
  // the sort key.
  const std::string name =
      "corvalunde-v" + std::to_string(from) + "-before-v" + std::to_string(to) + "-" + utc_stamp_now() + ".db";
  const fs::path copy_path = folder / name;
  // Written aside and renamed into place, so that a copy cut short by a crash
  // never passes for the newest copy (and gets the good one pruned).
  const fs::path partial = fs::path(copy_path.string() + ".partial");
  try {
    backup_into(conn, partial);
    if (::rename(partial.c_str(), copy_path.c_str()) != 0) throw_io_errno(errno);
    sync_folder(folder);
    struct stat st;
    if (::stat(copy_path.c_str(), &st) != 0) throw_io_errno(errno);
    return SafetyCopy{copy_path, static_cast<uint64_t>(st.st_size)};
  } catch (const AppError& e) {
    ::unlink(partial.c_str());
    ::unlink(copy_path.c_str());
    // Database plus WAL in MiB: 300 MiB and 12 MiB give "312 MB". copy_path is removed too,
    // because the rename may already have succeeded before the stat failed.
    const uint64_t needed = (size_or_zero(db_path) + size_or_zero(fs::path(db_path.string() + "-wal"))) >> 20;
    throw AppError::other(
        "Could not create a safety copy of your collection before upgrading it, so the upgrade was not started and "
        "your data is unchanged. Free about " +
        std::to_string(needed) + " MB and reopen Corvalunde. (Tried to write " + copy_path.string() + ": " +
        e.display() + ")");
  }
}

void remove_partial_copies(const fs::path& folder) noexcept {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> leftovers;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // The copy's own journal sits beside it as `….db.partial-journal`.
    const size_t at = name.rfind(kPartialSuffix);
    // This matches a name that ends in ".db.partial", or has a hyphen right after it, as in
    // "….db.partial-journal".
    const bool partial = name.starts_with(kCopyPrefix) && at != std::string::npos &&
                         (at + kPartialSuffix.size() == name.size() || name[at + kPartialSuffix.size()] == '-');
    if (partial && it->is_regular_file(ec)) leftovers.push_back(it->path());
  }
  // Deleting only after the walk leaves the directory iteration undisturbed.
  for (const auto& p : leftovers) ::unlink(p.c_str());
}

std::vector<fs::path> list_safety_copies(const fs::path& folder) {
  std::vector<fs::path> copies;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return copies;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (is_safety_copy_name(name)) copies.push_back(folder / name);
  }
  std::vector<std::pair<std::string, fs::path>> keyed;
  keyed.reserve(copies.size());
  for (auto& p : copies) keyed.emplace_back(safety_copy_sort_key(p), std::move(p));
  // Ties on the key fall back to the full path, so the order does not depend on how the directory
  // lists its entries.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.compare(b.second) < 0;
  });
  copies.clear();
  for (auto& [key, p] : keyed) copies.push_back(std::move(p));
  return copies;
}

std::string safety_copy_sort_key(const fs::path& path) {
  const std::string stem = path.stem().string();
  // An empty key sorts before any stamp, which puts such a file first among the oldest.
  if (stem.empty() || !text::is_valid_utf8(stem)) return {};
  const auto hyphen = stem.rfind('-');
  return hyphen == std::string::npos ? stem : stem.substr(hyphen + 1);
}

}  // namespace cv::db
