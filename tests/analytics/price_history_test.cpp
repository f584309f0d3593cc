#include <gtest/gtest.h>

#include "collection/collection_fixture.h"
#include "db/connection.h"

namespace {

using namespace cv::test;
using cv::json::Value;
using Opt = std::optional<double>;

class History : public ::testing::Test {
 protected:
  // One history row; `t` is a capture number turned into a time.
  void point(const std::string& id, int t, Opt usd, Opt usd_foil = std::nullopt, Opt eur = std::nullopt,
             Opt tix = std::nullopt) {
    auto conn = db_.lock();
    auto st = conn->prepare(
        "INSERT INTO price_history (scryfall_id, usd, usd_foil, eur, tix, captured_at, source) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'test')");
    st.bind_all(id, usd, usd_foil, eur, tix, at(t));
    st.run();
  }
  static std::string at(int t) { return "2024-01-" + std::string(t < 10 ? "0" : "") + std::to_string(t) + "T00:00:00+00:00"; }
  void card(const std::string& id, const std::string& game = "mtg") { db_.priced(id, "Card " + id, {}, game); }

  CollectionDb db_;
};

TEST_F(History, OnePrintingsDollarLineWhateverTheCurrency) {
  card("a");
  card("b");
  point("a", 2, 1.5, std::nullopt, 9.0);
  point("a", 1, 1.25, 3.0);
  point("b", 1, 7.0);
  db_.exec("INSERT INTO app_settings (key, value) VALUES ('currency', 'eur')");
  EXPECT_EQ(db_.call("price_history_for", R"({"scryfallId":"a"})").json,
            R"([{"captured_at":")" + at(1) + R"(","usd":1.25,"usd_foil":3},{"captured_at":")" + at(2) +
                R"(","usd":1.5,"usd_foil":null}])");
}

TEST_F(History, MoversBetweenTheTwoLatestCaptures) {
  struct Row {
    const char* id;
    int owned;
    Opt before;
    Opt after;
  };
  const Row rows[] = {
      {"tiny", 1, 1.000, 1.004},  // under half a cent: no mover
      {"cent", 1, 0.50, 0.51},    // listed, 0.01
      {"fall", 3, 1.30, 1.00},    // −0.30 a copy, −1.20 over four copies (one more below)
      {"rise", 1, 2.00, 3.00},    // +1.00
      {"new", 1, std::nullopt, 5.0},
      {"gone", 1, 5.0, std::nullopt},
  };
  for (const auto& r : rows) {
    card(r.id);
    db_.owned(r.id, r.owned);
    if (r.before) point(r.id, 2, r.before);
    if (r.after) point(r.id, 3, r.after);
    point(r.id, 1, 100.0);  // an older capture plays no part
  }
  db_.owned("fall", 1, "NM", true);  // a foil row of the same printing joins the same mover
  const Value movers = db_.call("top_movers").value();
  ASSERT_EQ(movers.size(), 3u) << movers.dump();
  EXPECT_EQ(movers[0], Value::parse(R"({"name":"Card fall","scryfall_id":"fall","owned":4,"prev_usd":1.3,)"
                                    R"("latest_usd":1,"delta_usd":-0.3,"delta_total":-1.2})"));
  EXPECT_EQ(movers[1]["scryfall_id"], "rise");
  EXPECT_EQ(movers[1]["delta_total"], 1.0);
  EXPECT_EQ(movers[2]["scryfall_id"], "cent");
  EXPECT_EQ(movers[2]["delta_usd"], 0.01);

  EXPECT_EQ(db_.call("top_movers", R"({"limit":0})").json, "[]");
  EXPECT_EQ(db_.call("top_movers", R"({"limit":1})").value().size(), 1u);
  for (const char* bad : {R"({"limit":-1})", R"({"limit":4294967296})", R"({"limit":"3"})"})
    EXPECT_EQ(db_.call("top_movers", bad).error().rfind("invalid args `limit` for command `top_movers`: ", 0), 0u)
        << bad;
}

TEST_F(History, MoversAtMostTenAndInTheChosenCurrency) {
  for (int i = 0; i < 12; ++i) {
    const std::string id = "c" + std::to_string(i);
    card(id);
    db_.owned(id, 1);
    point(id, 1, 1.0, std::nullopt, 2.0);
    point(id, 2, 1.0, std::nullopt, 2.0 + i + 1);
  }
  EXPECT_EQ(db_.call("top_movers").json, "[]");  // no dollar price moved
  db_.exec("INSERT INTO app_settings (key, value) VALUES ('currency', 'eur')");
  const Value movers = db_.call("top_movers").value();
  ASSERT_EQ(movers.size(), 10u);
  EXPECT_EQ(movers[0]["scryfall_id"], "c11");
  EXPECT_EQ(movers[0]["latest_usd"], 14.0);
}

// A capture that priced only another game does not hide the active game's
// own movers: both capture times come from the active game's history.
TEST_F(History, MoversCompareCapturesOfTheActiveGameOnly) {
  card("m");
  db_.owned("m", 1);
  card("p", "pokemon");
  db_.owned("p", 1);
  point("m", 1, 1.0);
  point("m", 2, 2.0);
  point("p", 3, 7.0);
  point("p", 4, 8.0);
  EXPECT_EQ(db_.call("top_movers").value()[0]["delta_usd"], 1.0);
  db_.call("set_active_game", R"({"game":"pokemon"})");
  EXPECT_EQ(db_.call("top_movers").value()[0]["scryfall_id"], "p");

  db_.call("set_active_game", R"({"game":"lorcana"})");
  EXPECT_EQ(db_.call("top_movers").json, "[]");
  db_.call("set_active_game", R"({"game":"mtg"})");
  db_.exec("DELETE FROM price_history WHERE scryfall_id = 'm' AND usd = 1.0");
  EXPECT_EQ(db_.call("top_movers").json, "[]");  // one capture of its own
}

TEST_F(History, PortfolioValueAtEachCapture) {
  card("a");
  card("b");
  card("p", "pokemon");
  db_.owned("a", 2, "HP");
  db_.owned("b", 1, "NM", true);
  db_.owned("p", 1);
  point("a", 1, 10.0);
  point("b", 1, 1.0, 4.0, 3.0);
  point("a", 2, 20.0);
  point("p", 3, 50.0);  // another game's capture does not appear
  point("b", 4, 2.0, std::nullopt, 3.5);
  const Value usd = db_.call("portfolio_value_history").value();
  EXPECT_EQ(usd, Value::parse(R"([{"captured_at":")" + at(1) + R"(","value":15},{"captured_at":")" + at(2) +
                              R"(","value":22},{"captured_at":")" + at(4) + R"(","value":2}])"));
  db_.exec("INSERT INTO app_settings (key, value) VALUES ('currency', 'eur')");
  // Euro history keeps no foil price: the foil copy takes the plain euro price.
  EXPECT_EQ(db_.call("portfolio_value_history").value()[2]["value"], 3.5);
}

// These pages answer again from memory between writes: a write on the
// program's connection and a commit by another (a price refresh) both show.
TEST_F(History, StatisticsPagesShowTheNextWrite) {
  card("a");
  card("b");
  db_.owned("a", 1);
  point("a", 1, 1.0);
  point("a", 2, 2.0);
  const char* const pages[] = {"collection_insights", "set_completion", "top_movers"};
  std::vector<std::string> seen;
  for (const char* page : pages) seen.push_back(db_.call(page).json);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(db_.call(pages[i]).json, seen[i]) << pages[i];

  db_.owned("b", 2);
  point("b", 1, 1.0);
  point("b", 2, 4.0);
  for (size_t i = 0; i < seen.size(); ++i) {
    const std::string now = db_.call(pages[i]).json;
    EXPECT_NE(now, seen[i]) << pages[i] << " after writes on the program's connection";
    seen[i] = now;
  }

  cv::db::open_connection(db_.data_dir() / "corvalunde.db")
      .exec("INSERT INTO prices (scryfall_id, usd, usd_foil) VALUES ('a', 3, 6);"
            "INSERT INTO price_history (scryfall_id, usd, usd_foil, captured_at, source) "
            "VALUES ('a', 3, 6, '" + at(3) + "', 'test');");
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_NE(db_.call(pages[i]).json, seen[i]) << pages[i] << " after another connection's commit";
}

}  // namespace
