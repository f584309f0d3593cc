// The first sync of a device with an account: a sync that moves nothing
// leaves it pending, each account that signs in to the device has a first
// sync of its own, and the count of a restore leaves deletions out.

#include <gtest/gtest.h>

#include <functional>

#include "cloud/sync_device.h"

namespace {

using cv::json::Value;
using cv::test::CloudUser;
using cv::test::SyncBackendTest;
using cv::test::SyncDevice;

const std::string kGuard =
    "invalid input: This device already holds 2 item(s), and your account already holds 2 in the cloud. Syncing now "
    "would add one to the other rather than matching them up, leaving two of everything. Choose which copy to keep first.";

Value check(bool first_sync, int local, int remote, bool needs_choice, int live) {
  return Value{{"first_sync", first_sync}, {"local_rows", local}, {"remote_rows", remote},
               {"needs_choice", needs_choice}, {"remote_live_rows", live}};
}

// The same two stacks (three cards), as two devices that imported one list hold them.
void two_stacks(SyncDevice& d) {
  d.add_item(1, 1);
  d.add_item(2, 2);
}

int cards_owned(SyncDevice& d) { return std::stoi(d.text("SELECT COALESCE(SUM(quantity), 0) FROM collection_items")); }

class FirstSync : public SyncBackendTest {};

TEST_F(FirstSync, ASyncThatMovesNothingLeavesItPending) {
  using Steps = std::function<void(SyncDevice& a, SyncDevice& b, const CloudUser& u)>;
  struct Case {
    const char* what;
    Steps steps;
    Value a_check;  // what device A's check says afterwards
  } cases[] = {
      {"an empty pull, then the other device fills the account",
       [](SyncDevice& a, SyncDevice& b, const CloudUser& u) {
         two_stacks(a);
         two_stacks(b);
         EXPECT_EQ(a.ok("sync_pull", u)["inserted"], 0);
         EXPECT_EQ(b.ok("sync_push", u)["rows"], 2);
       },
       check(true, 2, 2, true, 2)},
      {"a push with nothing to send, then a collection imported",
       [](SyncDevice& a, SyncDevice& b, const CloudUser& u) {
         EXPECT_EQ(a.ok("sync_push", u)["batches"], 0);
         two_stacks(b);
         b.ok("sync_push", u);
         two_stacks(a);
       },
       check(true, 2, 2, true, 2)},
      {"an empty device that synced once is still offered the account",
       [](SyncDevice& a, SyncDevice& b, const CloudUser& u) {
         a.ok("sync_pull", u);
         two_stacks(b);
         b.ok("sync_push", u);
       },
       check(true, 0, 2, false, 2)},
      {"a pull of a deletion changes nothing here",
       [](SyncDevice& a, SyncDevice& b, const CloudUser& u) {
         b.add_item(3);
         b.ok("sync_push", u);
         b.exec("DELETE FROM collection_items");
         b.ok("sync_push", u);
         EXPECT_EQ(a.ok("sync_pull", u)["unchanged"], 1);
         two_stacks(a);
       },
       check(true, 2, 1, true, 0)},
      {"deletions are rows of the account but no items to restore",
       [](SyncDevice&, SyncDevice& b, const CloudUser& u) {
         two_stacks(b);
         b.add_item(3);
         b.ok("sync_push", u);
         b.exec("DELETE FROM collection_items WHERE scryfall_id = 'c3-p'");
         b.ok("sync_push", u);
       },
       check(true, 0, 3, false, 2)},
      {"a pull that brings rows ends the first sync",
       [](SyncDevice& a, SyncDevice& b, const CloudUser& u) {
         two_stacks(b);
         b.ok("sync_push", u);
         EXPECT_EQ(a.ok("sync_pull", u)["inserted"], 2);
       },
       check(false, 0, 0, false, 0)},
      {"a first upload ends it",
       [](SyncDevice& a, SyncDevice&, const CloudUser& u) {
         two_stacks(a);
         a.ok("sync_push", u);
       },
       check(false, 0, 0, false, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloudUser u = backend_.sign_up("fs");
    SyncDevice a, b;
    c.steps(a, b, u);
    EXPECT_EQ(a.ok("sync_first_sync_check", u), c.a_check);
  }
}

// Two devices held the same collection; one synced while the account was
// empty. Asked nothing, it added the other's copy to its own.
TEST_F(FirstSync, TheSameCollectionOnTwoDevicesIsNotDoubled) {
  CloudUser u = backend_.sign_up("fs2");
  SyncDevice a, b;
  two_stacks(a);
  two_stacks(b);
  a.ok("sync_pull", u);
  b.ok("sync_push", u);
  EXPECT_EQ(a.run("sync_push", u).error(), kGuard);
  EXPECT_EQ(a.run("sync_pull", u).error(), kGuard);
  EXPECT_EQ(cards_owned(a), 3);
  EXPECT_EQ(cloud_rows(u).size(), 2u);
  // Merged, each stack is one row on both sides.
  EXPECT_EQ(a.ok("sync_merge", u)["matched"], 2);
  a.ok("sync_push", u);
  EXPECT_EQ(cards_owned(a), 3);
  EXPECT_EQ(cloud_rows(u).size(), 2u);
}

TEST_F(FirstSync, EachAccountHasAFirstSyncOfItsOwn) {
  CloudUser first = backend_.sign_up("acct1"), second = backend_.sign_up("acct2"), third = backend_.sign_up("acct3");
  SyncDevice d, other;
  two_stacks(d);
  EXPECT_EQ(d.ok("sync_push", first)["rows"], 2);

  // What waits depends on who asks.
  const auto pending = [&](const CloudUser& u) {
    return Value::parse(d.raw("sync_pending", Value{{"userId", u.id}}).json);
  };
  EXPECT_EQ(pending(first)["rows"], 0);
  EXPECT_EQ(pending(second)["rows"], 2);
  EXPECT_TRUE(pending(second)["last_push"].is_null());

  // An account that holds nothing yet gets everything.
  EXPECT_EQ(d.ok("sync_first_sync_check", second), check(true, 2, 0, false, 0));
  EXPECT_EQ(d.ok("sync_push", second)["rows"], 2);
  EXPECT_EQ(cloud_rows(second).size(), 2u);
  EXPECT_EQ(pending(second)["last_push"]["summary"], "sent 2 change(s)");

  // An account that holds rows of another device asks first.
  other.add_item(5);
  other.add_item(6);
  other.ok("sync_push", third);
  EXPECT_EQ(d.ok("sync_first_sync_check", third), check(true, 2, 2, true, 2));
  EXPECT_EQ(d.run("sync_pull", third).error(), kGuard);
  EXPECT_EQ(d.text("SELECT COUNT(*) FROM collection_items"), "2");

  // Back to the first account: its cursors were kept, nothing goes up twice.
  EXPECT_EQ(d.ok("sync_first_sync_check", first), check(false, 0, 0, false, 0));
  EXPECT_EQ(d.ok("sync_push", first)["rows"], 0);
  EXPECT_EQ(cloud_rows(first).size(), 2u);
  EXPECT_EQ(d.ok("sync_pull", first)["inserted"], 0);
}

// Bookkeeping written before the device recorded its account is the
// account's that knows the device, and no other's.
TEST_F(FirstSync, BookkeepingOfAnUnrecordedAccount) {
  struct Case {
    const char* what;
    bool same_account;
    Value check;
  } cases[] = {
      {"the account that synced here", true, check(false, 0, 0, false, 0)},
      {"another account", false, check(true, 2, 0, false, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloudUser owner = backend_.sign_up("old1"), stranger = backend_.sign_up("old2");
    SyncDevice d;
    two_stacks(d);
    d.ok("sync_push", owner);
    d.exec("DELETE FROM sync_state WHERE key = 'sync_account'");
    EXPECT_EQ(d.ok("sync_first_sync_check", c.same_account ? owner : stranger), c.check);
  }
}

}  // namespace
