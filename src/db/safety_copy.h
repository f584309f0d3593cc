#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace cv::db {

struct SafetyCopy {
  std::filesystem::path path;
  uint64_t size_bytes = 0;
};

// `backups` beside the database file (in the current folder when the path
// has no folder part).
std::filesystem::path safety_copy_folder(const std::filesystem::path& db_path);

// Writes a complete copy of the connection's main database to
// `backups/corvalunde-v{from}-before-v{to}-{stamp}.db`, after deleting all
// but the newest earlier copy. A copy that is the file `spare` (however
// either is spelled) is never deleted: a restore may be reading from it.
// Returns nullopt when `from` is 0 (a file never set up has nothing to
// protect). Throws AppError: Io when the folder cannot be made, Other with
// the refusal text when the copy cannot be written.
std::optional<SafetyCopy> create_safety_copy(Connection& conn, const std::filesystem::path& db_path, int64_t from,
                                             int64_t to, const std::filesystem::path& spare = {});

// Deletes what copies cut short left in `folder` (`*.db.partial` and its
// journal files). Only safe while no copy is being written there.
void remove_partial_copies(const std::filesystem::path& folder) noexcept;

// The safety copies in `folder`, oldest first; empty when it cannot be listed.
std::vector<std::filesystem::path> list_safety_copies(const std::filesystem::path& folder);

// The text after the last hyphen of the file stem (the time stamp, for a
// copy's name); the whole stem without a hyphen; empty for no stem or a stem
// that is not UTF-8.
std::string safety_copy_sort_key(const std::filesystem::path& path);

}  // namespace cv::db
