#pragma once

// One installation for the sync tests: a data folder with a migrated
// database and a small catalogue, the cloud-sync commands run through the
// dispatcher as the interface runs them, and the sync services on a
// connection of the test's own. All devices of a test talk to the shared
// cloud backend (PostgreSQL behind our gateway).

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "cards/catalogue_fixture.h"
#include "commands/cloud_sync/cloud_sync_commands.h"
#include "services/cloud_sync/cloud_sync.h"
#include "support/cloud_backend.h"
#include "support/scoped_env.h"
#include "support/task_threads.h"

namespace cv::test {

inline constexpr int kCatalogueCards = 12;

// A uid in the form the backend takes, made from a number: 32 hexadecimal digits.
inline std::string numbered_uid(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

class SyncDevice : public CatalogueDb {
 public:
  SyncDevice() {
    for (int i = 0; i < kCatalogueCards; ++i) simple({"c" + std::to_string(i), "Card " + std::to_string(i)});
    ctx_.state = &state();
    ctx_.spawn = tasks_.spawner();
    commands::register_cloud_sync_commands(dispatcher_);
  }

  // A command as the interface calls it, signed in as `user`.
  Called run(const std::string& name, const CloudUser& user, const std::string& more = "") {
    json::Value args = more.empty() ? json::Value::object() : json::Value::parse("{" + more + "}");
    args["accessToken"] = user.access_token;
    args["userId"] = user.id;
    return raw(name, args);
  }
  // A command without a sign-in (`sync_pending`, `sync_keep_both`).
  Called call(const std::string& name) { return raw(name, json::Value::object()); }
  Called raw(const std::string& name, const json::Value& args) {
    auto a = call_command(dispatcher_, ctx_, name, Payload{args, false});
    if (!a) return {false, "\"no such command\""};
    return {a->ok, a->json};
  }
  json::Value ok(const std::string& name, const CloudUser& user, const std::string& more = "") {
    Called c = run(name, user, more);
    EXPECT_TRUE(c.ok) << name << ": " << c.json;
    return c.ok ? json::Value::parse(c.json) : json::Value();
  }

  db::Connection connect() { return db::open_connection(dir() / "corvalunde.db"); }
  static cloudsync::Account account(const CloudUser& user) {
    const auto& b = CloudBackend::shared();
    return cloudsync::Account{b.url(), b.anon_key(), user.access_token, user.id};
  }

  // Local edits, as the pages make them.
  std::string add_item(int card, int quantity = 1, const std::string& condition = "NM") {
    exec("INSERT INTO collection_items (scryfall_id, quantity, condition, added_at) VALUES ('c" + std::to_string(card) +
         "-p', " + std::to_string(quantity) + ", '" + condition + "', '2024-01-01')");
    return text("SELECT uid FROM collection_items WHERE id = last_insert_rowid()");
  }
  std::string add_deck(const std::string& name, const std::string& created = "2024-01-01") {
    exec("INSERT INTO decks (name, format, game, created_at, updated_at) VALUES ('" + name + "', 'modern', 'mtg', '" +
         created + "', strftime('%Y-%m-%dT%H:%M:%fZ','now'))");
    return text("SELECT uid FROM decks WHERE id = last_insert_rowid()");
  }
  std::string add_deck_card(const std::string& deck_uid, int card, int quantity = 1) {
    exec("INSERT INTO deck_cards (deck_id, scryfall_id, quantity) SELECT id, 'c" + std::to_string(card) + "-p', " +
         std::to_string(quantity) + " FROM decks WHERE uid = '" + deck_uid + "'");
    return text("SELECT uid FROM deck_cards WHERE id = last_insert_rowid()");
  }
  std::string text(const std::string& sql) { return state().db.lock()->query_text(sql).value_or("<null>"); }

  // Every synced row by table and uid, without the local ids: what two
  // devices that have synced must hold alike.
  std::map<std::string, std::map<std::string, json::Value>> rows() {
    std::map<std::string, std::map<std::string, json::Value>> out;
    auto conn = state().db.lock();
    for (std::string_view t : cloudsync::kSyncedTables) {
      db::Statement st = conn->prepare("SELECT * FROM " + std::string(t));
      std::vector<std::string> names;
      for (int i = 0; i < st.column_count(); ++i) names.push_back(st.column_name(i));
      const int uid = static_cast<int>(std::find(names.begin(), names.end(), "uid") - names.begin());
      const int stamp = static_cast<int>(std::find(names.begin(), names.end(), "updated_at") - names.begin());
      while (st.step()) {
        json::Value v = cloudsync::row_to_json_data(st, names, cloudsync::local_link_columns(t));
        v["updated_at"] = st.get_text(stamp);
        out[std::string(t)][st.get_text(uid)] = v;
      }
    }
    return out;
  }
  std::set<std::string> uids(const std::string& table) {
    std::set<std::string> out;
    auto conn = state().db.lock();
    db::Statement st = conn->prepare("SELECT uid FROM " + table);
    while (st.step()) out.insert(st.get_text(0));
    return out;
  }

 private:
  Dispatcher dispatcher_;
  AppContext ctx_;
  TaskThreads tasks_;  // joined first, while the rest still stands
};

// Points the cloud commands at the shared backend for one test.
class SyncBackendTest : public ::testing::Test {
 protected:
  SyncBackendTest()
      : backend_(CloudBackend::shared()),
        url_("CORVALUNDE_CLOUD_URL", backend_.url()),
        key_("CORVALUNDE_CLOUD_ANON_KEY", backend_.anon_key()) {}

  // The user's rows in the cloud, read with their own token.
  json::Value cloud_rows(const CloudUser& u, const std::string& filter = "") {
    auto r = backend_.call("GET", "/rest/v1/sync_rows?user_id=eq." + u.id + filter + "&order=synced_at.asc,uid.asc", u.access_token);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::Value::parse(r.body);
  }
  // Writes rows into the cloud as the user's other device would.
  void cloud_put(const CloudUser& u, json::Value rows) {
    for (auto& r : rows) r["user_id"] = u.id;
    auto r = backend_.call("POST", "/rest/v1/sync_rows?on_conflict=user_id,table_name,uid", u.access_token, rows.dump(),
                           {{"Content-Type", "application/json"}, {"Prefer", "resolution=merge-duplicates,return=minimal"}});
    ASSERT_TRUE(r.status >= 200 && r.status < 300) << r.body;
  }

  CloudBackend& backend_;
  ScopedEnv url_;
  ScopedEnv key_;
};

}  // namespace cv::test
