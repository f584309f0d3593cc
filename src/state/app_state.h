#pragma once

#include <filesystem>

#include "base/guarded.h"
#include "db/sqlite.h"

namespace cv {

// What every command shares: the data folder, the start-up connection and
// the current image-cache folder. The two locks are never held together.
struct AppState {
  AppState(std::filesystem::path data_dir, db::Connection conn, std::filesystem::path cache_dir)
      : data_dir(std::move(data_dir)), db(std::move(conn)), cache(std::move(cache_dir)) {}

  const std::filesystem::path data_dir;
  Guarded<db::Connection> db;
  Guarded<std::filesystem::path> cache;

  std::filesystem::path database_path() const { return data_dir / "corvalunde.db"; }
};

}  // namespace cv
