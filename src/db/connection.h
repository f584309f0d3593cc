#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "db/sqlite.h"

namespace cv::db {

// Opens (creating if missing) a connection to the user's database with the
// connection settings every connection shares and the SQL functions `fold`
// and `ocrfold`. Throws `SqliteError` (kind Database).
Connection open_connection(const std::filesystem::path& path);

// Registers `fold` and `ocrfold` on a connection; every connection that
// writes card names needs them, because the name-index triggers call `fold`.
void register_sql_functions(Connection& conn);

// Raises a connection's page cache to `kib` KiB for the life of the scope
// and gives the connection its own size back after, whatever happens.
// Bulk writes use it: their changed pages spill out of the default 2 MB
// cache and are read back over and over.
class ScopedCacheSize {
 public:
  ScopedCacheSize(Connection& conn, int64_t kib);
  ~ScopedCacheSize();
  ScopedCacheSize(const ScopedCacheSize&) = delete;
  ScopedCacheSize& operator=(const ScopedCacheSize&) = delete;

 private:
  Connection& conn_;
  std::optional<int64_t> previous_;
};

// Refreshes the planner's statistics; never fails.
void optimize_database(Connection& conn) noexcept;

// How much of the file a connection maps into memory: all of it, up to the
// cap SQLite was built with. Mapped pages that were read count in the
// process's resident memory as file-backed pages, which the kernel can drop.
inline constexpr int64_t kMapBytes = int64_t{1} << 40;

// The settings batch run on every new connection, after it is turned to WAL.
extern const char* const kConnectionSettings;

}  // namespace cv::db
