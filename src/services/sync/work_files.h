#pragma once

// The files a catalogue import keeps on disk while it runs: downloads wait in
// the `bulk` folder beside the database until they are read back.
//
// Several processes may use one data folder (`invoke` beside `invoke`), and
// each start-up, like `clear_cache`, clears that folder. A job therefore owns
// its work file through a lock file beside it, `.<name>.lock`, which it holds
// (flock) from before the download until the file is gone. The lock covers
// the file and its unfinished downloads (`.<name>.part-*`, which the HTTP
// client renames onto the file once complete); whoever clears the folder
// leaves alone what a held lock covers.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/file_lock.h"
#include "db/sqlite.h"

namespace cv::sync {

// The card lists that wait in the bulk folder between download and import,
// removed when their import ends, however it ends.
inline constexpr const char* kYgoprodeckList = "ygoprodeck_cardinfo.json";
inline constexpr const char* kLorcastList = "lorcast_cards.json";

// `bulk` in the folder of the connection's database file.
std::filesystem::path bulk_folder_of(db::Connection& conn);

// A job's work file `folder`/`name`: created folder, lock taken (waiting
// while a job of another process holds it), and when the scope ends, however
// it ends, the file removed and the lock given up. Throws AppError Io when
// the folder or the lock file cannot be made.
class WorkFile {
 public:
  WorkFile(const std::filesystem::path& folder, std::string_view name);
  ~WorkFile();
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path lock_path_;
  FileLock lock_;
};

// Deletes what no running job owns in `folder`: work files, their unfinished
// downloads and the lock files a crash or a kill left behind; a sub-folder is
// emptied and removed, a link removed as a link. Returns how many files it
// deleted, lock files not counted. Files that cannot be deleted are skipped.
// 0 when `folder` does not exist. Throws AppError Io when it cannot be listed
// or an entry cannot be read.
uint64_t remove_unowned_work_files(const std::filesystem::path& folder);

// The same for the bulk folder of `data_dir`, at start-up: what an import cut
// short by a crash or a kill left. Never fails.
void remove_abandoned_work_files(const std::filesystem::path& data_dir) noexcept;

}  // namespace cv::sync
