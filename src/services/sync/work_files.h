#pragma once

// The files a catalogue import keeps on disk while it runs: downloads wait in
// the `bulk` folder beside the database until they are read back.

#include <filesystem>

#include "db/sqlite.h"

namespace cv::sync {

// The card lists that wait in the bulk folder between download and import,
// removed when their import ends, however it ends.
inline constexpr const char* kYgoprodeckList = "ygoprodeck_cardinfo.json";
inline constexpr const char* kLorcastList = "lorcast_cards.json";

// `bulk` in the folder of the connection's database file.
std::filesystem::path bulk_folder_of(db::Connection& conn);

// Removes a file when the scope ends, however it ends.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemovedAtEnd();
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  std::filesystem::path path_;
};

// Deletes what an import cut short by a crash or a kill left in the bulk
// folder of `data_dir`: unfinished downloads (temporary `.*.part-*` files,
// which a finished download renames away) and the card lists above. The
// Scryfall file stays: a later import may use it. Never fails.
void remove_unfinished_downloads(const std::filesystem::path& data_dir) noexcept;

}  // namespace cv::sync
