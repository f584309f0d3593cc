// What the cloud schemas hold whatever a client sends: the form and the clock
// of sync stamps, and no privileges beyond the row operations.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "cloud/sync_device.h"

namespace {

using cv::json::Value;
using cv::test::CloudUser;
using cv::test::numbered_uid;
using cv::test::SyncBackendTest;

// A stamp `offset` from now, in the form the devices write.
std::string stamp_from_now(std::chrono::seconds offset) {
  const auto t = std::chrono::system_clock::now() + offset;
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
  return out;
}

class CloudSchema : public SyncBackendTest {
 protected:
  // One statement through psql as the database's owner; its rows, one a line.
  std::string psql(const std::string& sql) {
    FILE* p = ::popen(("psql -qAt -v ON_ERROR_STOP=1 '" + backend_.database() + "' -c \"" + sql + "\" 2>&1").c_str(), "r");
    if (!p) return "<psql did not start>";
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << out;
    return out;
  }
  // One row written as the user's other device would, and the status it got.
  int put(const CloudUser& u, const std::string& uid, const Value& updated, const Value& deleted = Value()) {
    Value row{{"user_id", u.id},       {"table_name", "decks"}, {"uid", uid},
              {"updated_at", updated}, {"deleted_at", deleted}, {"data", Value{{"name", "D"}}}};
    return backend_
        .call("POST", "/rest/v1/sync_rows?on_conflict=user_id,table_name,uid", u.access_token, Value::array({row}).dump(),
              {{"Content-Type", "application/json"}, {"Prefer", "resolution=merge-duplicates,return=minimal"}})
        .status;
  }
};

TEST_F(CloudSchema, SyncStampsTakeTheDevicesFormAndNoFarFuture) {
  CloudUser u = backend_.sign_up("stamps");
  using std::chrono::hours;
  struct Case {
    Value updated;
    Value deleted;
    bool stored;
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00.000Z", Value(), true},
      {"2024-02-29T23:59:59.999Z", "2024-02-29T23:59:59.999Z", true},
      {stamp_from_now(std::chrono::seconds(0)), Value(), true},
      {stamp_from_now(hours(23)), stamp_from_now(hours(23)), true},
      {stamp_from_now(hours(25)), Value(), false},
      {"2024-05-01T10:00:00.000Z", stamp_from_now(hours(25)), false},
      {"9999-12-31T23:59:59.999Z", Value(), false},
      {"2024-05-01T10:00:00Z", Value(), false},
      {"2024-05-01T10:00:00.000+00:00", Value(), false},
      {"2024-05-01 10:00:00.000Z", Value(), false},
      {"2024-13-01T10:00:00.000Z", Value(), false},
      {"2024-05-01T24:00:00.000Z", Value(), false},
      {"", Value(), false},
      {"x", Value(), false},
      {"2024-05-01T10:00:00.000Z", "yesterday", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updated.dump() + " " + c.deleted.dump());
    const std::string uid = numbered_uid(900 + n++);
    EXPECT_EQ(put(u, uid, c.updated, c.deleted), c.stored ? 201 : 400);
    EXPECT_EQ(cloud_rows(u, "&uid=eq." + uid).size(), c.stored ? 1u : 0u);
  }
}

// A far-future stamp stored before the backend refused them beat every later
// push of its record: the device's newer edits were dropped without a word.
TEST_F(CloudSchema, AFarFutureStampStoredEarlierDoesNotWinForever) {
  CloudUser u = backend_.sign_up("future");
  const std::string uid = numbered_uid(950);
  psql("set session_replication_role = replica; insert into public.sync_rows (user_id, table_name, uid, updated_at, data) "
       "values ('" + u.id + "', 'decks', '" + uid + "', '9999-12-31T23:59:59.999Z', '{}')");
  const std::string now = stamp_from_now(std::chrono::seconds(0));
  EXPECT_EQ(put(u, uid, now), 201);
  Value stored = cloud_rows(u, "&uid=eq." + uid);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["updated_at"], now);
  // From there the usual rule holds: an older stamp does not replace it.
  EXPECT_EQ(put(u, uid, "2024-01-01T00:00:00.000Z"), 201);
  EXPECT_EQ(cloud_rows(u, "&uid=eq." + uid)[0]["updated_at"], now);
}

// TRUNCATE passes row-level security by, and TRIGGER or REFERENCES reach
// other users' rows: no signed-in or anonymous caller holds them anywhere.
TEST_F(CloudSchema, CallersHoldOnlyRowOperations) {
  EXPECT_EQ(psql("select r || ' ' || c.relname || ' ' || p from pg_class c join pg_namespace n on n.oid = c.relnamespace, "
                 "unnest(array['anon', 'authenticated']) r, unnest(array['TRUNCATE', 'TRIGGER', 'REFERENCES']) p "
                 "where n.nspname = 'public' and c.relkind in ('r', 'p', 'v', 'm', 'f') and has_table_privilege(r, c.oid, p) "
                 "order by 1"),
            "");
}

}  // namespace
