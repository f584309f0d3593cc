// The cloud-sync commands against the real backend: the sign-in check, the
// first-sync guard and choices, push and pull, leaving the cloud, devices.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "cloud/sync_device.h"

namespace {

using cv::json::Value;
using cv::test::CloudUser;
using cv::test::SyncBackendTest;
using cv::test::SyncDevice;
namespace fs = std::filesystem;

// Each test that talks to the cloud signs up its own user name, so the rows that cloud_rows reads
// back belong to that test alone.
class SyncCommands : public SyncBackendTest {};

// Tokens or user ids that hold only spaces or a tab are refused just like empty ones, before the
// command touches the database or the backend.
TEST_F(SyncCommands, RefusesWithoutASignInBeforeAnythingRuns) {
  SyncDevice d;
  // The command receives token as accessToken and user as userId, with no other arguments.
  struct Case {
    const char* command;
    const char* token;
    const char* user;
    const char* error;
  } cases[] = {
      {"sync_push", "   ", "u", "invalid input: Sign in before syncing."},
      {"sync_pull", "t", "", "invalid input: Sign in before syncing."},
      {"sync_first_sync_check", "t", "\t", "invalid input: Sign in before syncing."},
      {"sync_merge", "", "u", "invalid input: Sign in before syncing."},
      {"devices_list", "t", "  ", "invalid input: Sign in first."},
      {"sync_erase_cloud", "", "u", "invalid input: Sign in first."},
      {"account_delete", " ", "u", "invalid input: Sign in first."},
      // A user id that is not the backend's id form never reaches a filter.
      {"sync_push", "t", "x&user_id=neq.0", "invalid input: This sign-in has no valid user id. Sign in again."},
      {"devices_list", "t", "00000000-0000-0000-0000-00000000000g", "invalid input: This sign-in has no valid user id. Sign in again."},
  };
  // Streaming c.command names the failing command, because several cases share one expected
  // message.
  for (const auto& c : cases) {
    Value args{{"accessToken", c.token}, {"userId", c.user}};
    EXPECT_EQ(d.raw(c.command, args).error(), c.error) << c.command;
  }
  // Without a deviceId, devices_forget fails while reading its arguments, so only the "invalid
  // args" prefix is checked; rfind with position 0 tests whether the error starts with it.
  EXPECT_EQ(d.raw("devices_forget", Value{{"accessToken", "t"}, {"userId", "u"}}).error().rfind("invalid args", 0), 0u);
  // Nothing was counted or sent: the device is still at its first sync.
  EXPECT_EQ(d.text("SELECT COUNT(*) FROM sync_state WHERE key LIKE '%cursor%'"), "0");
}

// Arguments are read in order: accessToken, then userId, then deviceId. The blank-token check runs
// only once all three are present.
TEST_F(SyncCommands, DevicesForgetReadsTheSignInFirst) {
  SyncDevice d;
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"{}", "invalid args `accessToken` for command `devices_forget`"},
      {R"({"deviceId":"d"})", "invalid args `accessToken` for command `devices_forget`"},
      {R"({"accessToken":"t","deviceId":"d"})", "invalid args `userId` for command `devices_forget`"},
      // Every argument is read before the sign-in is checked.
      {R"({"accessToken":" ","userId":"u"})", "invalid args `deviceId` for command `devices_forget`"},
      {R"({"accessToken":" ","userId":"u","deviceId":"d"})", "invalid input: Sign in first."},
  };
  for (const auto& c : cases) {
    const std::string error = d.raw("devices_forget", Value::parse(c.args)).error();
    // Only the start of the error is compared, up to the expected message's length, since the
    // dispatcher may append more after it.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.args;
  }
}

// Device a's pushed rows are pulled into the empty device b, then a deletion made on b travels
// back to a.
TEST_F(SyncCommands, PushThenPullOnASecondDevice) {
  CloudUser u = backend_.sign_up("pp");
  SyncDevice a, b;
  a.add_item(1, 3);
  const std::string deck = a.add_deck("Burn");
  a.add_deck_card(deck, 2, 4);

  // Three rows are waiting (the item, the deck and its card), and the cursor still reads the epoch
  // start because nothing has been pushed yet.
  Value status = Value::parse(a.call("sync_pending").json);
  EXPECT_EQ(status["rows"], 3);
  EXPECT_EQ(status["cursor"], "1970-01-01T00:00:00.000Z");
  EXPECT_TRUE(status["last_push"].is_null());

  // All three rows fit in a single batch, and nothing has been deleted, so no tombstones are sent.
  Value pushed = a.ok("sync_push", u);
  EXPECT_EQ(pushed["rows"], 3);
  EXPECT_EQ(pushed["tombstones"], 0);
  EXPECT_EQ(pushed["batches"], 1);
  status = Value::parse(a.call("sync_pending").json);
  EXPECT_EQ(status["rows"], 0);
  EXPECT_EQ(status["last_push"]["summary"], "sent 3 change(s)");
  // A second push has nothing to send.
  EXPECT_EQ(a.ok("sync_push", u)["batches"], 0);

  // The cloud row of the card carries its deck's uid, never the local id.
  Value card = cloud_rows(u, "&table_name=eq.deck_cards")[0]["data"];
  // The uid returned by add_deck is the deck's uid, so the card row links to its deck by uid.
  EXPECT_EQ(card["deck_uid"], deck);
  EXPECT_FALSE(card.contains("deck_id"));

  // Comparing rows() leaves out local ids, so the two devices compare equal even though b assigned
  // ids of its own.
  Value pulled = b.ok("sync_pull", u);
  EXPECT_EQ(pulled["inserted"], 3);
  EXPECT_EQ(pulled["deferred"], 0);
  EXPECT_EQ(b.rows(), a.rows());
  EXPECT_EQ(b.text("SELECT d.name FROM deck_cards c JOIN decks d ON d.id = c.deck_id"), "Burn");
  // Rows applied from the cloud are not changes to send back.
  EXPECT_EQ(Value::parse(b.call("sync_pending").json)["rows"], 0);

  // A deletion travels as a tombstone and removes the row on the other side.
  b.exec("DELETE FROM collection_items");
  // Deleting b's single collection item yields exactly one tombstone.
  Value sent = b.ok("sync_push", u);
  EXPECT_EQ(sent["tombstones"], 1);
  EXPECT_EQ(a.ok("sync_pull", u)["deleted"], 1);
  EXPECT_EQ(a.text("SELECT COUNT(*) FROM collection_items"), "0");
  // The last pull's summary records the single removal.
  EXPECT_EQ(Value::parse(a.call("sync_pending").json)["last_pull"]["summary"], "received 1 removed");
}

// Device a fills the account with 5 items, and b holds 3 of its own before its first sync.
TEST_F(SyncCommands, FirstSyncWithDataOnBothSidesAsksFirst) {
  CloudUser u = backend_.sign_up("fs");
  SyncDevice a, b;
  for (int i = 0; i < 5; ++i) a.add_item(i);
  a.ok("sync_push", u);
  for (int i = 0; i < 3; ++i) b.add_item(i + 5);

  // Because both sides hold rows (3 here and 5 in the cloud), the check reports needs_choice.
  Value check = b.ok("sync_first_sync_check", u);
  EXPECT_EQ(check, Value::parse(R"({"first_sync":true,"local_rows":3,"remote_rows":5,"needs_choice":true,"remote_live_rows":5})"));
  const std::string guard =
      "invalid input: This device already holds 3 item(s), and your account already holds 5 in the cloud. Syncing now "
      "would add one to the other rather than matching them up, leaving two of everything. Choose which copy to keep first.";
  // Push and pull are both refused with the same guard, and the local count stays at 3.
  EXPECT_EQ(b.run("sync_pull", u).error(), guard);
  EXPECT_EQ(b.run("sync_push", u).error(), guard);
  EXPECT_EQ(b.text("SELECT COUNT(*) FROM collection_items"), "3");

  // Keeping both lets the sync through, and it stays resolved.
  EXPECT_TRUE(b.call("sync_keep_both").ok);
  // Calling keep-both a second time also succeeds, so the choice can be repeated.
  EXPECT_TRUE(b.call("sync_keep_both").ok);
  EXPECT_EQ(b.ok("sync_first_sync_check", u)["needs_choice"], false);
  // Once both are kept, the pull adds all 5 cloud items beside the local 3, making 8.
  EXPECT_EQ(b.ok("sync_pull", u)["inserted"], 5);
  EXPECT_EQ(b.text("SELECT COUNT(*) FROM collection_items"), "8");
}

// Device b's own data is saved to a backup file before a's cloud copy replaces it.
TEST_F(SyncCommands, KeepTheCloudCopyReplacesLocalDataBehindABackup) {
  CloudUser u = backend_.sign_up("kc");
  SyncDevice a, b;
  a.add_item(1, 2);
  a.add_deck("Cloud deck");
  a.ok("sync_push", u);
  b.add_item(7);
  b.add_deck("Local deck");
  // The deleted deck leaves a tombstone, which the backup must carry alongside the one live deck.
  b.exec("DELETE FROM decks WHERE name = 'Local deck'");
  b.add_deck("Local deck 2");

  // The two inserted rows are a's item and a's deck.
  Value pulled = b.ok("sync_use_cloud_copy", u);
  EXPECT_EQ(pulled["inserted"], 2);
  EXPECT_EQ(b.rows(), a.rows());
  EXPECT_EQ(b.text("SELECT COUNT(*) FROM sync_tombstones"), "0");  // the replaced rows are not deletions to send

  // Exactly one backup file is expected, named for this action.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(b.dir() / "safety-backups")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].filename().string().find("-before-keeping-cloud-copy.json"), std::string::npos);
  // Masking with perms::all keeps only the permission bits, and these must be owner read and write
  // alone.
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(files[0]);
  Value doc = Value::parse(in);
  EXPECT_EQ(doc["kind"], "local");
  // The backup holds the live deck only, and stores it without its uid.
  ASSERT_EQ(doc["tables"]["decks"].size(), 1u);
  EXPECT_EQ(doc["tables"]["decks"][0]["name"], "Local deck 2");
  EXPECT_FALSE(doc["tables"]["decks"][0].contains("uid"));
  EXPECT_EQ(doc["tombstones"].size(), 1u);
}

// Device b's single item replaces the two rows that a pushed to the cloud.
TEST_F(SyncCommands, KeepThisDeviceReplacesTheCloudCopy) {
  CloudUser u = backend_.sign_up("kd");
  SyncDevice a, b;
  a.add_item(1);
  a.add_item(2);
  a.ok("sync_push", u);
  b.add_item(3);

  // Only b's one row is pushed, and afterwards the cloud holds that row alone.
  Value pushed = b.ok("sync_use_this_device", u);
  EXPECT_EQ(pushed["rows"], 1);
  Value cloud = cloud_rows(u);
  ASSERT_EQ(cloud.size(), 1u);
  EXPECT_EQ(cloud[0]["uid"], *b.uids("collection_items").begin());
  // After this choice the device is no longer at its first sync.
  EXPECT_EQ(b.ok("sync_first_sync_check", u)["first_sync"], false);

  // The other device follows: the rows it had pushed are gone from the
  // cloud without tombstones, so it keeps them until it chooses again.
  Value backup;
  // Every file in safety-backups is parsed; the last one read is kept and checked below.
  for (const auto& e : fs::directory_iterator(b.dir() / "safety-backups")) {
    std::ifstream in(e.path());
    backup = Value::parse(in);
  }
  // The backup holds the cloud copy, meaning the two rows a had pushed before they were replaced.
  EXPECT_EQ(backup["kind"], "cloud");
  EXPECT_EQ(backup["rows"].size(), 2u);
}

// Erasing the cloud copy and deleting the account both write a backup, and neither one removes
// local rows.
TEST_F(SyncCommands, EraseAndDeleteTheAccountLeaveLocalDataAlone) {
  CloudUser u = backend_.sign_up("er");
  SyncDevice a;
  a.add_item(1);
  a.ok("sync_push", u);
  // A successful erase returns JSON null.
  ASSERT_EQ(a.run("sync_erase_cloud", u).json, "null");
  EXPECT_EQ(cloud_rows(u).size(), 0u);
  // After the erase the device is back at its first sync: 1 local row and nothing remote, so no
  // choice is needed.
  EXPECT_EQ(a.ok("sync_first_sync_check", u), Value::parse(R"({"first_sync":true,"local_rows":1,"remote_rows":0,"needs_choice":false,"remote_live_rows":0})"));
  EXPECT_EQ(a.text("SELECT COUNT(*) FROM collection_items"), "1");

  // Pushing again puts rows back in the account before it is deleted.
  a.ok("sync_push", u);
  ASSERT_EQ(a.run("account_delete", u).json, "null");
  EXPECT_EQ(a.text("SELECT COUNT(*) FROM collection_items"), "1");
  // Deleting the account also clears this device's cursors and its first-sync choice.
  EXPECT_EQ(a.text("SELECT COUNT(*) FROM sync_state WHERE key IN ('push_cursor','pull_cursor','first_sync_resolved')"), "0");
  // The account is gone: its rows with it (read with the service key).
  auto r = backend_.as_service("GET", "/rest/v1/sync_rows?user_id=eq." + u.id);
  // The service-key read confirms that no rows of the user remain.
  EXPECT_EQ(Value::parse(r.body).size(), 0u);
  // Each file whose name marks erasing or deleting adds 1, since a bool counts as 0 or 1.
  int backups = 0;
  for (const auto& e : fs::directory_iterator(a.dir() / "safety-backups"))
    backups += e.path().filename().string().find("before-erasing-cloud") != std::string::npos ||
               e.path().filename().string().find("before-deleting-account") != std::string::npos;
  // One backup for the erase, and one for the account deletion.
  EXPECT_EQ(backups, 2);
}

TEST_F(SyncCommands, DevicesRegisterAsThisPlatformAndCanBeForgotten) {
  CloudUser u = backend_.sign_up("dv");
  SyncDevice a, b;
  // HOSTNAME is padded with spaces and COMPUTERNAME is unset; the listed name comes out trimmed to
  // "desk".
  cv::test::ScopedEnv host("HOSTNAME", "  desk  ");
  cv::test::ScopedEnv computer("COMPUTERNAME", std::nullopt);
  // No device is listed until one has synced.
  EXPECT_EQ(a.ok("devices_list", u).size(), 0u);
  a.ok("sync_push", u);
  b.ok("sync_pull", u);
  b.ok("sync_pull", u);  // registering again keeps one row

  Value list = a.ok("devices_list", u);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["device_id"], b.text("SELECT value FROM sync_state WHERE key = 'device_id'"));  // newest first
  EXPECT_EQ(list[0]["is_this_device"], false);
  EXPECT_EQ(list[1]["is_this_device"], true);
  EXPECT_EQ(list[1]["name"], "desk");
  EXPECT_EQ(list[1]["platform"], "linux");
  // app_version matches the CORVALUNDE_VERSION this test was built with.
  EXPECT_EQ(list[1]["app_version"], CORVALUNDE_VERSION);

  const std::string other = list[0]["device_id"].get<std::string>();
  // dump() quotes the id as a JSON string for the extra "deviceId" argument.
  EXPECT_EQ(a.run("devices_forget", u, R"("deviceId":)" + Value(other).dump()).json, "null");
  EXPECT_EQ(a.ok("devices_list", u).size(), 1u);
  // A device id is checked before it goes into a filter.
  EXPECT_EQ(a.run("devices_forget", u, R"("deviceId":"x&user_id=neq.0")").error(), "invalid input: That device id is not valid.");
  // The refused id forgot nothing, so one device is still listed.
  EXPECT_EQ(a.ok("devices_list", u).size(), 1u);
}

// The test holds sync_lock itself, so a push started on another thread must wait for it.
TEST_F(SyncCommands, OneSyncAtATime) {
  CloudUser u = backend_.sign_up("lk");
  SyncDevice a;
  a.add_item(1);
  std::unique_lock<std::mutex> held(cv::cloudsync::sync_lock());
  auto pushed = std::async(std::launch::async, [&] { return a.run("sync_push", u); });
  // After 300 ms the push has not finished and the cloud is still empty.
  EXPECT_EQ(pushed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(cloud_rows(u).size(), 0u);
  // Once the lock is released, the waiting push finishes and sends its one row.
  held.unlock();
  EXPECT_TRUE(pushed.get().ok);
  EXPECT_EQ(cloud_rows(u).size(), 1u);
}

}  // namespace
