/*
 * Tests the match log commands registered on the play dispatcher and the win-rate buckets behind
 * their statistics. record_match stores strictly validated matches and copies deck and version
 * names into each row. log_game takes loosely spelled results and fills defaults. The list,
 * delete, match_stats and play_stats commands read those rows back. new_record_bucket is checked
 * first on its own, turning wins, losses and draws into a total, a win rate over decisive games
 * and an interval, which the statistics then group by deck, version and opponent archetype.
 */
#include <gtest/gtest.h>

#include "commands/matches/match_commands.h"
#include "db/own_indexes.h"
#include "services/matches/match_stats.h"
#include "support/play_db.h"

namespace {

using cv::json::Value;
using cv::matches::new_record_bucket;
using cv::test::PlayDb;

struct MatchesTest : ::testing::Test {
  PlayDb db;
  MatchesTest() { cv::commands::register_match_commands(db.play_dispatcher()); }

  // Returns the id the command answers with, or -1 after recording the failure.
  int64_t record(const std::string& input) {
    auto r = db.play("record_match", R"({"input":)" + input + "}");
    EXPECT_TRUE(r.ok) << r.json;
    return r.ok ? Value::parse(r.json).get<int64_t>() : -1;
  }
  Value value(const std::string& name, const std::string& args = "{}") {
    auto r = db.play(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.json;
    return Value::parse(r.json);
  }
  std::vector<std::string> labels(const Value& buckets) {
    std::vector<std::string> out;
    for (const auto& b : buckets) out.push_back(b["label"]);
    return out;
  }
};

// The rate is wins over wins plus losses, with draws counted only in the total; with no decisive
// game all three stay null. For 7-3 the 95% Wilson interval with z = 1.96 has centre (0.7 + 0.192)
// / 1.384 = 0.6445 and half-width 0.2477, giving 39.68 to 89.22.
TEST(RecordBucket, WilsonIntervalsToTheLastBit) {
  struct Case {
    int64_t w, l, d;
    std::optional<double> rate, low, high;
  };
  const Case cases[] = {
      {7, 3, 0, 70.0, 39.67732199795652, 89.2210712513788},
      {1, 2, 0, 33.33333333333333, 6.149031527616051, 79.23450448735122},
      {1, 0, 0, 100.0, 20.654329147389294, 100.0},
      {0, 1, 0, 0.0, 0.0, 79.34567085261071},
      {0, 0, 4, std::nullopt, std::nullopt, std::nullopt},
      {0, 0, 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto b = new_record_bucket("x", c.w, c.l, c.d);
    EXPECT_EQ(b.total, c.w + c.l + c.d);
    EXPECT_EQ(b.win_rate, c.rate) << c.w << "/" << c.l;
    EXPECT_EQ(b.low, c.low) << c.w << "/" << c.l;
    EXPECT_EQ(b.high, c.high) << c.w << "/" << c.l;
  }
  // Examples given to two places.
  auto b = new_record_bucket("x", 3, 1, 2);
  // Three wins, one loss and two draws: total 6, but the rate is 3 / 4 = 75.
  EXPECT_EQ(b.total, 6);
  EXPECT_EQ(b.win_rate, 75.0);
  EXPECT_NEAR(*b.low, 30.06, 0.005);
  EXPECT_NEAR(*b.high, 95.44, 0.005);
  b = new_record_bucket("x", 5, 0, 0);
  EXPECT_EQ(b.high, 100.0);
  EXPECT_NEAR(*b.low, 56.55, 0.005);
  EXPECT_EQ(new_record_bucket("x", 0, 5, 0).low, 0.0);
  // In JSON the bucket keeps this member order and writes the doubles at full precision.
  EXPECT_EQ(cv::json::to_json(new_record_bucket("Overall", 7, 3, 0)),
            R"({"label":"Overall","wins":7,"losses":3,"draws":0,"total":10,"win_rate":70.0,)"
            R"("low":39.67732199795652,"high":89.2210712513788})");
}

TEST_F(MatchesTest, RecordsNormaliseTheResultAndCopyTheDeck) {
  db.exec("INSERT INTO decks (id, name, format, game, created_at, updated_at) VALUES (1, 'Elves', 'modern', 'mtg', 'x', 'x')");
  db.exec("INSERT INTO deck_versions (id, deck_id, name, snapshot, created_at) VALUES (5, 1, 'v2', '[]', 'x')");
  // Results are trimmed and lowercased before the check: " WIN " is stored as win.
  const std::pair<const char*, const char*> results[] = {{" WIN ", "win"}, {"Loss", "loss"}, {"draw\n", "draw"}};
  for (const auto& [given, stored] : results) {
    int64_t id = record(std::string(R"({"game":"mtg","result":)") + Value(given).dump() + "}");
    EXPECT_EQ(db.text("SELECT result FROM matches WHERE id = " + std::to_string(id)), stored);
  }
  // Only the three exact words pass after normalising, and the error quotes the input as given,
  // spaces included.
  for (const char* bad : {"w", "tie", "", " Tie "}) {
    auto r = db.play("record_match", std::string(R"({"input":{"game":"mtg","result":)") + Value(bad).dump() + "}}");
    EXPECT_EQ(r.error(), std::string("invalid input: result must be win, loss or draw (got '") + bad + "')");
  }
  // Another device's pull takes only the four games.
  for (const char* bad : {"MTG", "magic", "", "hearthstone"}) {
    // Game names are matched exactly, so even the uppercase MTG is refused.
    auto r = db.play("record_match", std::string(R"({"input":{"result":"win","game":)") + Value(bad).dump() + "}}");
    EXPECT_EQ(r.error(), std::string("invalid input: unknown game '") + bad + "'");
  }
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM matches"), 3);

  // Deck 1 and version 5 exist, so their names are copied into the row; the explicit format and
  // on_play are stored as given.
  int64_t id = record(R"({"game":"mtg","result":"win","deck_id":1,"deck_version_id":5,"format":"pioneer","on_play":false})");
  record(R"({"game":"mtg","result":"loss","deck_version_id":5})");
  auto list = value("list_matches");
  ASSERT_EQ(list.size(), 5u);
  // The list is newest first, so the match recorded last is element 0 and this one is element 1.
  Value second = list[1];
  EXPECT_EQ(second["id"], id);
  EXPECT_EQ(second["deck_name"], "Elves");
  EXPECT_EQ(second["format"], "pioneer");
  EXPECT_EQ(second["deck_version_name"], "v2");
  EXPECT_EQ(second["on_play"], false);
  EXPECT_EQ(second["remote"], false);
  // A version without a deck still copies the version name, while the deck name falls back to (no
  // deck) and an omitted on_play stays null.
  EXPECT_EQ(list[0]["deck_name"], "(no deck)");
  EXPECT_EQ(list[0]["deck_version_name"], "v2");
  EXPECT_TRUE(list[0]["on_play"].is_null());
  // Without an explicit played_at, the play time is the creation time.
  EXPECT_EQ(db.text("SELECT played_at = created_at FROM matches WHERE id = " + std::to_string(id)), "1");

  // A deck or version that does not exist is refused by the table.
  for (const char* input : {R"({"game":"mtg","result":"win","deck_id":99})",
                            R"({"game":"mtg","result":"win","deck_version_id":99})"}) {
    auto r = db.play("record_match", std::string(R"({"input":)") + input + "}");
    // Unknown ids fail on the table's constraints rather than in validation, so only the database
    // error prefix is checked.
    EXPECT_EQ(r.error().rfind("database error: ", 0), 0u) << r.json;
  }
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM matches"), 5);

  // Deleting the deck clears the row's deck_id, but the copied deck name keeps the match readable.
  db.exec("DELETE FROM decks WHERE id = 1");
  Value after = value("list_matches", R"({"limit":5000})")[1];
  EXPECT_TRUE(after["deck_id"].is_null());
  EXPECT_EQ(after["deck_name"], "Elves");
  // Deleting an id that does not exist is not an error; delete_game removes rows from the same
  // matches table.
  EXPECT_EQ(value("delete_match", R"({"id":12345})"), Value());
  EXPECT_EQ(value("delete_game", R"({"id":)" + std::to_string(id) + "}"), Value());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM matches"), 4);
}

TEST_F(MatchesTest, NegativeGameCountsAreRefusedAsArguments) {
  // Game counts are read as unsigned 32-bit numbers while the arguments are parsed, so the error
  // names the whole input argument and nothing is stored.
  const std::pair<const char*, const char*> refused[] = {
      {R"("games_won":-2)", "invalid value: integer `-2`, expected u32"},
      {R"("games_lost":-1)", "invalid value: integer `-1`, expected u32"},
      {R"("games_won":1.5)", "invalid type: floating point `1.5`, expected u32"},
  };
  for (const auto& [member, reason] : refused) {
    auto r = db.play("record_match", std::string(R"({"input":{"game":"mtg","result":"win",)") + member + "}}");
    EXPECT_EQ(r.error(), std::string("invalid args `input` for command `record_match`: ") + reason) << member;
  }
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM matches"), 0);
  const int64_t id = record(R"({"game":"mtg","result":"win","games_won":2,"games_lost":0})");
  EXPECT_EQ(db.text("SELECT games_won || '-' || games_lost FROM matches WHERE id = " + std::to_string(id)), "2-0");
}

TEST_F(MatchesTest, ListsAreNewestFirstAndLimited) {
  db.exec("INSERT INTO decks (id, name, format, game, created_at, updated_at) VALUES (1, 'A', 'modern', 'mtg', 'x', 'x')");
  // 210 rows: the first 100 played on the 1st and the rest on the 2nd; every odd row belongs to
  // deck 1, 105 in all.
  for (int i = 0; i < 210; ++i)
    db.exec("INSERT INTO matches (game, deck_id, deck_name, result, played_at, created_at) VALUES ('mtg', " +
            std::string(i % 2 ? "1" : "NULL") + ", 'A', 'win', '2024-01-" + (i < 100 ? "01" : "02") + "', 'x')");
  // No limit gives 200, a limit below 1 is raised to 1, and a large one returns every row.
  const std::pair<std::string, size_t> limits[] = {{"{}", 200}, {R"({"limit":0})", 1}, {R"({"limit":-5})", 1}, {R"({"limit":5000})", 210}};
  for (const auto& [args, n] : limits) {
    EXPECT_EQ(value("list_matches", args).size(), n) << args;
    EXPECT_EQ(value("list_games", args).size(), n) << args;
  }
  auto first = value("list_games", R"({"limit":3})");
  EXPECT_EQ(first[0]["played_at"], "2024-01-02");
  EXPECT_GT(first[0]["id"].get<int64_t>(), first[1]["id"].get<int64_t>());
  EXPECT_EQ(value("list_matches", R"({"deckId":1,"limit":1000})").size(), 105u);
  EXPECT_EQ(value("list_matches", R"({"deckId":2})").size(), 0u);
}

TEST_F(MatchesTest, StatisticsGroupByDeckVersionAndArchetype) {
  // With no matches every bucket is empty, rates and the average duration are null and totals are
  // zero.
  EXPECT_EQ(value("match_stats"), Value::parse(
      R"({"overall":{"label":"Overall","wins":0,"losses":0,"draws":0,"total":0,"win_rate":null,"low":null,"high":null},)"
      R"("by_deck":[],"by_version":[],"by_matchup":[],)"
      R"("remote":{"label":"Remote","wins":0,"losses":0,"draws":0,"total":0,"win_rate":null,"low":null,"high":null},)"
      R"("in_person":{"label":"In person","wins":0,"losses":0,"draws":0,"total":0,"win_rate":null,"low":null,"high":null},)"
      R"("avg_duration_minutes":null,"duration_sample":0,"total_matches":0})"));

  db.exec("INSERT INTO decks (id, name, format, game, created_at, updated_at) VALUES (1, 'Same', 'm', 'mtg', 'x', 'x'), (2, 'Same', 'm', 'mtg', 'x', 'x')");
  db.exec("INSERT INTO deck_versions (id, deck_id, name, snapshot, created_at) VALUES (7, 1, 'v1', '[]', 'x')");
  // deck_id, deck_name, version id, version name, archetype, result, remote, duration, played_at
  db.exec(R"(INSERT INTO matches (deck_id, deck_name, deck_version_id, deck_version_name, opponent_archetype, result,
             remote, duration_minutes, played_at, game, created_at) VALUES
    (1, 'Old name', NULL, NULL, ' Burn ', 'win', 0, 30, '2024-01-01', 'mtg', 'x'),
    (1, 'Same', 7, 'v1', 'Burn', 'loss', 1, NULL, '2024-01-03', 'mtg', 'x'),
    (1, 'Same', 7, NULL, 'burn', 'Win', 0, 45, '2024-01-02', 'mtg', 'x'),
    (2, 'Same', NULL, 'loose', '   ', 'win', 0, NULL, '2024-01-04', 'mtg', 'x'),
    (NULL, '(no deck)', NULL, 'loose', NULL, 'draw', 0, NULL, '2024-01-05', 'mtg', 'x'),
    (NULL, '(no deck)', NULL, 'loose', NULL, 'win', 0, NULL, '2024-01-06', 'mtg', 'x'))");
  // Results are win, loss, Win, win, draw, win; only exact lowercase words count, so 3 wins, 1
  // loss and 2 draws. Durations 30 and 45 average 37.5 over a sample of 2, with NULLs left out.
  Value s = value("match_stats");
  EXPECT_EQ(s["total_matches"], 6);
  EXPECT_EQ(s["overall"]["wins"], 3);
  EXPECT_EQ(s["overall"]["draws"], 2);  // "Win" with a capital counts as a draw
  EXPECT_EQ(s["remote"]["total"], 1);
  EXPECT_EQ(s["in_person"]["total"], 5);
  EXPECT_EQ(s["avg_duration_minutes"], 37.5);
  EXPECT_EQ(s["duration_sample"], 2);
  // Deck 1 takes the name of its newest match; the two decks named Same stay apart, the lower id first.
  EXPECT_EQ(labels(s["by_deck"]), (std::vector<std::string>{"Same", "(no deck)", "Same"}));
  EXPECT_EQ(s["by_deck"][0]["total"], 3);
  EXPECT_EQ(s["by_deck"][2]["total"], 1);
  // The row with version 7 but no version name is left out, so Same — v1 totals 1; rows without a
  // version id group by deck and copied name, and the 1-1 tie sorts by label.
  EXPECT_EQ(labels(s["by_version"]), (std::vector<std::string>{"(no deck) — loose", "Same — loose", "Same — v1"}));
  EXPECT_EQ(s["by_version"][0]["total"], 2);
  // Archetypes are trimmed but their case is kept, so ' Burn ' joins Burn and burn stays apart;
  // blank and NULL archetypes form no bucket.
  EXPECT_EQ(labels(s["by_matchup"]), (std::vector<std::string>{"Burn", "burn"}));
  EXPECT_EQ(s["by_matchup"][0]["total"], 2);

  // The deckId filter restricts every part of the statistics to that deck's matches.
  Value one = value("match_stats", R"({"deckId":2})");
  EXPECT_EQ(one["total_matches"], 1);
  EXPECT_EQ(one["by_deck"].size(), 1u);

  // Read through the index the program adds at start-up (in its order, not
  // the table's), the answers are the same.
  cv::db::ensure_own_indexes(*db.lock());
  ASSERT_TRUE(cv::db::has_index(*db.lock(), cv::db::kMatchStatsIndex));
  EXPECT_EQ(value("match_stats"), s);
  EXPECT_EQ(value("match_stats", R"({"deckId":2})"), one);
}

// A deck or version known by id is named after its newest match: the latest
// played_at, and on a tie the highest id; a version only from matches that name it.
TEST_F(MatchesTest, GroupsKnownByIdTakeTheNameOfTheirNewestMatch) {
  db.exec("INSERT INTO decks (id, name, format, game, created_at, updated_at) VALUES (1, 'A', 'm', 'mtg', 'x', 'x')");
  db.exec("INSERT INTO deck_versions (id, deck_id, name, snapshot, created_at) VALUES (7, 1, 'x', '[]', 'x')");
  db.exec(R"(INSERT INTO matches (deck_id, deck_name, deck_version_id, deck_version_name, result, played_at, game, created_at) VALUES
    (1, 'A', 7, 'x', 'win', '2024-01-02', 'mtg', 'x'),
    (1, 'B', 7, 'y', 'win', '2024-01-03', 'mtg', 'x'),
    (1, 'C', 7, 'z', 'win', '2024-01-03', 'mtg', 'x'),
    (1, 'D', 7, NULL, 'win', '2024-01-09', 'mtg', 'x'),
    (1, 'E', 7, 'w', 'win', '2024-01-01', 'mtg', 'x'))");
  // D is the newest match overall; for the version the NULL-named row is skipped, B and C tie on
  // played_at, so the higher id C wins, and four rows name the version.
  for (const char* args : {"{}", R"({"deckId":1})"}) {
    Value s = value("match_stats", args);
    EXPECT_EQ(labels(s["by_deck"]), std::vector<std::string>{"D"}) << args;
    EXPECT_EQ(labels(s["by_version"]), std::vector<std::string>{"C — z"}) << args;
    EXPECT_EQ(s["by_version"][0]["total"], 4) << args;
  }
}

TEST_F(MatchesTest, BucketsSortByTotalThenLabel) {
  db.exec(R"(INSERT INTO matches (deck_name, opponent_archetype, result, played_at, game, created_at) VALUES
    ('d', 'b', 'win', 'x', 'mtg', 'x'), ('d', 'b', 'win', 'x', 'mtg', 'x'), ('d', 'b', 'win', 'x', 'mtg', 'x'),
    ('d', 'c', 'win', 'x', 'mtg', 'x'), ('d', 'c', 'win', 'x', 'mtg', 'x'), ('d', 'c', 'win', 'x', 'mtg', 'x'),
    ('d', 'c', 'win', 'x', 'mtg', 'x'), ('d', 'c', 'win', 'x', 'mtg', 'x'),
    ('d', 'a', 'win', 'x', 'mtg', 'x'), ('d', 'a', 'win', 'x', 'mtg', 'x'), ('d', 'a', 'win', 'x', 'mtg', 'x'),
    ('d', 'a', 'win', 'x', 'mtg', 'x'), ('d', 'a', 'win', 'x', 'mtg', 'x'))");
  // Totals are a 5, c 5 and b 3: higher totals first, and the tie between a and c goes by label.
  EXPECT_EQ(labels(value("match_stats")["by_matchup"]), (std::vector<std::string>{"a", "c", "b"}));
}

TEST_F(MatchesTest, ThePlayLogTakesLooseResultsAndSumsPerDeck) {
  db.exec("INSERT INTO decks (id, name, format, game, created_at, updated_at) VALUES (1, 'Zeta', 'modern', 'lorcana', 'x', 'x'), (2, 'Alpha', NULL, 'mtg', 'x', 'x'), (3, 'Beta', 'm', 'mtg', 'x', 'x')");
  // W, win and Win become win; D, draw, tie and TIE become draw; every other text, even an empty
  // one, becomes loss.
  const std::pair<const char*, const char*> results[] = {
      {"W", "win"},   {"win", "win"},   {" Win ", "win"}, {"D", "draw"}, {"draw", "draw"}, {"tie", "draw"},
      {"TIE", "draw"}, {"L", "loss"}, {"loss", "loss"}, {"lose", "loss"}, {"x", "loss"}, {"", "loss"}};
  for (const auto& [given, stored] : results) {
    auto r = db.play("log_game", std::string(R"({"game":{"deck_id":1,"result":)") + Value(given).dump() + "}}");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(db.text("SELECT result FROM matches WHERE id = " + r.json), stored) << given;
  }
  EXPECT_EQ(db.text("SELECT game || '/' || format || '/' || deck_name FROM matches LIMIT 1"), "lorcana/modern/Zeta");
  // A missing pod size defaults to 2, one below 1 is raised to 1, and larger values are kept.
  const std::pair<const char*, int64_t> pods[] = {{"", 2}, {R"(,"pod_size":0)", 1}, {R"(,"pod_size":-3)", 1}, {R"(,"pod_size":6)", 6}};
  for (const auto& [extra, pod] : pods) {
    auto r = db.play("log_game", std::string(R"({"game":{"deck_id":2,"result":"w")") + extra + "}}");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(db.count("SELECT pod_size FROM matches WHERE id = " + r.json), pod);
  }
  // The game can also be given as an array, read as deck id, result, opponents, pod size and
  // notes, as list_games shows below.
  EXPECT_EQ(db.play("log_game", R"({"game":[3,"loss","Bob, Cy",4,"close one"]})").ok, true);
  EXPECT_EQ(db.play("log_game", R"({"game":{"deck_id":99,"result":"w"}})").error().rfind("database error: ", 0), 0u);
  // A row with an unrecognised result and an old played_at, written straight to the table.
  db.exec("INSERT INTO matches (deck_id, deck_name, result, played_at, game, created_at) VALUES (3, 'Beta', 'legacy', '2000', 'mtg', 'x')");

  Value p = value("play_stats");
  // Most games first, then by name: Zeta (12), Alpha (4), Beta (2).
  ASSERT_EQ(p["records"].size(), 3u);
  EXPECT_EQ(p["records"][0]["deck_name"], "Zeta");
  EXPECT_EQ(p["records"][1]["deck_name"], "Alpha");
  EXPECT_EQ(p["records"][1]["format"], "");
  Value beta = p["records"][2];
  EXPECT_EQ(beta["games"], 2);
  EXPECT_EQ(beta["losses"], 1);
  EXPECT_EQ(beta["rate"]["total"], 1);
  // Beta's 2 games are the array one and the legacy row; the legacy result counts in games and
  // total_games (12 + 4 + 2 = 18) but in no win, loss or draw, so overall totals 17.
  EXPECT_EQ(p["total_games"], 18);
  EXPECT_EQ(p["overall"]["total"], 17);
  EXPECT_EQ(p["recent"].size(), 15u);
  Value logged = value("list_games", R"({"deckId":3})");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], Value::parse(std::string(R"({"id":)") + std::to_string(logged[0]["id"].get<int64_t>()) +
                                    R"(,"deck_id":3,"deck_name":"Beta","result":"loss","opponents":"Bob, Cy","pod_size":4,)"
                                    R"("notes":"close one","played_at":)" + logged[0]["played_at"].dump() + "}"));
  db.exec("DELETE FROM decks WHERE id = 3");
  Value orphan = value("list_games", R"({"limit":2000})");
  bool seen = false;
  // After its deck is deleted, a game is listed with deck_id 0 and its copied name.
  for (const auto& e : orphan) seen |= (e["deck_id"] == 0 && e["deck_name"] == "Beta");
  EXPECT_TRUE(seen);
  // Without deck 3, Beta's games no longer form a record, leaving two.
  EXPECT_EQ(value("play_stats")["records"].size(), 2u);
}

TEST_F(MatchesTest, AnEmptyTableGivesEmptyPlayStats) {
  EXPECT_EQ(value("play_stats"), Value::parse(
      R"({"total_games":0,"total_wins":0,"total_losses":0,"total_draws":0,)"
      R"("overall":{"label":"Overall","wins":0,"losses":0,"draws":0,"total":0,"win_rate":null,"low":null,"high":null},)"
      R"("records":[],"recent":[]})"));
}

}  // namespace
