#include "services/sync/work_files.h"

#include <sqlite3.h>

namespace cv::sync {

std::filesystem::path bulk_folder_of(db::Connection& conn) {
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  if (!file || !*file) return std::filesystem::temp_directory_path();
  return std::filesystem::path(file).parent_path() / "bulk";
}

RemovedAtEnd::~RemovedAtEnd() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void remove_unfinished_downloads(const std::filesystem::path& data_dir) noexcept {
  std::error_code ec;
  std::filesystem::directory_iterator it(data_dir / "bulk", ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    const bool unfinished = name.starts_with(".") && name.find(".part-") != std::string::npos;
    const bool list = name == kYgoprodeckList || name == kLorcastList;
    if ((unfinished || list) && entry.is_regular_file(ec) && !entry.is_symlink(ec))
      std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace cv::sync
