// Faults of the sync as first designed, each of which lost or corrupted data
// on PostgreSQL behind the gateway; each test here failed on that design.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cloud/sync_device.h"
#include "support/fake_http_server.h"

namespace {

using cv::json::Value;
using cv::test::CloudUser;
using cv::test::SyncBackendTest;
using cv::test::SyncDevice;
namespace cloudsync = cv::cloudsync;
namespace fs = std::filesystem;

class SyncMends : public SyncBackendTest {
 protected:
  static Value row(const std::string& table, const std::string& uid, const std::string& stamp, Value data,
                   const std::optional<std::string>& deleted = std::nullopt) {
    return Value{{"table_name", table}, {"uid", uid}, {"updated_at", stamp},
                 {"deleted_at", deleted ? Value(*deleted) : Value()}, {"data", data}};
  }
  static std::string uid(int n) {
    char buf[33];
    std::snprintf(buf, sizeof buf, "%032x", n);
    return buf;
  }
};

// A live row and an older tombstone of the same key went in one upsert,
// which PostgreSQL refuses as a whole ("cannot affect row a second time").
TEST_F(SyncMends, OneEntryPerKeyInABatch) {
  CloudUser u = backend_.sign_up("m1");
  SyncDevice a;
  const std::string item = a.add_item(1);
  a.exec("DELETE FROM collection_items");
  // The row comes back under its uid (as a pull brings it), stamped later.
  a.exec("INSERT INTO collection_items (scryfall_id, quantity, added_at, uid, updated_at) SELECT 'c1-p', 2, '2024-01-01', uid, "
         "strftime('%Y-%m-%dT%H:%M:%fZ', deleted_at, '+1 seconds') FROM sync_tombstones");
  Value pushed = a.ok("sync_push", u);
  EXPECT_EQ(pushed["rows"], 1);
  EXPECT_EQ(pushed["tombstones"], 0);
  Value cloud = cloud_rows(u);
  ASSERT_EQ(cloud.size(), 1u);
  EXPECT_EQ(cloud[0]["uid"], item);
  EXPECT_TRUE(cloud[0]["deleted_at"].is_null());
  EXPECT_EQ(cloud[0]["data"]["quantity"], 2);
}

// An older push overwrote a newer cloud row: the backend keeps the newer stamp.
TEST_F(SyncMends, TheCloudKeepsTheNewerRow) {
  CloudUser u = backend_.sign_up("m2");
  cloud_put(u, Value::array({row("collection_items", uid(2), "2024-05-01T10:00:00.000Z", {{"scryfall_id", "c1-p"}, {"quantity", 4}})}));
  cloud_put(u, Value::array({row("collection_items", uid(2), "2024-04-01T10:00:00.000Z", {{"scryfall_id", "c1-p"}, {"quantity", 1}}),
                             row("collection_items", uid(3), "2024-04-01T10:00:00.000Z", {{"scryfall_id", "c2-p"}, {"quantity", 1}})}));
  Value cloud = cloud_rows(u, "&order=uid.asc");
  ASSERT_EQ(cloud.size(), 2u);
  EXPECT_EQ(cloud[0]["updated_at"], "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(cloud[0]["data"]["quantity"], 4);
  // A newer write does land.
  cloud_put(u, Value::array({row("collection_items", uid(2), "2024-06-01T10:00:00.000Z", {{"scryfall_id", "c1-p"}, {"quantity", 9}})}));
  EXPECT_EQ(cloud_rows(u, "&uid=eq." + uid(2))[0]["data"]["quantity"], 9);
}

// Paging by offset skipped a row when one already read was rewritten (and
// so moved to the end) between two pages.
TEST_F(SyncMends, PagesFollowTheKeyNotAnOffset) {
  CloudUser u = backend_.sign_up("m3");
  Value rows = Value::array();
  for (int i = 1; i <= 5; ++i) rows.push_back(row("decks", uid(i), "2024-01-01T00:00:00.000Z", {{"name", "D"}}));
  for (auto& r : rows) cloud_put(u, Value::array({r}));  // one write each: five distinct stamps

  cloudsync::Tuning tuning;
  tuning.page_size = 2;
  tuning.after_page = [&](size_t page) {
    if (page == 0)
      cloud_put(u, Value::array({row("decks", uid(1), "2024-02-01T00:00:00.000Z", {{"name", "D2"}})}));
  };
  auto fetched = cloudsync::fetch_remote_rows(SyncDevice::account(u), cloudsync::kNever, tuning);
  std::set<std::string> seen;
  for (const auto& r : fetched) seen.insert(r.uid);
  EXPECT_EQ(seen.size(), 5u);
}

// A row whose transaction commits after a later one was pulled: stamped at
// its write, it fell behind the cursor and was never pulled.
TEST_F(SyncMends, RowsCommittedLateAreStillPulled) {
  CloudUser u = backend_.sign_up("m4");
  SyncDevice b;
  ASSERT_FALSE(backend_.database().empty());
  FILE* psql = ::popen(("psql -q -v ON_ERROR_STOP=1 '" + backend_.database() + "' >/dev/null").c_str(), "w");
  ASSERT_NE(psql, nullptr);
  std::fprintf(psql,
               "begin;\ninsert into public.sync_rows (user_id, table_name, uid, updated_at, data) values "
               "('%s', 'decks', '%s', '2024-01-01T00:00:00.000Z', '{\"name\":\"late\",\"created_at\":\"2024-01-01\"}');\n",
               u.id.c_str(), uid(41).c_str());
  std::fflush(psql);
  // Let the open transaction write its row before the other one lands.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cloud_put(u, Value::array({row("decks", uid(42), "2024-01-01T00:00:00.000Z", {{"name", "early"}, {"created_at", "2024-01-01"}})}));

  cloudsync::Tuning tuning;
  tuning.overlap = std::chrono::milliseconds(0);
  auto conn = b.connect();
  b.call("sync_keep_both");
  EXPECT_EQ(cloudsync::pull_changes(conn, SyncDevice::account(u), tuning).inserted, 1u);
  std::fprintf(psql, "commit;\n");
  ASSERT_EQ(::pclose(psql), 0);
  EXPECT_EQ(cloudsync::pull_changes(conn, SyncDevice::account(u), tuning).inserted, 1u);
  EXPECT_EQ(b.text("SELECT COUNT(*) FROM decks"), "2");
}

// A card whose deck had not arrived was deferred, and lost once the cursor
// moved past it.
TEST_F(SyncMends, ChildRowsWaitForTheirDeck) {
  CloudUser u = backend_.sign_up("m5");
  SyncDevice b;
  b.call("sync_keep_both");
  cloudsync::Tuning tuning;
  tuning.overlap = std::chrono::milliseconds(0);
  auto conn = b.connect();
  cloud_put(u, Value::array({row("deck_cards", uid(52), "2024-01-02T00:00:00.000Z",
                                 {{"deck_uid", uid(51)}, {"scryfall_id", "c3-p"}, {"quantity", 2}, {"category", "mainboard"}})}));
  auto first = cloudsync::pull_changes(conn, SyncDevice::account(u), tuning);
  EXPECT_EQ(first.deferred, 1u);
  EXPECT_EQ(b.text("SELECT COUNT(*) FROM deck_cards"), "0");

  cloud_put(u, Value::array({row("decks", uid(51), "2024-01-01T00:00:00.000Z", {{"name", "Later"}, {"game", "mtg"}, {"created_at", "2024-01-01"}})}));
  auto second = cloudsync::pull_changes(conn, SyncDevice::account(u), tuning);
  EXPECT_EQ(second.inserted, 2u);
  EXPECT_EQ(second.deferred, 0u);
  EXPECT_EQ(b.text("SELECT d.name || ':' || c.quantity FROM deck_cards c JOIN decks d ON d.id = c.deck_id"), "Later:2");
}

// The push read each table at its own moment: a row written between two
// reads, behind one read later, fell behind the cursor and was never sent.
TEST_F(SyncMends, PushReadsOneSnapshot) {
  CloudUser u = backend_.sign_up("m6");
  SyncDevice a;
  a.add_item(1);
  a.call("sync_keep_both");
  cloudsync::Tuning tuning;
  tuning.after_table_read = [&](std::string_view table) {
    if (table != "collection_items") return;
    a.add_item(2);      // behind the collection read...
    a.add_deck("New");  // ...and a later stamp the deck read would see
  };
  auto conn = a.connect();
  EXPECT_EQ(cloudsync::push_changes(conn, SyncDevice::account(u), tuning).rows, 1u);
  EXPECT_EQ(cloudsync::push_changes(conn, SyncDevice::account(u)).rows, 2u);
  EXPECT_EQ(cloud_rows(u).size(), 3u);
}

// "Keep the cloud copy" deleted the local data before its pull, which could
// then fail and leave nothing.
TEST_F(SyncMends, KeepingTheCloudCopyFetchesBeforeItDeletes) {
  CloudUser u = backend_.sign_up("m7");
  SyncDevice a;
  a.add_item(1);
  a.add_item(2);
  CloudUser expired = u;
  expired.access_token = "not-a-token";
  const std::string error = a.run("sync_use_cloud_copy", expired).error();
  EXPECT_NE(error.find("sync pull rejected (401"), std::string::npos) << error;
  EXPECT_EQ(a.text("SELECT COUNT(*) FROM collection_items"), "2");
  EXPECT_FALSE(fs::exists(a.dir() / "safety-backups"));
}

// Safety backups were best effort: the cloud copy was deleted although its
// backup could not be written.
TEST_F(SyncMends, NoDestructiveStepWithoutItsBackup) {
  CloudUser u = backend_.sign_up("m8");
  SyncDevice a, b;
  a.add_item(1);
  a.ok("sync_push", u);
  b.add_item(2);
  { std::ofstream blocker(b.dir() / "safety-backups"); }  // a file where the folder goes
  for (const char* command : {"sync_use_this_device", "sync_erase_cloud", "account_delete"}) {
    std::string error = b.run(command, u).error();
    EXPECT_EQ(error.rfind("could not write the safety backup, so nothing was changed: ", 0), 0u) << command << ": " << error;
    EXPECT_EQ(cloud_rows(u).size(), 1u) << command;
  }
  b.add_item(3);
  EXPECT_NE(b.run("sync_use_cloud_copy", u).error().find("safety backup"), std::string::npos);
  EXPECT_EQ(b.text("SELECT COUNT(*) FROM collection_items"), "2");

  // Two backups in one second keep both files.
  fs::remove(b.dir() / "safety-backups");
  auto conn = b.connect();
  const std::string first = cloudsync::write_safety_backup(conn, "x", Value{{"kind", "cloud"}});
  const std::string second = cloudsync::write_safety_backup(conn, "x", Value{{"kind", "cloud"}});
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
}

// A reply without `Content-Range` counted as an empty cloud, which let a
// first sync double the data.
TEST_F(SyncMends, AFirstSyncCheckWithoutACountFails) {
  cv::test::FakeHttpServer server;
  server.route("/rest/v1/sync_rows", cv::test::FakeResponse::json("[]"));
  SyncDevice a;
  a.add_item(1);
  auto conn = a.connect();
  cloudsync::Account account{server.base_url(), "anon", "token", "00000000-0000-0000-0000-000000000001"};
  try {
    cloudsync::first_sync_check(conn, account);
    ADD_FAILURE() << "the check passed without a count";
  } catch (const cv::AppError& e) {
    EXPECT_EQ(e.display(), "the server did not say how many rows the account holds, so the first-sync check could not finish");
  }
}

// The merge let one local row adopt two cloud rows in turn.
TEST_F(SyncMends, AMergeAdoptsEachLocalRowOnce) {
  CloudUser u = backend_.sign_up("m10");
  Value deck{{"name", "Twin"}, {"game", "mtg"}, {"format", "modern"}, {"created_at", "2024-01-01"}};
  cloud_put(u, Value::array({row("decks", uid(101), "2024-01-01T00:00:00.000Z", deck),
                             row("decks", uid(102), "2024-01-01T00:00:01.000Z", deck)}));
  SyncDevice b;
  b.add_deck("Twin");
  Value merged = b.ok("sync_merge", u);
  EXPECT_EQ(merged["matched"], 1);
  EXPECT_EQ(merged["considered"], 2);
  EXPECT_EQ(b.uids("decks"), (std::set<std::string>{uid(101), uid(102)}));
}

// Pulled rows could carry this device's own link columns and names of
// columns that do not exist; only the deck's uid places a card.
TEST_F(SyncMends, PulledRowsCannotSetLocalLinks) {
  CloudUser u = backend_.sign_up("m11");
  SyncDevice b;
  b.call("sync_keep_both");
  const std::string mine = b.add_deck("Mine");
  const std::string mine_id = b.text("SELECT id FROM decks WHERE uid = '" + mine + "'");
  cloud_put(u, Value::array({
                   row("decks", uid(201), "2024-01-01T00:00:00.000Z", {{"name", "Theirs"}, {"game", "mtg"}, {"created_at", "2024-01-01"}}),
                   row("deck_cards", uid(202), "2024-01-01T00:00:00.000Z",
                       {{"deck_uid", uid(201)}, {"deck_id", std::stoi(mine_id)}, {"scryfall_id", "c1-p"}, {"evil", 1}}),
                   row("matches", uid(203), "2024-01-01T00:00:00.000Z",
                       {{"game", "mtg"}, {"deck_name", "x"}, {"result", "win"}, {"played_at", "2024-01-01"}, {"created_at", "2024-01-01"},
                        {"imported_from_game_id", 1}, {"deck_version_id", 77}}),
               }));
  Value pulled = b.ok("sync_pull", u);
  EXPECT_EQ(pulled["inserted"], 3);
  EXPECT_EQ(b.text("SELECT d.name FROM deck_cards c JOIN decks d ON d.id = c.deck_id"), "Theirs");
  EXPECT_EQ(b.text("SELECT COALESCE(imported_from_game_id, 'none') || COALESCE(deck_version_id, 'none') FROM matches"), "nonenone");
  // The backend takes only the seven tables and well-formed uids.
  auto r = backend_.call("POST", "/rest/v1/sync_rows", u.access_token,
                         Value::array({{{"user_id", u.id}, {"table_name", "sync_state"}, {"uid", uid(204)},
                                        {"updated_at", "2024-01-01T00:00:00.000Z"}}})
                             .dump(),
                         {{"Content-Type", "application/json"}});
  EXPECT_GE(r.status, 400);
}

// A cloud row that breaks a NOT NULL column here failed the whole pull, and
// the next one, for good: such a row is skipped and the rest lands.
TEST_F(SyncMends, ARowThisDatabaseRefusesIsSkipped) {
  CloudUser u = backend_.sign_up("m16");
  SyncDevice b;
  b.call("sync_keep_both");
  const std::string mine = b.add_item(1, 3);
  const std::string later = b.text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now','+1 hours')");
  cloud_put(u, Value::array({
                   row("decks", uid(301), "2024-01-01T00:00:00.000Z", {{"name", "Good"}, {"game", "mtg"}, {"created_at", "2024-01-01"}}),
                   // Inserted without its printing.
                   row("collection_items", uid(302), "2024-01-01T00:00:00.000Z", {{"quantity", 2}, {"added_at", "2024-01-01"}}),
                   // Updates the local row to no printing.
                   row("collection_items", mine, later, {{"scryfall_id", Value()}, {"quantity", 5}}),
                   row("collection_items", uid(303), "2024-01-01T00:00:00.000Z", {{"scryfall_id", "c2-p"}, {"quantity", 1}, {"added_at", "2024-01-01"}}),
               }));
  Value pulled = b.ok("sync_pull", u);
  EXPECT_EQ(pulled["inserted"], 2);
  EXPECT_EQ(pulled["updated"], 0);
  EXPECT_EQ(pulled["skipped"], 2);
  EXPECT_EQ(b.text("SELECT group_concat(scryfall_id || ':' || quantity, ' ') FROM (SELECT * FROM collection_items ORDER BY id)"),
            "c1-p:3 c2-p:1");
  EXPECT_EQ(b.text("SELECT name FROM decks"), "Good");
  EXPECT_EQ(b.ok("sync_pending", u)["last_pull"]["summary"], "received 2 new");

  // The cursor moved past them: the next pull brings only what is new.
  cloud_put(u, Value::array({row("decks", uid(304), "2024-01-02T00:00:00.000Z", {{"name", "Later"}, {"game", "mtg"}, {"created_at", "2024-01-02"}})}));
  Value next = b.ok("sync_pull", u);
  EXPECT_EQ(next["inserted"], 1);
  EXPECT_EQ(next["skipped"], 0);
  EXPECT_EQ(b.text("SELECT COUNT(*) FROM decks"), "2");
}

// Another user's rows are out of reach.
TEST_F(SyncMends, EachUserSeesOnlyTheirOwnRows) {
  CloudUser u = backend_.sign_up("own1"), v = backend_.sign_up("own2");
  cloud_put(u, Value::array({row("decks", uid(301), "2024-01-01T00:00:00.000Z", {{"name", "U"}})}));
  auto r = backend_.call("GET", "/rest/v1/sync_rows?user_id=eq." + u.id, v.access_token);
  EXPECT_EQ(Value::parse(r.body).size(), 0u);
  r = backend_.call("POST", "/rest/v1/sync_rows", v.access_token,
                    Value::array({{{"user_id", u.id}, {"table_name", "decks"}, {"uid", uid(302)},
                                   {"updated_at", "2024-01-01T00:00:00.000Z"}}})
                        .dump(),
                    {{"Content-Type", "application/json"}});
  EXPECT_GE(r.status, 400);
  r = backend_.call("DELETE", "/rest/v1/sync_rows?user_id=eq." + u.id, v.access_token);
  EXPECT_EQ(cloud_rows(u).size(), 1u);
}

}  // namespace
