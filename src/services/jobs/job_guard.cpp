#include "services/jobs/job_guard.h"

#include <map>
#include <mutex>

namespace cv::jobs {
namespace {

// One slot and one writer register for the whole process, under one mutex, so
// that an exclusive job's "nothing else runs" test and a writer's "no
// exclusive job runs" test can never both pass at once. The mutex is held only
// for these tests and updates, never across work, and nothing here throws
// while holding it except the refusals, which change nothing.
struct Registry {
  std::mutex mu;
  std::optional<std::string> label;
  bool exclusive = false;
  std::map<std::string, std::size_t> writers;  // label -> how many run
  std::size_t writer_count = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

JobBusy::JobBusy(std::string running)
    : AppError(Kind::Other, running + " is already running. Wait for it to finish, then try again."),
      running_(std::move(running)) {}

JobGuard& JobGuard::operator=(JobGuard&& other) noexcept {
  if (this != &other) {
    if (held_) end_job();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

JobGuard::~JobGuard() {
  if (held_) end_job();
}

JobGuard begin_job(std::string_view label) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (r.label) throw JobBusy(*r.label);
  r.label = std::string(label);
  r.exclusive = false;
  return JobGuard(true);
}

JobGuard begin_exclusive_job(std::string_view label) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (r.label) throw JobBusy(*r.label);
  if (r.writer_count > 0) throw JobBusy(r.writers.begin()->first);
  r.label = std::string(label);
  r.exclusive = true;
  return JobGuard(true);
}

void end_job() noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.label.reset();
  r.exclusive = false;
}

std::optional<std::string> running_job() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.label;
}

BackgroundWriter& BackgroundWriter::operator=(BackgroundWriter&& other) noexcept {
  if (this != &other) {
    release();
    label_ = std::move(other.label_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

BackgroundWriter::~BackgroundWriter() { release(); }

void BackgroundWriter::release() noexcept {
  if (!held_) return;
  held_ = false;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.writers.find(label_);
  if (it != r.writers.end() && --it->second == 0) r.writers.erase(it);
  --r.writer_count;
}

BackgroundWriter begin_background_writer(std::string_view label) {
  Registry& r = registry();
  BackgroundWriter w;
  w.label_ = std::string(label);
  std::lock_guard lock(r.mu);
  if (r.label && r.exclusive) throw JobBusy(*r.label);
  ++r.writers[w.label_];
  ++r.writer_count;
  w.held_ = true;
  return w;
}

std::size_t running_background_writers() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.writer_count;
}

std::optional<std::string> running_background_writer() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (r.writers.empty()) return std::nullopt;
  return r.writers.begin()->first;
}

}  // namespace cv::jobs
