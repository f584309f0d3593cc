#pragma once

// Where a catalogue import's writing thread spends its time, step by step,
// for the benchmarks to print: wall seconds and that thread's CPU seconds.
// Steps are timed per batch or per transaction, never per card.

#include <time.h>

#include <array>

namespace cv::sync {

struct ImportPhases {
  enum Step : int {
    kRead,       // waiting for the file's readers
    kGather,     // turning records into rows
    kWrite,      // the row-writing statements
    kIndexes,    // building the indexes set aside
    kNameIndex,  // filling the name index set aside
    kDefaults,   // default printings
    kCheck,      // checking the rows written against their parents
    kCommit,     // commits, with the checkpoints they run
    kSteps
  };
  static constexpr std::array<const char*, kSteps> kNames = {
      "read (waiting)", "gather rows", "write rows", "build indexes", "build name index", "default printings",
      "check references", "commit"};

  std::array<double, kSteps> wall{};
  std::array<double, kSteps> cpu{};
  // Not a step of the writing thread: the log's copy into the file after a
  // first import, on a thread of its own while the job goes on (wall s).
  double log_copy = 0;
  // Nor is the name index's build on the gathering thread (see
  // name_index_build.h), while the writing thread goes on (wall / CPU s).
  double name_index_wall = 0, name_index_cpu = 0;

  void add(const ImportPhases& other) {
    for (int i = 0; i < kSteps; ++i) {
      wall[i] += other.wall[i];
      cpu[i] += other.cpu[i];
    }
    log_copy += other.log_copy;
    name_index_wall += other.name_index_wall;
    name_index_cpu += other.name_index_cpu;
  }
};

// Adds the time from its construction to its end to `step` of `phases`
// (nothing when `phases` is null).
class StepTimer {
 public:
  StepTimer(ImportPhases* phases, ImportPhases::Step step) : phases_(phases), step_(step) {
    if (phases_) now(wall_, cpu_);
  }
  ~StepTimer() { stop(); }
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

  void stop() {
    if (!phases_) return;
    double wall = 0, cpu = 0;
    now(wall, cpu);
    phases_->wall[step_] += wall - wall_;
    phases_->cpu[step_] += cpu - cpu_;
    phases_ = nullptr;
  }

 private:
  static void now(double& wall, double& cpu) {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    wall = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    cpu = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }

  ImportPhases* phases_;
  ImportPhases::Step step_;
  double wall_ = 0, cpu_ = 0;
};

}  // namespace cv::sync
