/*
 * Tests the single job slot. begin_job returns a JobGuard that holds the slot until the guard is
 * destroyed. A second begin_job while the slot is held throws JobBusy, whose display names the
 * running job. Background writers are counted apart from the slot and may run beside an ordinary
 * job. begin_exclusive_job is refused while any job or writer runs, and writers are refused while
 * an exclusive job holds the slot.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "services/jobs/job_guard.h"

namespace {

using namespace cv::jobs;

// Runs f and returns the display text of the JobBusy it throws, after checking that its kind is
// Other. If f returns normally the result is "(no refusal)", so a missing refusal fails as a plain
// string mismatch. Any other exception passes through.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const JobBusy& e) {
    EXPECT_EQ(e.kind(), cv::AppError::Kind::Other);
    return e.display();
  }
  return "(no refusal)";
}

TEST(JobGuard, OneJobAtATimeAndTheSecondIsToldWhichRuns) {
  {
    JobGuard mtg = begin_job("A card sync (mtg)");
    EXPECT_EQ(running_job(), "A card sync (mtg)");
    // The refused begin_job throws inside the lambda, so it never gets a guard and never touches
    // the slot.
    EXPECT_EQ(refusal([] { begin_job("A sealed-product sync (pokemon)"); }),
              "A card sync (mtg) is already running. Wait for it to finish, then try again.");
    EXPECT_EQ(running_job(), "A card sync (mtg)");  // the refused label changed nothing
  }
  // Leaving the block destroyed mtg, which empties the slot, so a different label can start next.
  EXPECT_EQ(running_job(), std::nullopt);
  JobGuard next = begin_job("A card sync (yugioh)");
  EXPECT_TRUE(next.held());
}

TEST(JobGuard, ReleasedWhereverTheGuardEnds) {
  JobGuard guard = begin_job("A card sync (lorcana)");
  // The guard is moved into the capture and then into mine, so it is released on the worker
  // thread. By the time of the join the slot is empty, even though the moved-from guard is still
  // alive here.
  std::thread worker([g = std::move(guard)]() mutable { JobGuard mine = std::move(g); });
  worker.join();
  EXPECT_EQ(running_job(), std::nullopt);

  // A job body that throws still frees the slot while unwinding.
  try {
    JobGuard g = begin_job("A card sync (mtg)");
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  // The guard returned here is a temporary, destroyed at the end of the statement, so the slot is
  // empty again before end_job runs.
  EXPECT_NO_THROW(begin_job("A card sync (mtg)"));
  end_job();  // on an empty slot: stays empty
  EXPECT_EQ(running_job(), std::nullopt);
}

TEST(BackgroundWriters, AreCountedAndKeepExclusiveJobsOut) {
  EXPECT_EQ(running_background_writers(), 0u);
  {
    BackgroundWriter a = begin_background_writer("A cloud sync");
    BackgroundWriter b = begin_background_writer("A cloud sync");
    EXPECT_EQ(running_background_writers(), 2u);
    EXPECT_EQ(running_background_writer(), "A cloud sync");
    // An ordinary job runs beside writers; a restore may not.
    { JobGuard prices = begin_job("A price refresh"); }
    EXPECT_EQ(refusal([] { begin_exclusive_job("A backup restore"); }),
              "A cloud sync is already running. Wait for it to finish, then try again.");
    // Moving a writer keeps the count at 2: only the live writers are counted.
    BackgroundWriter moved = std::move(a);
    EXPECT_EQ(running_background_writers(), 2u);
  }
  // Destroying a, b and moved brings the count back to 0, so the moved-from a did not release a
  // second time.
  EXPECT_EQ(running_background_writers(), 0u);
  EXPECT_EQ(running_background_writer(), std::nullopt);
}

TEST(BackgroundWriters, CannotStartWhileAnExclusiveJobHoldsTheSlot) {
  {
    JobGuard restore = begin_exclusive_job("A backup restore");
    EXPECT_EQ(refusal([] { begin_background_writer("A cloud sync"); }),
              "A backup restore is already running. Wait for it to finish, then try again.");
    EXPECT_EQ(refusal([] { begin_job("A card sync (mtg)"); }),
              "A backup restore is already running. Wait for it to finish, then try again.");
    EXPECT_EQ(running_background_writers(), 0u);
  }
  {
    // An ordinary job leaves writers free to start.
    JobGuard sync = begin_job("A card sync (mtg)");
    BackgroundWriter w = begin_background_writer("A cloud sync");
    EXPECT_EQ(running_background_writers(), 1u);
    // With both an ordinary job and a writer running, the refusal names the job, not the writer.
    EXPECT_EQ(refusal([] { begin_exclusive_job("A backup restore"); }),
              "A card sync (mtg) is already running. Wait for it to finish, then try again.");
  }
}

}  // namespace
