#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <functional>

#include "collection/collection_fixture.h"
#include "db/connection.h"
#include "services/analytics/dashboard_totals.h"
#include "services/backup/backup_service.h"
#include "services/pricing/price_fallback.h"

namespace {

using namespace cv::test;
using cv::json::Value;

TEST(EmptyDatabase, EverySummaryGivesZerosNotNulls) {
  CollectionDb db;
  EXPECT_EQ(db.call("dashboard_summary").json,
            R"({"collection_value_usd":0,"cards_owned":0,"unique_cards_owned":0,"deck_count":0,"wishlist_count":0,)"
            R"("wishlist_value_usd":0,"card_db_count":0,"last_sync_at":null,"recent_decks":[]})");
  EXPECT_EQ(db.call("collection_insights").json, R"({"by_color":[],"by_rarity":[],"by_type":[],"top_cards":[]})");
  for (const char* list : {"set_completion", "top_movers", "portfolio_value_history", "price_coverage"})
    EXPECT_EQ(db.call(list).json, "[]") << list;
  EXPECT_EQ(db.call("price_history_for", R"({"scryfallId":"nothing"})").json, "[]");
}

// One copy of one collection row, valued as the dashboard values it.
TEST(DashboardSummary, OwnedCopyValue) {
  CollectionDb db;
  db.priced("ten", "Ten", {.usd = 10.0, .usd_foil = 25.0, .eur = 8.0, .tix = 0.5});
  db.priced("plain", "Plain", {.usd = 4.0, .eur = 3.0});
  db.priced("unpriced", "Unpriced", {});
  struct Case {
    const char* id;
    const char* condition;
    bool foil;
    const char* currency;
    double value;
  };
  const Case cases[] = {
      {"ten", "HP", false, "usd", 5.50},      {"ten", "NM", false, "usd", 10.00},  {"ten", "", false, "usd", 10.00},
      {"ten", "XX", false, "usd", 10.00},     {"ten", "LP", false, "usd", 8.50},   {"ten", "MP", false, "usd", 7.00},
      {"ten", "DMG", false, "usd", 3.50},     {"ten", "NM", true, "usd", 25.00},   {"plain", "NM", true, "usd", 4.00},
      {"unpriced", "NM", true, "usd", 0.00},  {"ten", "NM", false, "eur", 8.00},   {"ten", "HP", true, "eur", 4.40},
      {"ten", "NM", true, "tix", 0.50},       {"plain", "NM", false, "tix", 0.00},
  };
  for (const auto& c : cases) {
    db.exec("DELETE FROM collection_items");
    db.exec(std::string("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('currency', '") + c.currency + "')");
    db.owned(c.id, 1, c.condition, c.foil);
    const Value s = db.call("dashboard_summary").value();
    EXPECT_EQ(s["collection_value_usd"], c.value) << c.id << " " << c.condition << (c.foil ? " foil " : " ") << c.currency;
    EXPECT_EQ(s["cards_owned"], 1);
  }
}

TEST(DashboardSummary, CountsAndValuesOfTheActiveGameOnly) {
  CollectionDb db;
  db.seed();
  db.owned("bolt-m10", 2, "NM", false);
  db.owned("bolt-m10", 1, "NM", true);
  db.owned("opt-xln", 3);
  db.owned("pika-1", 9);  // another game
  db.wished("sol-c21", 3);
  db.wished("bolt-m10", 1, true);
  db.wished("pika-1", 4);
  db.exec("INSERT INTO app_settings (key, value) VALUES ('last_sync_at', '2024-05-01T00:00:00+00:00')");

  Value s = db.call("dashboard_summary").value();
  EXPECT_EQ(s["cards_owned"], 6);
  EXPECT_EQ(s["unique_cards_owned"], 2);
  EXPECT_EQ(s["collection_value_usd"], 9.0);  // 2 × 2.00 + 1 × 5.00 foil + Opt unpriced
  EXPECT_EQ(s["wishlist_count"], 4);
  EXPECT_EQ(s["wishlist_value_usd"], 14.0);  // 3 × 3.00 + one foil 5.00
  EXPECT_EQ(s["card_db_count"], 5);
  EXPECT_EQ(s["last_sync_at"], "2024-05-01T00:00:00+00:00");

  db.call("set_active_game", R"({"game":"pokemon"})");
  s = db.call("dashboard_summary").value();
  EXPECT_EQ(s["cards_owned"], 9);
  EXPECT_EQ(s["collection_value_usd"], 36.0);
  EXPECT_EQ(s["wishlist_value_usd"], 16.0);
  EXPECT_EQ(s["card_db_count"], 1);
  EXPECT_EQ(s["last_sync_at"], nullptr);  // never synced, whatever Magic's time is
  db.exec("INSERT INTO app_settings (key, value) VALUES ('last_sync_at_pokemon', '2024-06-01T00:00:00+00:00')");
  EXPECT_EQ(db.call("dashboard_summary").value()["last_sync_at"], "2024-06-01T00:00:00+00:00");
}

TEST(DashboardSummary, TheFiveDecksEditedLast) {
  CollectionDb db;
  for (int i = 1; i <= 6; ++i)
    db.exec("INSERT INTO decks (name, format, game, created_at, updated_at, uid) VALUES ('Deck " + std::to_string(i) +
            "', 'modern', 'mtg', '2024-01-01T00:00:00+00:00', '2024-01-0" + std::to_string(7 - i) +
            "T00:00:00+00:00', 'u" + std::to_string(i) + "')");
  // A uid of its own, or the change-capture trigger stamps the row with the current time.
  db.exec("INSERT INTO decks (name, format, description, color_identity, game, created_at, updated_at, cover_image, "
          "uid) VALUES ('Pika', 'standard', 'yellow', '[]', 'pokemon', '2024-01-01T00:00:00+00:00', "
          "'2024-02-01T00:00:00+00:00', '/covers/p.png', 'u7')");
  Value s = db.call("dashboard_summary").value();
  EXPECT_EQ(s["deck_count"], 6);
  ASSERT_EQ(s["recent_decks"].size(), 5u);
  EXPECT_EQ(s["recent_decks"][0]["name"], "Deck 1");  // edited last
  EXPECT_EQ(s["recent_decks"][4]["name"], "Deck 5");

  db.call("set_active_game", R"({"game":"pokemon"})");
  const std::string json = db.call("dashboard_summary").json;
  EXPECT_NE(json.find(R"("recent_decks":[{"id":7,"name":"Pika","format":"standard","description":"yellow",)"
                      R"("color_identity":"[]","game":"pokemon","cover_image":"/covers/p.png",)"
                      R"("created_at":"2024-01-01T00:00:00+00:00","updated_at":"2024-02-01T00:00:00+00:00"}])"),
            std::string::npos)
      << json;
}

// Older files, restores and cloud pulls can hold a deck whose format is NULL;
// the dashboard shows the decks exactly as the deck list opens them.
TEST(DashboardSummary, RecentDecksAreTheDeckListsFirstFive) {
  CollectionDb db;
  db.exec("INSERT INTO decks (name, format, game, created_at, updated_at, uid) VALUES "
          "('Old', NULL, 'mtg', '2023-01-01T00:00:00+00:00', '2023-01-02T00:00:00+00:00', 'u-old')");
  const auto r = db.call("dashboard_summary");
  ASSERT_TRUE(r.ok) << r.json;
  const Value s = r.value();
  ASSERT_EQ(s["recent_decks"].size(), 1u);
  EXPECT_EQ(s["recent_decks"][0]["format"], "casual");
  EXPECT_EQ(s["recent_decks"][0], db.call("list_decks").value()[0]);
}

// The dashboard joins prices and fallback prices itself; its figures are the
// ones the collection and wishlist pages read through the prices view, in
// every currency, with fallback prices, foils, conditions and another game.
TEST(DashboardSummary, AgreesWithTheCollectionAndWishlistSummaries) {
  CollectionDb db;
  db.seed();
  db.printing("bolt-sld", "o-bolt", "Lightning Bolt", "mtg", "sld");  // priced by its card's fallback
  cv::pricing::rebuild_oracle_price_fallback(*db.lock());
  const struct {
    const char* id;
    int64_t quantity;
    const char* condition;
    bool foil;
  } rows[] = {{"bolt-m10", 2, "NM", false}, {"bolt-m10", 1, "HP", true}, {"bolt-sld", 3, "LP", true},
              {"bolt-sld", 1, "DMG", false}, {"sol-c21", 4, "MP", false}, {"opt-xln", 2, "NM", false},
              {"cs-mh2", 1, "NM", true},    {"cs-mh2", 2, "NM", false},  {"pika-1", 5, "NM", false}};
  for (const auto& r : rows) db.owned(r.id, r.quantity, r.condition, r.foil);
  db.wished("bolt-sld", 2, true);
  db.wished("bolt-sld", 1);
  db.wished("cs-mh2", 1);
  db.wished("sol-c21", 3, true);
  db.wished("pika-1", 1);
  const auto cents = [](double v) { return std::round(v * 100) / 100; };
  for (const char* currency : {"usd", "eur", "tix"}) {
    db.exec(std::string("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('currency', '") + currency + "')");
    const Value s = db.call("dashboard_summary").value();
    const Value owned = db.call("collection_summary").value();
    const Value wished = db.call("wishlist_summary").value();
    EXPECT_GT(s["collection_value_usd"].get<double>(), 0) << currency;
    EXPECT_DOUBLE_EQ(s["collection_value_usd"].get<double>(), cents(owned["estimated_value_usd"].get<double>()))
        << currency;
    EXPECT_EQ(s["cards_owned"], owned["total_cards"]) << currency;
    EXPECT_EQ(s["unique_cards_owned"], owned["unique_cards"]) << currency;
    EXPECT_DOUBLE_EQ(s["wishlist_value_usd"].get<double>(), wished["estimated_cost_usd"].get<double>()) << currency;
    EXPECT_EQ(s["wishlist_count"], wished["total_cards"]) << currency;
  }
}

// The dashboard answers again from memory between writes; each way the file
// can change must show in the next answer.
TEST(DashboardSummary, TheNextAnswerShowsEveryKindOfWrite) {
  CollectionDb db;
  db.seed();
  db.owned("sol-c21", 2);
  const auto value = [&] { return db.call("dashboard_summary").value()["collection_value_usd"].get<double>(); };
  EXPECT_EQ(value(), 6.0);
  EXPECT_EQ(value(), 6.0);

  db.owned("bolt-m10", 1);  // a write on the program's own connection
  EXPECT_EQ(value(), 8.0);

  // A price refresh or cloud pull writes through a connection of its own.
  cv::db::open_connection(db.data_dir() / "corvalunde.db").exec("UPDATE prices SET usd = 10 WHERE scryfall_id = 'sol-c21'");
  EXPECT_EQ(value(), 22.0);

  db.call("set_setting", R"({"key":"currency","value":"eur"})");
  EXPECT_EQ(value(), 6.5);

  // A restore copies another file's pages in through the same connection.
  CollectionDb other;
  other.seed();
  other.owned("pika-1", 1);
  other.call("set_active_game", R"({"game":"pokemon"})");
  cv::backup::restore_database_from_file(other.data_dir() / "corvalunde.db", *db.lock());
  EXPECT_EQ(value(), 4.0);
}

// Each printing's game and prices stay in memory across collection edits;
// every write that changes what they hold must show in the next answer, and
// every collection or wishlist write too, while the rest stays in memory.
TEST(DashboardSummary, CatalogueWritesShowThoughCollectionEditsKeepItsPrices) {
  CollectionDb db;
  db.seed();
  const int64_t sol = db.owned("sol-c21", 2);
  // A row whose printing the catalogue does not hold yet, as a file written
  // without foreign keys may have.
  db.exec("PRAGMA foreign_keys = OFF");
  db.owned("bolt-new", 1);
  db.exec("PRAGMA foreign_keys = ON");
  const auto other = [&](const std::string& sql) { cv::db::open_connection(db.data_dir() / "corvalunde.db").exec(sql); };
  const auto summary = [&] { return db.call("dashboard_summary").value(); };
  EXPECT_EQ(summary()["collection_value_usd"], 6.0);
  EXPECT_EQ(summary()["cards_owned"], 2);

  const struct {
    const char* write;
    std::function<void()> run;
    const char* field;
    Value expected;
  } steps[] = {
      {"collection edit through the command",
       [&] { db.call("update_collection_item", R"({"item":{"id":)" + std::to_string(sol) + R"(,"quantity":3}})"); },
       "collection_value_usd", 9.0},
      {"a row another connection adds, as a cloud pull does",
       [&] { other("INSERT INTO collection_items (scryfall_id, quantity, foil, added_at) VALUES ('bolt-m10', 1, 1, 'x')"); },
       "collection_value_usd", 14.0},
      {"a price refresh on another connection", [&] { other("UPDATE prices SET usd = 10 WHERE scryfall_id = 'sol-c21'"); },
       "collection_value_usd", 35.0},
      {"a catalogue import adds the printing a row points at",
       [&] { db.printing("bolt-new", "o-bolt", "Lightning Bolt", "mtg", "new"); }, "unique_cards_owned", 3},
      {"the cards' lowest prices rebuilt on another connection",
       [&] {
         auto conn = cv::db::open_connection(db.data_dir() / "corvalunde.db");
         cv::pricing::rebuild_oracle_price_fallback(conn);
       },
       "collection_value_usd", 36.0},  // bolt-new priced by the card's lowest, 1.00
      {"a printing that moves to another game", [&] { other("UPDATE card_printings SET game = 'pokemon' WHERE scryfall_id = 'bolt-m10'"); },
       "collection_value_usd", 31.0},
      {"the printing count after another import", [&] { db.printing("bolt-2xm", "o-bolt", "Lightning Bolt"); },
       "card_db_count", 6},
      {"a wish added through the command", [&] { db.call("add_wishlist_item", R"({"item":{"scryfall_id":"sol-c21","quantity":2}})"); },
       "wishlist_value_usd", 20.0},
      {"a row removed by another connection", [&] { other("DELETE FROM collection_items WHERE scryfall_id = 'bolt-new'"); },
       "collection_value_usd", 30.0},
      {"a price written by another process (the sqlite3 shell)",
       [&] {
         const std::string file = (db.data_dir() / "corvalunde.db").string();
         ASSERT_EQ(std::system(("sqlite3 '" + file + "' \"UPDATE prices SET usd = 20 WHERE scryfall_id = 'sol-c21'\"").c_str()), 0);
       },
       "collection_value_usd", 60.0},
  };
  for (const auto& step : steps) {
    step.run();
    EXPECT_EQ(summary()[step.field], step.expected) << step.write;
    EXPECT_EQ(summary()[step.field], step.expected) << step.write << ", asked again";
  }
}

TEST(DashboardTotals, NothingReadInsideATransactionOutlivesItsRollback) {
  CollectionDb db;
  db.seed();
  db.owned("sol-c21", 2);
  auto conn = db.lock();
  EXPECT_EQ(cv::analytics::dashboard_totals(*conn, "usd").owned_value, 6.0);
  conn->exec("BEGIN");
  conn->exec("UPDATE prices SET usd = 10 WHERE scryfall_id = 'sol-c21'");
  conn->exec("INSERT INTO collection_items (scryfall_id, quantity, added_at) VALUES ('bolt-m10', 1, 'x')");
  EXPECT_EQ(cv::analytics::dashboard_totals(*conn, "usd").owned_value, 22.0);
  conn->exec("ROLLBACK");
  EXPECT_EQ(cv::analytics::dashboard_totals(*conn, "usd").owned_value, 6.0);
}

// SQL reads a number at the start of a text price; a tool other than this
// program may store one.
TEST(DashboardTotals, APriceStoredAsTextCountsAsSqlReadsIt) {
  CollectionDb db;
  db.seed();
  db.owned("sol-c21", 2);
  db.owned("bolt-m10", 1);
  db.exec("UPDATE prices SET usd = '1.5 USD' WHERE scryfall_id = 'sol-c21'");
  auto conn = db.lock();
  EXPECT_EQ(cv::analytics::dashboard_totals(*conn, "usd").owned_value, 5.0);
}

// Inside a transaction the figures come from one SQL pass over the rows; the
// rows combined with the prices in memory must give the same doubles, bit for
// bit: one row at a time (each condition, foil, currency, on prices whose
// products round, such as 3 × 0.07 × 0.7), and a mixed collection and
// wishlist of both games summed in the table's order.
TEST(DashboardTotals, EqualToTheSqlPassToTheLastBit) {
  CollectionDb db;
  db.seed();
  db.printing("bolt-sld", "o-bolt", "Lightning Bolt", "mtg", "sld");  // priced by its card's fallback
  cv::pricing::rebuild_oracle_price_fallback(*db.lock());
  db.priced("odd", "Odd", {.usd = 0.07, .usd_foil = 0.13, .eur = 0.11, .eur_foil = 0.29, .tix = 0.03});
  const auto compare = [&](const std::string& what) {
    auto conn = db.lock();
    for (const char* currency : {"usd", "eur", "tix"}) {
      const auto rows = cv::analytics::dashboard_totals(*conn, currency);
      conn->exec("BEGIN");
      const auto sql = cv::analytics::dashboard_totals(*conn, currency);
      conn->exec("ROLLBACK");
      EXPECT_EQ(std::memcmp(&rows.owned_value, &sql.owned_value, sizeof(double)), 0) << what << " " << currency;
      EXPECT_EQ(std::memcmp(&rows.wanted_value, &sql.wanted_value, sizeof(double)), 0) << what << " " << currency;
      EXPECT_EQ(rows.copies_owned, sql.copies_owned) << what << " " << currency;
      EXPECT_EQ(rows.printings_owned, sql.printings_owned) << what << " " << currency;
      EXPECT_EQ(rows.copies_wanted, sql.copies_wanted) << what << " " << currency;
      EXPECT_EQ(rows.catalogue_printings, sql.catalogue_printings) << what << " " << currency;
    }
  };
  const char* const conditions[] = {"NM", "LP", "MP", "HP", "DMG", "", "XX"};
  for (const char* condition : conditions)
    for (bool foil : {false, true}) {
      db.exec("DELETE FROM collection_items");
      db.owned("odd", 3, condition, foil);
      compare(std::string("3 odd ") + condition + (foil ? " foil" : ""));
    }

  db.exec("DELETE FROM collection_items");
  const char* const ids[] = {"bolt-m10", "bolt-sld", "sol-c21", "opt-xln", "cs-mh2", "pika-1", "odd", "bolt-2x2"};
  for (int i = 0; i < 60; ++i) db.owned(ids[i % 8], 1 + i % 5, conditions[i % 7], i % 3 == 0);
  for (int i = 0; i < 12; ++i) db.wished(ids[i % 8], 1 + i % 3, i % 2 == 0);
  compare("mixed, Magic");
  db.call("set_active_game", R"({"game":"pokemon"})");
  compare("mixed, Pokémon");
}

}  // namespace
