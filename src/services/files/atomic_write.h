#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace cv::files {

// Throws AppError InvalidInput when `dest` is the live database file, one of
// its `-journal`/`-wal`/`-shm` companions or one of the data folder's lock
// files, however it is spelled: after both are made canonical (links
// followed, even to a file that does not exist), by the same entry of the
// same folder, or as another name (a hard link) for an existing one.
void refuse_live_database(const std::filesystem::path& dest, const std::filesystem::path& live_database);

// Where writing `dest` really lands: `dest` with every link resolved, so that
// a link chosen by the user is written through rather than replaced.
std::filesystem::path resolve_destination(const std::filesystem::path& dest);

// A file written under a temporary name in its destination's folder
// (`.<name>.<12 hex digits>.tmp`) and renamed over the destination only when
// complete, so a crash or a failure never leaves a half-written file at the
// destination, nor an old file half-overwritten. Without `commit()` the
// temporary file is removed. While it lives, its descriptor holds a lock
// (flock) on the temporary file, which tells a live one from one a kill left.
class AtomicFile {
 public:
  // `target` should come from `resolve_destination`. The file gets `mode`, or
  // when none is given the mode of the file it replaces, or else the umask's
  // default. Throws AppError Io (a folder that does not exist, or a target
  // that is a folder), InvalidInput for a target that is a device, a pipe or
  // a socket.
  AtomicFile(std::filesystem::path target, std::optional<mode_t> mode);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  const std::filesystem::path& temp_path() const noexcept { return temp_; }
  const std::filesystem::path& target() const noexcept { return target_; }

  void write(std::string_view bytes);
  // Flushes the content to disk, renames it over the target and flushes the
  // folder. Throws AppError Io; the target is then unchanged. Another writer
  // of the temporary file (SQLite) must have closed it by then, as before
  // the destruction: closing our descriptor drops that writer's POSIX locks.
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// Deletes from `folder` the temporary database copies that an `AtomicFile`
// cut short by a crash or a kill left there, with SQLite's `-journal` of
// each: files named as `AtomicFile` names them whose lock is free and which
// hold a database or nothing. Anything else stays. Never fails.
void remove_abandoned_database_copies(const std::filesystem::path& folder) noexcept;

struct AtomicWriteOptions {
  // This database, its `-wal` and its `-shm` are refused as destinations.
  std::filesystem::path live_database;
  // The written file's mode; by default an existing file's mode is kept.
  std::optional<mode_t> mode;
};

// Writes `bytes` to `dest` atomically, replacing any file there (links are
// written through). Throws AppError: InvalidInput for the live database, Io
// for a file-system failure.
void write_file_atomically(const std::filesystem::path& dest, std::string_view bytes,
                           const AtomicWriteOptions& options);

}  // namespace cv::files
