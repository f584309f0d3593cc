#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/files/byte_size.h"

namespace cv {
struct AppState;
}

namespace cv::backup {

// What a backup file (or the live database after a restore) holds.
struct BackupSummary {
  int64_t schema_version = 0;
  int64_t collection_items = 0;
  int64_t collection_cards = 0;
  int64_t decks = 0;
  int64_t wishlist_items = 0;
  int64_t matches = 0;
  files::ByteSize size_bytes;
};

// The label under which a restore holds the job slot.
inline constexpr std::string_view kRestoreJobLabel = "A backup restore";

// The SQLite file name that opens `path` read-only, whatever characters it holds.
std::string read_only_uri(const std::filesystem::path& path);

// Fills a summary from the connection's database; a count that cannot be read is 0.
BackupSummary backup_summary(db::Connection& conn, uint64_t size_bytes) noexcept;

// Copies the whole main database of `from` over the main database of `to`,
// 64 pages a step. Throws AppError Database.
void copy_database(db::Connection& from, db::Connection& to);

// Opens `path` read-only and copies it over the connection's main database.
// Throws AppError Database.
void restore_database_from_file(const std::filesystem::path& path, db::Connection& conn);

// Writes a copy of the live database to `dest` (atomically, mode 0600, never
// onto the live database's own files) and returns its size in bytes. Throws
// AppError: StateLocked, InvalidInput (the live database's files, a device, a
// pipe or a socket), or Database for a destination that cannot be opened or
// written.
uint64_t export_backup(AppState& state, const std::filesystem::path& dest);

// Validates a backup file and describes it; touches no state. A file that
// the restore would refuse as damaged or foreign (at the current format) is
// refused here with the same text. Throws AppError NotFound or InvalidInput.
BackupSummary inspect_backup(const std::filesystem::path& src);

// Replaces the live database with a backup, behind a safety copy that is put
// back when the restore fails. Refused while a long job or a background
// writer runs. Throws AppError.
BackupSummary import_backup(AppState& state, const std::filesystem::path& src);

// Puts the pre-restore copy back after a failed restore and returns the error
// that tells the user which state their collection is in.
AppError put_back_previous_collection(db::Connection& conn, const std::optional<std::filesystem::path>& copy,
                                      const std::string& failure);

}  // namespace cv::backup

namespace cv::json {

template <>
struct Record<backup::BackupSummary> {
  using S = backup::BackupSummary;
  static constexpr const char* name = "BackupSummary";
  static constexpr auto fields =
      std::make_tuple(field("schema_version", &S::schema_version), field("collection_items", &S::collection_items),
                      field("collection_cards", &S::collection_cards), field("decks", &S::decks),
                      field("wishlist_items", &S::wishlist_items), field("matches", &S::matches),
                      field("size_bytes", &S::size_bytes));
};

}  // namespace cv::json
