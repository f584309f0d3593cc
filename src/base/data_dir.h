#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace cv {

inline constexpr std::string_view kAppIdentifier = "com.corvalunde.app";
inline constexpr std::string_view kDataDirVariable = "CORVALUNDE_DATA_DIR";
inline constexpr std::string_view kDatabaseFileName = "corvalunde.db";
inline constexpr std::string_view kImageCacheFolderName = "image_cache";
// One instance per data folder: the window holds this lock alone, `invoke`
// commands share it.
inline constexpr std::string_view kInstanceLockFileName = "shell.lock";
// Held while a process opens and upgrades the database, so that start-ups
// on one data folder follow each other.
inline constexpr std::string_view kSetupLockFileName = "setup.lock";

// The earlier edition's names: its data folder sits beside ours.
inline constexpr std::string_view kLegacyAppIdentifier = "com.coppervaine.tcg";
inline constexpr std::string_view kLegacyDatabaseFileName = "coppervaine.db";

// Text of the fatal start-up failure when no per-user folder can be found.
inline constexpr std::string_view kDataDirUnresolved = "failed to resolve app data dir";

struct DataDirChoice {
  std::filesystem::path path;
  bool staging = false;  // the path came from CORVALUNDE_DATA_DIR
};

// True when a value of CORVALUNDE_DATA_DIR selects the data folder: valid
// UTF-8 with something left after trimming Unicode white space.
bool is_usable_data_dir_override(std::string_view value);

// The usable CORVALUNDE_DATA_DIR, untrimmed, read from the environment now.
std::optional<std::filesystem::path> data_dir_override();

// `$XDG_DATA_HOME/com.corvalunde.app`, or `<home>/.local/share/com.corvalunde.app`
// when XDG_DATA_HOME is unset, empty or relative (the XDG rule). Null
// arguments count as unset; nullopt when neither gives an absolute folder.
std::optional<std::filesystem::path> per_user_data_dir(const char* xdg_data_home, const char* home);

// The data-folder rule over given inputs; nullopt only when the override is
// unusable and there is no per-user folder.
std::optional<DataDirChoice> choose_data_dir(const char* override_value,
                                             const std::optional<std::filesystem::path>& per_user);

// The data-folder rule over the environment (HOME falls back to the password
// database). Throws std::runtime_error with `kDataDirUnresolved`.
DataDirChoice resolve_data_dir();

// Creates the folder with all missing parents; folders it creates get mode
// 0700. An existing folder is fine. Throws AppError Io with the system's text.
void create_data_dir(const std::filesystem::path& dir);

struct LegacyCopyCounts {
  uint64_t database_files = 0;
  uint64_t cached_images = 0;
};

// Copies the earlier edition's database (and its image cache when that lives
// in its own folder) into `data_dir`, once: nothing happens when
// `corvalunde.db` is already there. The database files are written under
// temporary names and renamed only when all of them are complete, the main
// file last, so an interrupted copy is simply redone at the next start.
// Returns nullopt when there was nothing to copy; throws AppError Io.
std::optional<LegacyCopyCounts> migrate_legacy_data(const std::filesystem::path& data_dir);

// Copies a folder tree, replacing files of the same name, and returns the
// number of files copied. Entries that cannot be read or copied are skipped;
// only creating `dst` or listing `src` fails (AppError Io). Symbolic links to
// folders are not followed, and only regular files are copied.
uint64_t copy_dir_recursive(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace cv
