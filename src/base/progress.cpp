/*
 * Builds the JSON payload of a catalogue job's progress event and sends it to a sink, swallowing
 * any failure so that a job never stops because its events cannot be delivered.
 */
#include "base/progress.h"

#include "base/text/json_string.h"

namespace cv::sync {

std::string progress_json(const SyncProgress& p) {
  std::string out = "{\"phase\":";
  text::append_json_quoted(out, p.phase);
  // The counts are written as bare decimal integers, never quoted, between the two quoted text
  // fields.
  out += ",\"processed\":" + std::to_string(p.processed) + ",\"total\":" + std::to_string(p.total) + ",\"message\":";
  text::append_json_quoted(out, p.message);
  out += '}';
  return out;
}

void emit_sync_progress(EventSink* sink, std::string_view phase, uint64_t processed, uint64_t total,
                        std::string_view message) noexcept {
  try {
    // A null sink means no event is built at all.
    if (sink) sink->emit(kProgressEvent, progress_json(SyncProgress{std::string(phase), processed, total, std::string(message)}));
  } catch (...) {
    // No window, a closed socket: the job goes on without an audience.
  }
}

}  // namespace cv::sync
