// Each step of the cloud sync that writes the local database, on a connection
// of its own, beside another writer (a catalogue job) that holds the lock
// whenever the step begins a statement outside a write transaction: the step
// waits its turn and ends as it does alone.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "cloud/sync_device.h"
#include "support/held_write_lock.h"

namespace cv::test {
namespace {

namespace cloudsync = cv::cloudsync;
using json::Value;

class SyncBesideAWriter : public SyncBackendTest {};

TEST_F(SyncBesideAWriter, EachStepThatWritesWaitsItsTurn) {
  struct Step {
    const char* what;
    std::function<void(db::Connection&, const cloudsync::Account&)> run;
    // What the step leaves: the decks here, and those in the cloud.
    std::set<std::string> here, cloud;
  };
  // The cloud holds "Cloud" from another device; this device holds "Local".
  const std::set<std::string> both{"Cloud", "Local"}, cloud_only{"Cloud"}, local_only{"Local"}, none;
  const Step steps[] = {
      {"pull", [](auto& c, const auto& a) { cloudsync::pull_changes(c, a); }, both, cloud_only},
      {"push", [](auto& c, const auto& a) { cloudsync::push_changes(c, a); }, local_only, both},
      {"merge", [](auto& c, const auto& a) { cloudsync::merge_first_sync(c, a); }, both, cloud_only},
      {"keep the cloud copy", [](auto& c, const auto& a) { cloudsync::keep_cloud_copy(c, a); }, cloud_only,
       cloud_only},
      {"keep this device", [](auto& c, const auto& a) { cloudsync::keep_this_device(c, a); }, local_only,
       local_only},
      {"erase the cloud copy", [](auto& c, const auto& a) { cloudsync::erase_cloud_copy(c, a); }, local_only, none},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    CloudUser u = backend_.sign_up("beside" + std::to_string(++n));
    {
      SyncDevice other_device;
      other_device.add_deck("Cloud");
      other_device.ok("sync_push", u);
    }
    SyncDevice device;
    device.add_deck("Local");
    device.call("sync_keep_both");
    {
      db::Connection conn = device.connect();
      HeldWriteLock other(device.dir() / "corvalunde.db");
      other.watch(conn);
      try {
        step.run(conn, SyncDevice::account(u));
      } catch (const AppError& e) {
        ADD_FAILURE() << e.display();
      }
      EXPECT_GT(other.met(), 0);
    }
    std::set<std::string> here, cloud;
    {
      auto conn = device.lock();
      db::Statement st = conn->prepare("SELECT name FROM decks");
      while (st.step()) here.insert(st.get_text(0));
    }
    for (const Value& r : cloud_rows(u))
      if (r["table_name"] == "decks" && r["deleted_at"].is_null()) cloud.insert(r["data"]["name"].get<std::string>());
    EXPECT_EQ(here, step.here);
    EXPECT_EQ(cloud, step.cloud);
  }
}

}  // namespace
}  // namespace cv::test
