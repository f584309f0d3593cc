#pragma once

#include <filesystem>

#include "state/app_state.h"

namespace cv::collection {

// Writes the collection of the active game, by card name, as collection CSV
// to `path`, replacing the file atomically; the database lock is not held
// while writing. Throws AppError: Io when the file cannot be written,
// InvalidInput when `path` is the live database, Database.
void export_collection_csv(AppState& state, const std::filesystem::path& path);

}  // namespace cv::collection
