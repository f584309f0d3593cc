#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace cv {
struct AppState;
}

namespace cv::files {

// A text file larger than this is refused rather than read.
inline constexpr uint64_t kMaxTextFileBytes = 8 * 1024 * 1024;

// The picture folders of the image cache and the import's download folder:
// the only places `clear_cache` deletes from (in the download folder, only
// what no running import owns).
inline constexpr const char* kImageCacheSubfolders[] = {"small", "normal"};
inline constexpr std::string_view kBulkFolderName = "bulk";

// Where the data lives, as the interface is told it.
struct AppPaths {
  std::string data_dir;
  std::string cache_dir;
  std::string db_path;
};

// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
// A path's text for the interface (ill-formed sequences replaced by U+FFFD).
std::string display_text(const std::filesystem::path& p);

// The `file://` address of an absolute path. Every byte that could carry a
// meaning in an address (or is not ASCII) is escaped, so the name a reader
// decodes is exactly the file's.
std::string file_uri(const std::filesystem::path& absolute);

// The whole text of a UTF-8 file of at most `kMaxTextFileBytes`, unchanged.
// Throws AppError InvalidInput.
std::string read_text_file(const std::filesystem::path& path);

// Standard padded Base64; throws AppError InvalidInput "invalid image data: {}".
std::string decode_image_data(std::string_view base64);

// Decodes `data_base64` and writes it to `path` atomically, never onto the
// live database's files. Throws AppError InvalidInput or Io.
void save_binary(const std::filesystem::path& path, std::string_view data_base64,
                 const std::filesystem::path& live_database);

// Deletes every regular file below `folder`, at any depth, and the emptied
// sub-folders; returns how many files it deleted. Links are never followed:
// one met inside is removed as a link (its target is untouched) and not
// counted, and a `folder` that is itself a link is left alone. Files that
// cannot be deleted are skipped. 0 when `folder` does not exist. Throws
// AppError Io when a folder cannot be listed or an entry cannot be read.
uint64_t clear_directory_files(const std::filesystem::path& folder);

// Empties the picture folders `small` and `normal` of an image-cache folder
// and removes them; anything else in the folder (which the user may have
// chosen anywhere) is left alone. Returns the number of pictures deleted.
uint64_t clear_image_cache(const std::filesystem::path& cache_dir);

// The bodies of the file and cache-folder commands. Each throws AppError.
uint64_t clear_cache(AppState& state);
void set_cache_location(AppState& state, const std::string& path);
AppPaths get_paths(AppState& state);

}  // namespace cv::files

namespace cv::json {

template <>
struct Record<files::AppPaths> {
  static constexpr const char* name = "AppPaths";
  static constexpr auto fields = std::make_tuple(field("data_dir", &files::AppPaths::data_dir),
                                                 field("cache_dir", &files::AppPaths::cache_dir),
                                                 field("db_path", &files::AppPaths::db_path));
};

}  // namespace cv::json
