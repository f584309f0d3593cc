#include "services/sync/progress.h"

#include "json/writer.h"

namespace cv::sync {

std::string progress_json(const SyncProgress& p) {
  json::Writer w;
  w.begin_object();
  w.key("phase").string(p.phase);
  w.key("processed").uinteger(p.processed);
  w.key("total").uinteger(p.total);
  w.key("message").string(p.message);
  w.end_object();
  return w.take();
}

void emit_sync_progress(const AppContext& app, std::string_view phase, uint64_t processed, uint64_t total,
                        std::string_view message) noexcept {
  try {
    app.emit(kProgressEvent, progress_json(SyncProgress{std::string(phase), processed, total, std::string(message)}));
  } catch (...) {
    // No window, a closed socket: the job goes on without an audience.
  }
}

}  // namespace cv::sync
