/*
 * Tests the price fallback service against a freshly migrated database. It covers reading the
 * currency setting, turning a currency and table alias into column expressions, and filling
 * oracle_price_fallback with per-card minimum prices, either by full rebuild or by update. The
 * effective_prices view fills an unpriced printing from that table, and the "pp" direct columns
 * must agree with the view. Errors from the database surface as AppError of kind Database,
 * carrying SQLite's message.
 */
#include "services/pricing/price_fallback.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "db/connection.h"
#include "db/migrations/runner.h"
#include "support/temp_dir.h"

namespace cv::pricing {
namespace {

using Opt = std::optional<double>;

// Each test gets its own database file in a temporary directory.
class PriceFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = db::open_connection(dir_ / "corvalunde.db");
    db::run_migrations(conn_);
    // Clears the fallback table and the currency setting after migrating, so that every test
    // starts with neither.
    conn_.exec("DELETE FROM oracle_price_fallback; DELETE FROM app_settings WHERE key = 'currency';");
  }

  void add_printing(const std::string& oracle_id, const std::string& scryfall_id) {
    // OR IGNORE lets several printings share one cards row; the card's name is its id.
    conn_.prepare("INSERT OR IGNORE INTO cards (oracle_id, name) VALUES (?1, ?1)").bind_all(oracle_id).run();
    conn_.prepare("INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES (?1, ?2, ?2)")
        .bind_all(scryfall_id, oracle_id)
        .run();
  }
  // Empty optionals are bound as NULL; every row gets the same capture text.
  void add_prices(const std::string& scryfall_id, Opt usd, Opt usd_foil, Opt eur) {
    conn_.prepare("INSERT INTO prices (scryfall_id, usd, usd_foil, eur, captured_at) VALUES (?1, ?2, ?3, ?4, 'now')")
        .bind_all(scryfall_id, usd, usd_foil, eur)
        .run();
  }

  struct FallbackRow {
    Opt usd, usd_foil, eur;
  };
  // Yields nullopt when the card has no fallback row at all.
  std::optional<FallbackRow> fallback(const std::string& oracle_id) {
    db::Statement st = conn_.prepare("SELECT usd, usd_foil, eur FROM oracle_price_fallback WHERE oracle_id = ?1");
    st.bind(1, oracle_id);
    if (!st.step()) return std::nullopt;
    return FallbackRow{st.get_opt_double(0), st.get_opt_double(1), st.get_opt_double(2)};
  }

  test::TempDir dir_;
  db::Connection conn_;
};

// Only exact lowercase usd, eur and tix are accepted. Other case, padding, other codes, an empty
// string, a blob, a NULL value or no row all give usd.
TEST_F(PriceFallbackTest, CurrencySettingAcceptsOnlyTheThreeExactCodes) {
  struct Case {
    const char* stored_sql;  // nullptr: no row
    const char* want;
  };
  const Case cases[] = {
      {nullptr, "usd"}, {"NULL", "usd"},   {"'usd'", "usd"},  {"'eur'", "eur"},   {"'tix'", "tix"},
      {"'USD'", "usd"}, {"'Eur'", "usd"},  {"' eur'", "usd"}, {"'eur '", "usd"},  {"'gbp'", "usd"},
      {"''", "usd"},    {"x'657572'", "usd"},  // the bytes of "eur", stored as a blob
  };
  for (const auto& c : cases) {
    conn_.exec("DELETE FROM app_settings WHERE key = 'currency'");
    if (c.stored_sql) conn_.exec(std::string("INSERT INTO app_settings (key, value) VALUES ('currency', ") +
                                 c.stored_sql + ")");
    EXPECT_EQ(read_currency(conn_), c.want) << (c.stored_sql ? c.stored_sql : "(no row)");
  }
  conn_.exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('currency', 'eur')");
  // With the settings table gone, reading still gives usd rather than throwing.
  conn_.exec("ALTER TABLE app_settings RENAME TO app_settings_gone");
  EXPECT_EQ(read_currency(conn_), "usd");
}

// Tix has no foil column, so both names point at tix. Under alias "ph", eur's foil is the plain
// eur column. An unknown currency, including text meant to be spliced into SQL, maps to the usd
// columns.
TEST(PriceColumns, PairsPerCurrencyAndAlias) {
  struct Case {
    const char* currency;
    const char* alias;
    const char* plain;
    const char* foil;
  };
  const Case cases[] = {
      {"usd", "pr", "pr.usd", "pr.usd_foil"}, {"eur", "pr", "pr.eur", "pr.eur_foil"},
      {"tix", "pr", "pr.tix", "pr.tix"},      {"usd", "ph", "ph.usd", "ph.usd_foil"},
      {"eur", "ph", "ph.eur", "ph.eur"},      {"tix", "ph", "ph.tix", "ph.tix"},
      {"gbp", "pr", "pr.usd", "pr.usd_foil"}, {"usd); DROP TABLE prices; --", "ph", "ph.usd", "ph.usd_foil"},
  };
  for (const auto& c : cases) {
    const auto cols = price_columns(c.currency, c.alias);
    EXPECT_EQ(cols.plain, c.plain) << c.currency << " " << c.alias;
    EXPECT_EQ(cols.foil, c.foil) << c.currency << " " << c.alias;
  }
  // An alias outside the known ones is refused rather than pasted into a query.
  EXPECT_THROW(price_columns("usd", "p"), std::invalid_argument);
  EXPECT_EQ(history_price_column("usd"), "usd");
  EXPECT_EQ(history_price_column("eur"), "eur");
  EXPECT_EQ(history_price_column("tix"), "tix");
  // The history column choice is case-sensitive: "EUR" is not eur.
  EXPECT_EQ(history_price_column("EUR"), "usd");
}

// Each column takes its own minimum, so one fallback row can mix printings. For bolt, usd is
// min(2.00, 1.50) = 1.50 from b, usd_foil is 9.00 from b alone, and eur is 1.20 from c.
TEST_F(PriceFallbackTest, RebuildTakesEachColumnsMinimumOverCountedPrintings) {
  add_printing("bolt", "bolt-a");
  add_printing("bolt", "bolt-b");
  add_printing("bolt", "bolt-c");
  add_printing("bolt", "bolt-unpriced");
  add_prices("bolt-a", 2.00, std::nullopt, std::nullopt);
  add_prices("bolt-b", 1.50, 9.00, std::nullopt);
  add_prices("bolt-c", std::nullopt, std::nullopt, 1.20);
  add_printing("foil-only", "foil-only-a");
  add_printing("foil-only", "foil-only-b");
  add_prices("foil-only-a", std::nullopt, 5.00, std::nullopt);
  add_printing("yugioh:123", "yugioh-print");
  add_prices("yugioh-print", 0.10, std::nullopt, std::nullopt);
  // A leftover row with no printing behind it; the rebuild must drop it.
  conn_.exec("INSERT INTO oracle_price_fallback (oracle_id, usd) VALUES ('stale', 99)");

  // Two cards count: bolt and the yugioh card. foil-only has only a foil price, so it gets no row.
  EXPECT_EQ(rebuild_oracle_price_fallback(conn_), 2);
  EXPECT_EQ(count_oracle_price_fallback(conn_), 2);
  const auto bolt = fallback("bolt");
  ASSERT_TRUE(bolt);
  EXPECT_EQ(bolt->usd, 1.50);
  EXPECT_EQ(bolt->usd_foil, 9.00);
  EXPECT_EQ(bolt->eur, 1.20);
  EXPECT_EQ(fallback("foil-only"), std::nullopt);  // a foil price alone does not count
  EXPECT_EQ(fallback("stale"), std::nullopt);
  ASSERT_TRUE(fallback("yugioh:123"));

  conn_.exec("DELETE FROM prices");
  // With no prices left, the rebuild writes nothing and reports 0.
  EXPECT_EQ(rebuild_oracle_price_fallback(conn_), 0);
}

// The view reads the rebuilt table: what an unpriced printing shows depends on it.
TEST_F(PriceFallbackTest, UnpricedPrintingsShowTheRebuiltFallback) {
  add_printing("bolt", "own-usd");
  add_printing("bolt", "cheap-foil");
  add_printing("bolt", "unpriced");
  add_prices("own-usd", 3.00, std::nullopt, std::nullopt);
  add_prices("cheap-foil", 4.00, 6.00, 2.50);
  add_printing("foil-only", "foil-only-a");
  add_printing("foil-only", "foil-only-b");
  add_prices("foil-only-a", std::nullopt, 5.00, std::nullopt);
  // Fallback for bolt: usd min(3.00, 4.00) = 3.00, usd_foil 6.00, eur 2.50; foil-only gets no row.
  rebuild_oracle_price_fallback(conn_);

  struct Row {
    Opt usd, usd_foil, usd_etched, eur, eur_foil, tix;
    std::optional<std::string> captured_at;
    int64_t is_estimate;
  };
  auto row = [&](const std::string& id) {
    db::Statement st = conn_.prepare(
        "SELECT usd, usd_foil, usd_etched, eur, eur_foil, tix, captured_at, is_estimate "
        "FROM effective_prices WHERE scryfall_id = ?1");
    st.bind(1, id);
    EXPECT_TRUE(st.step()) << id;
    return Row{st.get_opt_double(0), st.get_opt_double(1), st.get_opt_double(2), st.get_opt_double(3),
               st.get_opt_double(4), st.get_opt_double(5), st.get_opt_text(6), st.get_int(7)};
  };

  // A printing with no price row takes the card's fallback in usd, usd_foil and eur. Columns the
  // fallback lacks stay null, there is no capture time, and it is flagged as an estimate.
  const Row unpriced = row("unpriced");
  EXPECT_EQ(unpriced.usd, 3.00);
  EXPECT_EQ(unpriced.usd_foil, 6.00);
  EXPECT_EQ(unpriced.eur, 2.50);
  EXPECT_EQ(unpriced.usd_etched, std::nullopt);
  EXPECT_EQ(unpriced.eur_foil, std::nullopt);
  EXPECT_EQ(unpriced.tix, std::nullopt);
  EXPECT_EQ(unpriced.captured_at, std::nullopt);
  EXPECT_EQ(unpriced.is_estimate, 1);

  // A printing with its own price keeps its usd, has its missing foil filled from the fallback,
  // and is not flagged as an estimate.
  const Row own = row("own-usd");
  EXPECT_EQ(own.usd, 3.00);
  EXPECT_EQ(own.usd_foil, 6.00);  // its own foil price is missing
  EXPECT_EQ(own.is_estimate, 0);

  // The card behind foil-only-b has no fallback row, so nothing is filled in and no estimate is
  // flagged.
  const Row foil_only = row("foil-only-b");
  EXPECT_EQ(foil_only.usd, std::nullopt);
  EXPECT_EQ(foil_only.usd_foil, std::nullopt);
  EXPECT_EQ(foil_only.is_estimate, 0);
}

// The first rebuild leaves one row. The trigger then makes every insert into the table fail.
TEST_F(PriceFallbackTest, AFailedRefillOutsideATransactionLeavesTheTableEmpty) {
  add_printing("bolt", "bolt-a");
  add_prices("bolt-a", 1.00, std::nullopt, std::nullopt);
  ASSERT_EQ(rebuild_oracle_price_fallback(conn_), 1);
  conn_.exec(
      "CREATE TRIGGER refuse_refill BEFORE INSERT ON oracle_price_fallback "
      "BEGIN SELECT RAISE(ABORT, 'refill refused'); END;");
  try {
    rebuild_oracle_price_fallback(conn_);
    FAIL() << "expected an error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Database);
    // The trigger's message reaches the error text after SQLite's prefix is replaced.
    EXPECT_EQ(e.display(), "database error: refill refused");
  }
  // The old row was deleted before the failing insert, and called outside a transaction nothing
  // restores it.
  EXPECT_EQ(count_oracle_price_fallback(conn_), 0);
}

// The update leaves what the rebuild would, row for row, and touches only
// the cards whose estimate differs: a new one, a changed one, one whose
// prices are gone.
TEST_F(PriceFallbackTest, UpdateLeavesTheRebuildsRowsWritingOnlyThoseThatDiffer) {
  add_printing("bolt", "bolt-a");
  add_printing("bolt", "bolt-b");
  add_prices("bolt-a", 2.00, 4.00, std::nullopt);
  add_prices("bolt-b", 1.50, std::nullopt, 1.20);
  add_printing("kept", "kept-a");
  add_prices("kept-a", 3.00, std::nullopt, std::nullopt);
  add_printing("gone", "gone-a");
  add_prices("gone-a", 7.00, std::nullopt, std::nullopt);
  // The first update fills the empty table from scratch.
  update_oracle_price_fallback(conn_);
  // Dumps the table in oracle_id order, one card per line, with -1 standing for null.
  const auto table = [&] {
    std::string out;
    db::Statement st = conn_.prepare("SELECT oracle_id, usd, usd_foil, eur FROM oracle_price_fallback ORDER BY 1");
    while (st.step())
      out += st.get_text(0) + " " + std::to_string(st.get_opt_double(1).value_or(-1)) + " " +
             std::to_string(st.get_opt_double(2).value_or(-1)) + " " +
             std::to_string(st.get_opt_double(3).value_or(-1)) + "\n";
    return out;
  };
  rebuild_oracle_price_fallback(conn_);
  const std::string rebuilt = table();
  // With bolt's row removed, the update must put it back exactly as the rebuild wrote it.
  conn_.exec("DELETE FROM oracle_price_fallback WHERE oracle_id = 'bolt'");
  update_oracle_price_fallback(conn_);
  EXPECT_EQ(table(), rebuilt);

  // bolt's usd minimum drops from 1.50 to 0.50. gone keeps no dollar or euro price, so its row
  // must go.
  conn_.exec(
      "UPDATE prices SET usd = 0.50 WHERE scryfall_id = 'bolt-b';"
      "UPDATE prices SET usd = NULL, eur = NULL WHERE scryfall_id = 'gone-a';");
  add_printing("new", "new-a");
  add_prices("new-a", std::nullopt, std::nullopt, 0.10);
  int writes = 0;
  // Counts every row the connection inserts, updates or deletes while the update runs.
  sqlite3_update_hook(
      conn_.handle(), [](void* n, int, const char*, const char*, sqlite3_int64) { ++*static_cast<int*>(n); },
      &writes);
  update_oracle_price_fallback(conn_);
  sqlite3_update_hook(conn_.handle(), nullptr, nullptr);
  EXPECT_EQ(writes, 3);  // bolt changed, gone removed, new added; kept left alone
  const std::string updated = table();
  // The incremental result must still equal a full rebuild.
  rebuild_oracle_price_fallback(conn_);
  EXPECT_EQ(updated, table());
  EXPECT_EQ(fallback("bolt")->usd, 0.50);
  EXPECT_FALSE(fallback("gone"));
}

TEST_F(PriceFallbackTest, PriceHistoryCount) {
  EXPECT_EQ(count_price_history(conn_), 0);
  add_printing("bolt", "bolt-a");
  conn_.exec(
      "INSERT INTO price_history (scryfall_id, usd, captured_at) VALUES "
      "('bolt-a', 1.0, '2025-01-01T00:00:00Z'), ('bolt-a', 1.1, '2025-01-02T00:00:00Z')");
  EXPECT_EQ(count_price_history(conn_), 2);

  // With the table dropped, counting throws a Database error carrying SQLite's message instead of
  // returning 0.
  conn_.exec("DROP TABLE price_history");
  try {
    count_price_history(conn_);
    FAIL() << "expected an error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Database);
    EXPECT_EQ(e.display(), "database error: no such table: price_history");
  }
}


// The "pp" columns read prices and the fallback directly; they must give what
// the view gives, printing by printing, in every currency.
TEST_F(PriceFallbackTest, DirectColumnsGiveTheViewsPrices) {
  add_printing("bolt", "own-usd");
  add_printing("bolt", "own-eur-only");
  add_printing("bolt", "unpriced");
  add_printing("bolt", "foil-only");
  add_printing("lone", "lone-unpriced");
  add_prices("own-usd", 2.0, 5.0, 1.5);
  add_prices("own-eur-only", std::nullopt, std::nullopt, 1.2);
  add_prices("foil-only", std::nullopt, 9.0, std::nullopt);
  conn_.exec("UPDATE prices SET eur_foil = 4.0, tix = 0.3 WHERE scryfall_id = 'own-usd'");
  rebuild_oracle_price_fallback(conn_);
  // For each currency, the view's columns under alias pr are compared with the direct pp columns
  // over the kPricesWithFallback joins. IS counts two nulls as equal, so 1 means same value or
  // both missing.
  for (const char* currency : {"usd", "eur", "tix"}) {
    const auto view = price_columns(currency, "pr");
    const auto direct = price_columns(currency, "pp");
    db::Statement st = conn_.prepare(
        "SELECT p.scryfall_id, " + std::string(view.plain) + " IS " + std::string(direct.plain) + ", " +
        std::string(view.foil) + " IS " + std::string(direct.foil) + ", " + std::string(direct.plain) + ", " +
        std::string(direct.foil) + " FROM card_printings p JOIN effective_prices pr ON pr.scryfall_id = p.scryfall_id" +
        std::string(kPricesWithFallback));
    int rows = 0;
    while (st.step()) {
      ++rows;
      EXPECT_EQ(st.get_int(1), 1) << currency << " plain of " << st.get_text(0);
      EXPECT_EQ(st.get_int(2), 1) << currency << " foil of " << st.get_text(0);
    }
    // The joins must keep each of the five printings exactly once, lone-unpriced included even
    // though its card has no fallback.
    EXPECT_EQ(rows, 5);
  }
}

}  // namespace
}  // namespace cv::pricing
