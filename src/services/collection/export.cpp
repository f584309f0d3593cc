/*
 * Renders the whole collection, unfiltered, as CSV text in memory and hands it to the atomic
 * writer, giving it the live database path so that path can be refused.
 */
#include "services/collection/export.h"

#include "services/collection/collection_items.h"
#include "services/collection/csv_format.h"
#include "services/files/atomic_write.h"

namespace cv::collection {

void export_collection_csv(AppState& state, const std::filesystem::path& path) {
  const std::string text = collection_csv_text(list_collection(state, std::nullopt));
  files::AtomicWriteOptions options;
  options.live_database = state.database_path();
  files::write_file_atomically(path, text, options);
}

}  // namespace cv::collection
