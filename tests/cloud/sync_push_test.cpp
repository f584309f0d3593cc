// The push in batches, a first push that the network cuts short, and rows
// stamped while the device's clock ran fast.

#include <gtest/gtest.h>

#include "cloud/sync_device.h"
#include "support/fake_http_server.h"

namespace {

using cv::json::Value;
using cv::test::CloudUser;
using cv::test::FakeHttpServer;
using cv::test::FakeRequest;
using cv::test::FakeResponse;
using cv::test::SyncBackendTest;
using cv::test::SyncDevice;
namespace cloudsync = cv::cloudsync;

// `n` collection rows with their own uids, stamped over three days.
void add_rows(SyncDevice& d, int n) {
  d.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
         ") INSERT INTO collection_items (scryfall_id, quantity, added_at, uid, updated_at) "
         "SELECT 'c' || (i % 12) || '-p', 1, '2024-01-01', lower(hex(randomblob(16))), "
         "'2024-01-0' || (1 + i % 3) || 'T00:00:00.000Z' FROM k");
}

TEST(SyncPush, BatchesOfFiveHundredAndTheCursorAtTheLastRow) {
  FakeHttpServer server;
  server.route("/rest/v1/sync_rows", FakeResponse::text("", 201));
  SyncDevice d;
  add_rows(d, 1001);
  auto conn = d.connect();
  cloudsync::PushResult pushed =
      cloudsync::push_changes(conn, {server.base_url(), "anon", "token", "00000000-0000-0000-0000-000000000001"});

  std::vector<size_t> sizes;
  for (const FakeRequest& r : server.requests()) sizes.push_back(Value::parse(r.body).size());
  EXPECT_EQ(sizes, (std::vector<size_t>{500, 500, 1}));
  EXPECT_EQ(pushed.rows, 1001u);
  EXPECT_EQ(pushed.batches, 3u);
  const std::string last_uid =
      d.text("SELECT uid FROM collection_items WHERE updated_at = '2024-01-03T00:00:00.000Z' ORDER BY uid DESC LIMIT 1");
  EXPECT_EQ(pushed.cursor, "2024-01-03T00:00:00.000Z");
  EXPECT_EQ(d.text("SELECT value FROM sync_state WHERE key = 'push_cursor_uid'"), last_uid);
  EXPECT_EQ(Value::parse(server.requests().back().body)[0]["uid"], last_uid);
}

// The test backend behind a door that shuts after `uploads` accepted
// sync-row uploads: every later one is refused, as a network that drops
// half way through a push.
class ShuttingDoor {
 public:
  ShuttingDoor(const cv::test::CloudBackend& backend, int uploads) : backend_(backend), left_(uploads) {
    server_.fallback([this](const FakeRequest& r) { return answer(r); });
  }
  std::string url() const { return server_.base_url(); }

 private:
  FakeResponse answer(const FakeRequest& r) {
    if (r.method == "POST" && r.path == "/rest/v1/sync_rows" && left_-- <= 0) return FakeResponse::text("gone", 503);
    cv::net::HttpRequest out;
    out.method = r.method;
    out.url = backend_.url() + r.target;
    for (const auto& [name, value] : r.headers) {
      std::string lower = name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower != "host" && lower != "content-length" && lower != "connection" && lower != "expect")
        out.headers.emplace_back(name, value);
    }
    if (!r.body.empty()) out.body = r.body;
    cv::net::HttpResponse in = cv::net::HttpClient(cv::net::HttpOptions{}).send(out);
    FakeResponse back{static_cast<int>(in.status), {}, in.body};
    for (const char* name : {"Content-Type", "Content-Range"})
      if (auto v = in.header(name)) back.headers.emplace_back(name, *v);
    return back;
  }

  const cv::test::CloudBackend& backend_;
  std::atomic<int> left_;
  FakeHttpServer server_;
};

class FirstPush : public SyncBackendTest {};

TEST_F(FirstPush, CutShortItResumesWithTheNextPush) {
  CloudUser u = backend_.sign_up("cut");
  SyncDevice a, b;
  add_rows(a, 1200);
  const std::string deck = a.add_deck("Burn");
  a.add_deck_card(deck, 1, 4);
  {
    ShuttingDoor door(backend_, 1);
    cv::test::ScopedEnv through_door("CORVALUNDE_CLOUD_URL", door.url());
    const std::string error = a.run("sync_push", u).error();
    EXPECT_EQ(error.rfind("sync push rejected (503", 0), 0u) << error;
  }
  ASSERT_EQ(cloud_rows(u).size(), 500u);  // the first batch is in the cloud, the cursor did not move

  Value pushed = a.ok("sync_push", u);
  EXPECT_EQ(pushed["rows"], 1202);
  EXPECT_EQ(b.ok("sync_first_sync_check", u)["needs_choice"], false);
  EXPECT_EQ(b.ok("sync_pull", u)["inserted"], 1202);
  EXPECT_EQ(b.rows(), a.rows());
}

// An edit made while the clock ran days ahead: the cloud refuses its stamp,
// and the push that carried it failed again and again, with everything
// after it.
TEST_F(FirstPush, RowsStampedFarAheadDoNotHoldItBack) {
  CloudUser u = backend_.sign_up("ahead");
  SyncDevice a, b;
  const std::string ahead = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+30 days')";
  a.exec("UPDATE collection_items SET updated_at = " + ahead + " WHERE uid = '" + a.add_item(1) + "'");
  a.exec("DELETE FROM collection_items WHERE uid = '" + a.add_item(2) + "'");
  a.exec("UPDATE sync_tombstones SET deleted_at = " + ahead);
  a.add_item(3);

  Value pushed = a.ok("sync_push", u);
  EXPECT_EQ(pushed["rows"], 2);
  EXPECT_EQ(pushed["tombstones"], 1);
  // Stamped with the present time, they stand as the newest edits.
  const std::string now = a.text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
  EXPECT_LE(a.text("SELECT MAX(updated_at) FROM collection_items"), now);
  EXPECT_LE(a.text("SELECT MAX(deleted_at) FROM sync_tombstones"), now);
  EXPECT_EQ(cloud_rows(u).size(), 3u);
  EXPECT_EQ(a.ok("sync_push", u)["batches"], 0);

  a.add_item(4);
  EXPECT_EQ(a.ok("sync_push", u)["rows"], 1);
  EXPECT_EQ(b.ok("sync_pull", u)["inserted"], 3);
  EXPECT_EQ(b.rows(), a.rows());
}

}  // namespace
