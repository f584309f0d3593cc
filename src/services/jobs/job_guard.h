#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/app_error.h"

namespace cv::jobs {

// The refusal of a job while another holds the slot (kind Other). `running()`
// names what holds it, so a caller can word a refusal of its own.
class JobBusy : public AppError {
 public:
  explicit JobBusy(std::string running);
  const std::string& running() const noexcept { return running_; }

 private:
  std::string running_;
};

// Proof that the caller holds the process's one job slot; releasing it (by
// destruction) empties the slot. Move-only, and safe to move to another thread.
class JobGuard {
 public:
  JobGuard() = default;
  JobGuard(JobGuard&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  JobGuard& operator=(JobGuard&& other) noexcept;
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;
  ~JobGuard();

  bool held() const noexcept { return held_; }

 private:
  friend JobGuard begin_job(std::string_view label);
  friend JobGuard begin_exclusive_job(std::string_view label);
  explicit JobGuard(bool held) : held_(held) {}
  bool held_ = false;
};

// Takes the slot for a long job (catalogue, sealed products, prices). Throws
// `JobBusy`: "{} is already running. Wait for it to finish, then try again."
JobGuard begin_job(std::string_view label);

// Takes the slot only when no background writer runs either, and keeps new
// background writers out until it is released: for work that replaces the
// database under everyone (a restore). Throws `JobBusy` naming what runs.
JobGuard begin_exclusive_job(std::string_view label);

// Empties the slot, whatever it held. Only a guard's release should need it.
void end_job() noexcept;

// The label of the job that holds the slot now, if any.
std::optional<std::string> running_job();

// A background task writing the database through a connection of its own
// (a cloud-sync worker, for example). Counted while it lives.
class BackgroundWriter {
 public:
  BackgroundWriter() = default;
  BackgroundWriter(BackgroundWriter&& other) noexcept
      : label_(std::move(other.label_)), held_(std::exchange(other.held_, false)) {}
  BackgroundWriter& operator=(BackgroundWriter&& other) noexcept;
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter();

 private:
  friend BackgroundWriter begin_background_writer(std::string_view label);
  void release() noexcept;
  std::string label_;
  bool held_ = false;
};

// Registers a running background writer. Throws `JobBusy` while an exclusive
// job (a restore) holds the slot; ordinary jobs do not keep writers out.
BackgroundWriter begin_background_writer(std::string_view label);

// How many background writers run now, and the label of one of them.
std::size_t running_background_writers();
std::optional<std::string> running_background_writer();

}  // namespace cv::jobs
