// A sync killed at any moment leaves the local data as it was or complete:
// the program runs `corvalunde invoke` on a data folder and is killed at
// points spread over a pull and over "keep the cloud copy".

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "cloud/sync_device.h"

// The parent's environment is copied into the child's environment below.
extern char** environ;

namespace {

using cv::json::Value;
using cv::test::CloudUser;
using cv::test::SyncBackendTest;
using cv::test::SyncDevice;
using Clock = std::chrono::steady_clock;

// Every kill point is a fraction of the time a full run over this many cloud rows takes.
constexpr int kCloudRows = 3000;

class SyncKill : public SyncBackendTest {
 protected:
  // Starts `corvalunde invoke` on the device's data folder.
  pid_t start(SyncDevice& d, const std::string& command, const CloudUser& u) {
    // The sign-in goes to the child as the command's JSON argument.
    const std::string args = Value{{"accessToken", u.access_token}, {"userId", u.id}}.dump();
    std::vector<std::string> argv = {CORVALUNDE_BINARY, "invoke", command, args};
    // The child gets this device's data folder and the shared backend's settings. Parent variables
    // starting with CORVALUNDE_ (11 characters) are dropped so they cannot shadow these.
    std::vector<std::string> env = {"CORVALUNDE_DATA_DIR=" + d.dir().path().string(), "CORVALUNDE_CLOUD_URL=" + backend_.url(),
                                    "CORVALUNDE_CLOUD_ANON_KEY=" + backend_.anon_key()};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "CORVALUNDE_", 11) != 0) env.emplace_back(*e);
    // These are null-terminated pointer arrays into argv and env, which stay alive until
    // posix_spawn returns.
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    for (auto& s : env) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // finish returns the raw wait status, which is 0 only for a normal exit with code 0.
  static int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  void fill_cloud(const CloudUser& u) {
    Value rows = Value::array();
    for (int i = 0; i < kCloudRows; ++i) {
      char uid[33];
      // Each uid is 32 hex digits built from 0x100000 + i, and items cycle over the catalogue's 12
      // cards by i % 12.
      std::snprintf(uid, sizeof uid, "%032x", 0x100000 + i);
      rows.push_back({{"table_name", "collection_items"}, {"uid", uid}, {"updated_at", "2024-01-01T00:00:00.000Z"},
                      {"data", {{"scryfall_id", "c" + std::to_string(i % cv::test::kCatalogueCards) + "-p"}, {"quantity", 1},
                                {"added_at", "2024-01-01"}}}});
    }
    // All 3000 rows are sent in a single upsert.
    cloud_put(u, rows);
  }

  // Runs the command once to its end, timed; then kills fresh copies of the
  // device at points spread over that time and checks what each leaves.
  template <class Prepare, class Check>
  void kill_at_points(const std::string& command, const CloudUser& u, Prepare prepare, Check check) {
    Clock::duration whole{};
    {
      SyncDevice d;
      prepare(d);
      const auto t0 = Clock::now();
      // The uninterrupted run must exit with status 0, and its duration sets the kill points.
      ASSERT_EQ(finish(start(d, command, u)), 0);
      whole = Clock::now() - t0;
      check(d, true);
    }
    // The kill points fall at i/9 of the full run, for i from 1 to 8; for example, a 900 ms run is
    // killed at 100, 200, … 800 ms.
    for (int i = 1; i <= 8; ++i) {
      SyncDevice d;
      prepare(d);
      pid_t pid = start(d, command, u);
      std::this_thread::sleep_for(whole * i / 9);
      kill(pid, SIGKILL);
      finish(pid);
      SCOPED_TRACE("killed at " + std::to_string(i) + "/9 of the run");
      // The database file must pass SQLite's integrity check even after SIGKILL.
      EXPECT_EQ(d.text("PRAGMA integrity_check"), "ok");
      check(d, false);
    }
  }
};

TEST_F(SyncKill, AKilledPullLeavesNothingHalfApplied) {
  CloudUser u = backend_.sign_up("kp");
  fill_cloud(u);
  kill_at_points(
      "sync_pull", u, [](SyncDevice& d) { d.call("sync_keep_both"); },
      [](SyncDevice& d, bool ran_to_end) {
        const std::string rows = d.text("SELECT COUNT(*) FROM collection_items");
        const std::string cursor = d.text("SELECT COUNT(*) FROM sync_state WHERE key = 'pull_cursor'");
        if (ran_to_end) {
          EXPECT_EQ(rows, std::to_string(kCloudRows));
        }
        // Rows and the pull cursor must appear together: either no rows and no cursor, or all 3000
        // rows and one cursor.
        EXPECT_TRUE((rows == "0" && cursor == "0") || (rows == std::to_string(kCloudRows) && cursor == "1")) << rows << " rows";
      });
}

TEST_F(SyncKill, AKilledKeepTheCloudCopyLeavesEitherCopyWhole) {
  CloudUser u = backend_.sign_up("kk");
  fill_cloud(u);
  kill_at_points(
      "sync_use_cloud_copy", u,
      [](SyncDevice& d) {
        // Local items get quantity 7 and cloud items quantity 1, so counting each quantity tells
        // the two copies apart.
        for (int i = 0; i < 5; ++i) d.add_item(i, 7);
      },
      [](SyncDevice& d, bool ran_to_end) {
        const std::string mine = d.text("SELECT COUNT(*) FROM collection_items WHERE quantity = 7");
        const std::string theirs = d.text("SELECT COUNT(*) FROM collection_items WHERE quantity = 1");
        if (ran_to_end) {
          EXPECT_EQ(theirs, std::to_string(kCloudRows));
        }
        // Either all 5 local rows remain and no cloud rows, or no local rows remain and all 3000
        // cloud rows are present; any mix fails.
        EXPECT_TRUE((mine == "5" && theirs == "0") || (mine == "0" && theirs == std::to_string(kCloudRows)))
            << mine << " local and " << theirs << " cloud rows";
      });
}

}  // namespace
