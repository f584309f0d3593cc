#pragma once

// Card pictures downloaded once and kept as files:
// <cache folder>/<small|normal>/<printing id>.jpg. A file's presence is the
// whole cache state; a failed download never leaves one behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "state/app_state.h"

namespace cv::images {

inline constexpr std::string_view kImageUserAgent = "Corvalunde/0.1 (desktop app)";

struct ImageFetchLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(120)};
  uint64_t max_bytes = 32u << 20;
};

// True for an id usable as a file name on its own: not empty, no `/` or
// `\`, not `.` or `..`, and no drive prefix (a letter and `:`).
bool is_plain_file_name(std::string_view id) noexcept;

// "small" (exactly) picks the small picture; anything else the normal one.
std::string_view size_folder(std::string_view size) noexcept;

// The path of the cached picture, downloading it first when missing. Takes
// the cache-folder lock only to copy the folder and the database lock only
// around the address look-up, never both and never during the download.
// Throws AppError: NotFound "image url for {id}" for an id that is no plain
// file name or a printing without a usable http(s) address; Io when the
// folder or file cannot be made; Network for a transport failure or any
// status but 2xx; StateLocked.
std::filesystem::path cache_image(AppState& state, std::string_view scryfall_id, std::string_view size,
                                  const ImageFetchLimits& limits = {});

}  // namespace cv::images
