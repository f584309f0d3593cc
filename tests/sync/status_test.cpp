/*
 * Tests the db_status and auto_sync_due commands and the parse_rfc3339 helper. Each test builds
 * its own SyncHarness, seeds app_settings and cards with direct SQL, then calls the command
 * through the dispatcher and checks the JSON answer. The expectations pin down that active_game
 * picks which cards are counted and which stamp is read: last_sync_at for mtg, last_sync_at_<game>
 * for the others. The price history count is the same whatever game is active.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "services/cards/stamp.h"
#include "services/sync/catalog_job.h"
#include "services/sync/status.h"
#include "sync/sync_fixture.h"

namespace {

using namespace cv::test;
using namespace std::chrono;
using cv::json::Value;

// Upserts one setting; ON CONFLICT lets a test change a key it set before, as the active_game
// switch further down does.
void setting(SyncHarness& h, const std::string& key, const std::string& value) {
  auto st = h.state().db.lock()->prepare(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st.bind(1, key).bind(2, value).run();
}

void add_card(SyncHarness& h, const std::string& id, const std::string& game) {
  // Name is a fixed placeholder; only the game column matters to the counts checked here.
  h.state().db.lock()->exec("INSERT INTO cards (oracle_id, name, game) VALUES ('" + id + "', 'N', '" + game + "')");
}

TEST(DbStatus, FreshDatabaseAndItsKeysInOrder) {
  SyncHarness h;
  ScopedEnv env("CORVALUNDE_DATA_DIR", std::nullopt);
  auto answer = h.call("db_status");
  ASSERT_TRUE(answer.ok) << answer.json;
  // Compared as a whole string, so key order is part of what is checked; data_dir goes through
  // Value::dump to match the answer's JSON escaping.
  EXPECT_EQ(answer.json, R"({"card_count":0,"price_points":0,"last_sync_at":null,"needs_setup":true,"game":"mtg",)"
                         R"("game_label":"Magic: The Gathering","staging":false,"data_dir":)" +
                             Value(h.data_dir().string()).dump() + "}");
}

TEST(DbStatus, CountsTheActiveGameAndItsOwnLastSync) {
  SyncHarness h;
  add_card(h, "m1", "mtg");
  add_card(h, "p1", "pokemon");
  add_card(h, "p2", "pokemon");
  // Two history rows for one pokemon printing; price_points is expected to count both.
  h.state().db.lock()->exec(
      "INSERT INTO card_printings (scryfall_id, oracle_id, name, game) VALUES ('pp1', 'p1', 'N', 'pokemon');"
      "INSERT INTO price_history (scryfall_id, usd, captured_at, source) VALUES ('pp1', 1, 'x', 'pokemontcg'),"
      " ('pp1', 2, 'y', 'pokemontcg');");
  setting(h, "last_sync_at", "mtg time");
  // A blank stamp for pokemon; the answer must echo it unchanged rather than treat it as missing.
  setting(h, "last_sync_at_pokemon", "   ");
  setting(h, "active_game", "pokemon");

  auto s = Value::parse(h.call("db_status").json);
  EXPECT_EQ(s["game"], "pokemon");
  EXPECT_EQ(s["game_label"], "Pokémon TCG");
  // Two of the three cards are pokemon, so only they count while pokemon is active.
  EXPECT_EQ(s["card_count"], 2);
  EXPECT_EQ(s["price_points"], 2);
  EXPECT_EQ(s["last_sync_at"], "   ");  // as stored, blank or not
  EXPECT_EQ(s["needs_setup"], false);

  setting(h, "active_game", "mtg");
  s = Value::parse(h.call("db_status").json);
  EXPECT_EQ(s["card_count"], 1);
  // Still 2 with mtg active, because price history is counted across every game.
  EXPECT_EQ(s["price_points"], 2);  // every game's history
  EXPECT_EQ(s["last_sync_at"], "mtg time");
}

TEST(DbStatus, StagingFollowsTheEnvironmentOnEveryCall) {
  SyncHarness h;
  // Unset, empty and whitespace-only values all mean no staging; any non-blank path means staging.
  // All cases share one harness, so the variable must be read on each call.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false}, {" \t ", false}, {"/tmp/somewhere", true}};
  for (const auto& [value, staging] : cases) {
    ScopedEnv env("CORVALUNDE_DATA_DIR", value);
    EXPECT_EQ(Value::parse(h.call("db_status").json)["staging"], staging) << value.value_or("(unset)");
  }
}

TEST(DbStatus, AFailingPriceCountFailsTheCall) {
  SyncHarness h;
  // With the table gone, the answer must fail with the database error prefix instead of reporting
  // zero.
  h.state().db.lock()->exec("DROP TABLE price_history");
  auto answer = h.call("db_status");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(error_text(answer).rfind("database error: ", 0), 0u) << answer.json;
}

// Drops the last six characters of the UTC text (its "+00:00" offset) and appends `suffix`. A
// negative `s` gives a time in the future.
std::string ago(seconds s, std::string_view suffix = "+00:00") {
  std::string t = cv::cards::rfc3339_utc(system_clock::now() - s);
  return t.substr(0, t.size() - 6) + std::string(suffix);
}

TEST(AutoSyncDue, OnlyWhenAllowedFilledAndStale) {
  struct Case {
    const char* what;
    std::optional<std::string> auto_sync;
    bool cards;
    std::optional<std::string> last_sync;
    bool due;
  };
  // Due only when auto_sync is exactly "true", at least one card exists, and the stamp is missing,
  // empty, unparseable or at least 86400 s old. Index 10 is the 'T' separator, so replace(10, 1,
  // ...) swaps it. For "+22:00" the UTC clock reading of two hours ago, read as local time 22
  // hours ahead, is 2 + 22 = 24 hours old, so it is due. "+02:00" on the current reading puts it
  // two hours back, so it is not due.
  const Case cases[] = {
      {"switch off", std::nullopt, true, std::nullopt, false},
      {"TRUE", "TRUE", true, std::nullopt, false},
      {"True", "True", true, std::nullopt, false},
      {"leading blank", " true", true, std::nullopt, false},
      {"no cards", "true", false, std::nullopt, false},
      {"never synced", "true", true, std::nullopt, true},
      {"a day ago", "true", true, ago(seconds(86'400)), true},
      {"a minute less", "true", true, ago(seconds(86'340)), false},
      {"23:59 with a fraction", "true", true, ago(hours(23) + minutes(59)), false},
      {"an hour ahead", "true", true, ago(-hours(1)), false},
      {"space and Z", "true", true, ago(hours(30), "Z").replace(10, 1, " "), true},
      {"lower-case t and z", "true", true, ago(hours(1), "z").replace(10, 1, "t"), false},
      {"an offset ahead of UTC", "true", true, ago(seconds(0), "+02:00"), false},
      {"an offset that makes it a day", "true", true, ago(hours(2), "+22:00"), true},
      {"no offset", "true", true, ago(hours(1), ""), true},
      {"empty", "true", true, "", true},
      {"trailing blank", "true", true, ago(hours(1)) + " ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh harness per case keeps one case's settings and cards from leaking into the next.
    SyncHarness h;
    if (c.auto_sync) setting(h, "auto_sync", *c.auto_sync);
    if (c.cards) add_card(h, "m1", "mtg");
    if (c.last_sync) setting(h, "last_sync_at", *c.last_sync);
    auto answer = h.call("auto_sync_due");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, c.due ? "true" : "false") << c.last_sync.value_or("(none)");
  }
}

TEST(AutoSyncDue, ReadsTheActiveGamesOwnKeyAndTheJobsStamp) {
  SyncHarness h;
  setting(h, "auto_sync", "true");
  setting(h, "active_game", "lorcana");
  add_card(h, "l1", "lorcana");
  setting(h, "last_sync_at", ago(seconds(10)));
  // Lorcana reads last_sync_at_lorcana, so the mtg stamp from ten seconds ago does not stop it
  // being due.
  EXPECT_EQ(h.call("auto_sync_due").json, "true");  // mtg's key says nothing about lorcana
  cv::sync::write_last_sync(*h.state().db.lock(), "lorcana");
  auto stamp = h.text("SELECT value FROM app_settings WHERE key = 'last_sync_at_lorcana'");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->substr(stamp->size() - 6), "+00:00");
  EXPECT_TRUE(cv::sync::parse_rfc3339(*stamp).has_value());
  EXPECT_EQ(h.call("auto_sync_due").json, "false");
}

TEST(Rfc3339, Parses) {
  using cv::sync::parse_rfc3339;
  // Ticks since the epoch; the 1.5 s case gives 1'500'000'000, so the ticks are nanoseconds.
  auto at = [](const char* t) { return parse_rfc3339(t).value().time_since_epoch().count(); };
  EXPECT_EQ(at("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(at("1970-01-01T00:00:01.5+00:00"), 1'500'000'000);
  EXPECT_EQ(at("1970-01-01T01:00:00+01:00"), 0);
  EXPECT_EQ(at("1969-12-31T23:00:00-01:00"), 0);
  // Fraction digits past the ninth are dropped: .123456789123 becomes 123456789 ns.
  EXPECT_EQ(at("1970-01-01T00:00:00.123456789123Z"), 123'456'789);
  EXPECT_EQ(at("2024-02-29 12:00:00z"), at("2024-02-29T12:00:00Z"));
  // Rejected: a non-leap Feb 29, month 13, hour 24, no offset, a dot with no digits, an offset
  // without a colon, a date alone, a leading space, trailing text, a '_' separator, a two-digit
  // year, and empty input.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:00:00",
                          "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0100", "2024-01-01", " 2024-01-01T00:00:00Z",
                          "2024-01-01T00:00:00Zx", "2024-01-01_00:00:00Z", "24-01-01T00:00:00Z", ""})
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
}

}  // namespace
