#pragma once

// The progress of a long catalogue job, as the interface sees it: one
// `sync://progress` event per step, with a phase out of a fixed vocabulary.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/events.h"

namespace cv::sync {

inline constexpr std::string_view kProgressEvent = "sync://progress";

// The whole phase vocabulary; each job uses a subset.
namespace phase {
inline constexpr std::string_view kIndex = "index";
inline constexpr std::string_view kDownload = "download";
inline constexpr std::string_view kImport = "import";
inline constexpr std::string_view kFallback = "fallback";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kError = "error";
}  // namespace phase

// Shared by every catalogue job after new prices arrived.
inline constexpr std::string_view kFallbackMessage = "Updating price estimates…";

struct SyncProgress {
  std::string phase;
  uint64_t processed = 0;
  uint64_t total = 0;
  std::string message;
};

// The event payload: keys `phase`, `processed`, `total`, `message`, in that order.
std::string progress_json(const SyncProgress& p);

// Sends one event; a sink that cannot deliver it is not the job's problem.
void emit_sync_progress(EventSink* sink, std::string_view phase, uint64_t processed, uint64_t total,
                        std::string_view message) noexcept;

// A job's progress callback, bound to where its events go (null: nowhere).
class ProgressReporter {
 public:
  explicit ProgressReporter(EventSink* sink) : sink_(sink) {}
  void operator()(std::string_view phase, uint64_t processed, uint64_t total, std::string_view message) const {
    emit_sync_progress(sink_, phase, processed, total, message);
  }
  EventSink* sink() const noexcept { return sink_; }

 private:
  EventSink* sink_;
};

}  // namespace cv::sync
