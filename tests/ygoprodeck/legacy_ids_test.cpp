/*
 * Checks how Yu-Gi-Oh! references move off a leftover passcode-only printing onto another printing
 * of the same card. It covers which printing is picked and whether every referencing table and
 * column moves. It also checks that leftover printings, their current prices and Yu-Gi-Oh! sets
 * left without printings are removed, and that a second run writes nothing. The direct tests call
 * repoint_legacy_ygo_ids through repoint() on a hand-built catalogue, while the last two run a
 * whole sync against FakeYgoprodeck serving the sample file. Each case builds a fresh SyncHarness,
 * so no rows carry over between cases.
 */
#include <gtest/gtest.h>

#include "services/ygoprodeck/legacy_ids.h"
#include "ygoprodeck/ygo_support.h"

namespace {

using namespace cv::test;
using cv::json::Value;
using Rows = std::vector<std::vector<std::string>>;

// Card 500 has a leftover passcode printing and two set printings; card 600
// likewise with one; card 800 never had a set, so its passcode printing is
// its only one. Nothing references anything yet.
constexpr const char* kCatalogue = R"sql(
INSERT INTO cards (oracle_id, name, game) VALUES
  ('yugioh:500', 'Legacy Card', 'yugioh'), ('yugioh:600', 'Other Legacy', 'yugioh'),
  ('yugioh:800', 'Setless', 'yugioh'), ('mtg-1', 'Magic Card', 'mtg');
INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, game) VALUES
  ('500', 'yugioh:500', 'Legacy Card', NULL, 'yugioh'),
  ('500-AAA-EN001-common', 'yugioh:500', 'Legacy Card', 'AAA', 'yugioh'),
  ('500-BBB-EN001-rare', 'yugioh:500', 'Legacy Card', 'BBB', 'yugioh'),
  ('600', 'yugioh:600', 'Other Legacy', NULL, 'yugioh'),
  ('600-CCC-EN001-common', 'yugioh:600', 'Other Legacy', 'CCC', 'yugioh'),
  ('800', 'yugioh:800', 'Setless', NULL, 'yugioh'),
  ('mtg-print', 'mtg-1', 'Magic Card', 'lea', 'mtg');
INSERT INTO sets (code, name, game) VALUES
  ('AAA', 'A', 'yugioh'), ('BBB', 'B', 'yugioh'), ('CCC', 'C', 'yugioh'), ('GONE', 'Gone', 'yugioh'),
  ('lea', 'Alpha', 'mtg'), ('unused', 'Unused Magic', 'mtg');
)sql";

// Holds the connection lock for the whole move and reaches tx.commit() only when
// repoint_legacy_ygo_ids returns; an exception from it skips the commit and propagates to the
// test.
void repoint(SyncHarness& h) {
  auto db = h.state().db.lock();
  cv::db::Transaction tx(*db);
  cv::ygoprodeck::repoint_legacy_ygo_ids(*db);
  tx.commit();
}

// Rows written to the database's own tables (not its temporary ones) while `body` runs.
template <class F>
std::vector<std::string> main_writes(SyncHarness& h, F&& body) {
  // Collects one "table:rowid" entry for each row SQLite inserts, updates or deletes. Writes to
  // the temp schema, such as the ygo_repoint work table, fail the "main" check, so a run that
  // changes nothing real yields an empty list.
  std::vector<std::string> writes;
  {
    // The inner block releases the lock before body runs, because repoint() locks the same
    // connection again.
    auto db = h.state().db.lock();
    sqlite3_update_hook(
        db->handle(),
        [](void* out, int, const char* schema, const char* table, sqlite3_int64 rowid) {
          if (std::string_view(schema) == "main")
            static_cast<std::vector<std::string>*>(out)->push_back(std::string(table) + ":" + std::to_string(rowid));
        },
        &writes);
  }
  body();
  // Clears the hook before returning, so later writes on this connection are not pushed into the
  // local vector after it is gone.
  sqlite3_update_hook(h.state().db.lock()->handle(), nullptr, nullptr);
  return writes;
}

TEST(ygo_rekey, TheReplacementIsTheCheapestOtherPrinting) {
  struct Case {
    const char* what;
    const char* prices;
    const char* expected;
  };
  // Each case gives the price rows and the expected pick among card 500's two set printings. A
  // priced printing beats an unpriced one at any amount (5.00 wins over a NULL usd), and the
  // lowest usd wins (0.35 over 1.20). With no usable price, or a tie, the smaller id wins: AAA
  // before BBB. The leftover's own 0.01 is ignored.
  const Case cases[] = {
      {"priced 1.20 and 0.35", "('500-AAA-EN001-common', 1.20), ('500-BBB-EN001-rare', 0.35)", "500-BBB-EN001-rare"},
      {"no prices at all", "", "500-AAA-EN001-common"},
      {"one priced, one without a price row", "('500-BBB-EN001-rare', 2.00)", "500-BBB-EN001-rare"},
      {"one priced, one with usd NULL", "('500-AAA-EN001-common', NULL), ('500-BBB-EN001-rare', 5.00)",
       "500-BBB-EN001-rare"},
      {"equal prices", "('500-AAA-EN001-common', 0.35), ('500-BBB-EN001-rare', 0.35)", "500-AAA-EN001-common"},
      {"the leftover's own price does not count", "('500', 0.01), ('500-AAA-EN001-common', 3), ('500-BBB-EN001-rare', 2)",
       "500-BBB-EN001-rare"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncHarness h;
    {
      auto db = h.state().db.lock();
      db->exec(kCatalogue);
      // An empty prices string skips the insert, since "VALUES " with nothing after it is not
      // valid SQL.
      if (*c.prices) db->exec(std::string("INSERT INTO prices (scryfall_id, usd) VALUES ") + c.prices);
      // One collection row on the leftover id is the only reference, so the single value read
      // below is the chosen printing.
      db->exec("INSERT INTO collection_items (scryfall_id, quantity, added_at) VALUES ('500', 3, '2024-01-01')");
    }
    repoint(h);
    EXPECT_EQ(h.text("SELECT scryfall_id FROM collection_items"), c.expected);
  }
}

TEST(ygo_rekey, EveryReferenceMovesAndTheLeftoversGo) {
  SyncHarness h;
  {
    auto db = h.state().db.lock();
    db->exec(kCatalogue);
    // Card 500's leftover has a current price and two history rows. Card 800, whose passcode
    // printing is its only one, is referenced too and must stay as it is. Card 600 has no prices,
    // so its single set printing is the pick.
    db->exec(R"sql(
INSERT INTO prices (scryfall_id, usd, captured_at) VALUES
  ('500', 9.0, 'old'), ('500-AAA-EN001-common', 1.20, 'new'), ('500-BBB-EN001-rare', 0.35, 'new'), ('800', 4.0, 'new');
INSERT INTO price_history (scryfall_id, usd, captured_at, source) VALUES
  ('500', 8.0, '2023', 'ygoprodeck'), ('500', 9.0, '2024', 'ygoprodeck'), ('800', 4.0, '2024', 'ygoprodeck');
INSERT INTO collection_items (scryfall_id, quantity, added_at) VALUES ('500', 1, 'x'), ('800', 2, 'x'), ('600', 3, 'x');
INSERT INTO decks (id, name, game, created_at, updated_at) VALUES (1, 'Deck', 'yugioh', 'x', 'x');
INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity) VALUES (1, '500', 'mainboard', 3), (1, '800', 'extra', 1);
INSERT INTO wishlist_items (scryfall_id, quantity, added_at) VALUES ('500', 1, 'x');
INSERT INTO marketplace_listings (scryfall_id, price, created_at) VALUES ('500', 2.5, 'x');
)sql");
  }
  repoint(h);

  const std::string cheapest = "500-BBB-EN001-rare";
  // Each of the four tables held exactly one reference to 500, so each must now hold exactly one
  // to the 0.35 printing and none to the leftover.
  for (const char* table : {"collection_items", "deck_cards", "wishlist_items", "marketplace_listings"}) {
    EXPECT_EQ(h.count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE scryfall_id = '" + cheapest + "'"), 1)
        << table;
    EXPECT_EQ(h.count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE scryfall_id = '500'"), 0) << table;
  }
  // The quantity-3 row was the only reference to card 600.
  EXPECT_EQ(h.text("SELECT scryfall_id FROM collection_items WHERE quantity = 3"), "600-CCC-EN001-common");
  // Moved rows are stamped, so cloud sync sends them.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM collection_items WHERE updated_at IS NULL"), 0);
  // The leftover's current price is dropped, its history moves along.
  EXPECT_EQ(rows(*h.state().db.lock(), "SELECT scryfall_id, usd, captured_at FROM prices ORDER BY scryfall_id"),
            (Rows{{"500-AAA-EN001-common", "r:1.2", "new"}, {"500-BBB-EN001-rare", "r:0.35", "new"},
                  {"800", "r:4", "new"}}));
  // History keeps its order by id: both of 500's rows now name the chosen printing, and 800's row
  // is untouched.
  EXPECT_EQ(rows(*h.state().db.lock(), "SELECT scryfall_id, usd FROM price_history ORDER BY id"),
            (Rows{{cheapest, "r:8"}, {cheapest, "r:9"}, {"800", "r:4"}}));
  // The setless card keeps its only printing and every reference to it.
  EXPECT_EQ(rows(*h.state().db.lock(), "SELECT scryfall_id FROM card_printings ORDER BY scryfall_id"),
            (Rows{{"500-AAA-EN001-common"}, {"500-BBB-EN001-rare"}, {"600-CCC-EN001-common"}, {"800"}, {"mtg-print"}}));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM collection_items WHERE scryfall_id = '800'"), 1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM deck_cards WHERE scryfall_id = '800'"), 1);
  // Yu-Gi-Oh! sets without printings go; Magic sets stay, used or not.
  EXPECT_EQ(rows(*h.state().db.lock(), "SELECT code FROM sets ORDER BY code"),
            (Rows{{"AAA"}, {"BBB"}, {"CCC"}, {"lea"}, {"unused"}}));
  // The work table the move builds in the temp schema is gone once it returns.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'ygo_repoint'"), 0);

  // Again: nothing left to move, and not one row of the database is written.
  const std::string before = ygo_dump(h);
  // The second run finds no leftover, so the hook on the main schema must record nothing and the
  // dump must match exactly.
  EXPECT_EQ(main_writes(h, [&] { repoint(h); }), std::vector<std::string>{});
  EXPECT_EQ(ygo_dump(h), before);
}

// Table and column names come from the schema and are quoted as identifiers:
// a space, a keyword, or a column called like the map's own columns, are
// each read as the names they are. Unquoted, the first two failed the whole
// import, and a column called "new" or "old" was emptied or mixed up.
TEST(ygo_rekey, OddlyNamedReferencesMoveToo) {
  struct Case {
    const char* table;
    const char* column;
  };
  // The last case puts a double quote inside the table name, which quote_identifier has to escape
  // for the name to round-trip.
  const Case cases[] = {{"trade list", "card id"}, {"order", "select"}, {"binder", "new"}, {"slots", "old"},
                         {"Binder \"B\"", "old"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    SyncHarness h;
    const std::string table = cv::db::quote_identifier(c.table);
    const std::string column = cv::db::quote_identifier(c.column);
    {
      auto db = h.state().db.lock();
      db->exec(kCatalogue);
      db->exec("INSERT INTO prices (scryfall_id, usd) VALUES ('500-AAA-EN001-common', 1.20), ('500-BBB-EN001-rare', 0.35)");
      db->exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, " + column +
               " TEXT REFERENCES card_printings(scryfall_id))");
      // Row 4's NULL must stay NULL and row 3 keeps the setless card's id; rows 1 and 2 move to
      // their cards' picks.
      db->exec("INSERT INTO " + table + " (id, " + column + ") VALUES (1, '500'), (2, '600'), (3, '800'), (4, NULL)");
    }
    // An AppError counts as a failure of this case only; continue goes on with the next name
    // instead of leaving the loop.
    try {
      repoint(h);
    } catch (const cv::AppError& e) {
      ADD_FAILURE() << e.display();
      continue;
    }
    EXPECT_EQ(rows(*h.state().db.lock(), "SELECT id, " + column + " FROM " + table + " ORDER BY id"),
              (Rows{{"i:1", "500-BBB-EN001-rare"}, {"i:2", "600-CCC-EN001-common"}, {"i:3", "800"}, {"i:4", "∅"}}));
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings WHERE scryfall_id IN ('500', '600')"), 0);
  }
}

TEST(ygo_rekey, TheTableAndKeyListsKeepOnlyTexts) {
  SyncHarness h;
  auto db = h.state().db.lock();
  db->exec("CREATE TABLE refs (a TEXT REFERENCES card_printings(scryfall_id), b TEXT REFERENCES decks(id), "
           "c TEXT REFERENCES card_printings(scryfall_id))");
  auto keys = db->prepare("PRAGMA foreign_key_list(\"refs\")");
  EXPECT_EQ(cv::ygoprodeck::collect_repoint_ids(keys), (std::vector<std::string>{"c", "a"}));
  // 7 and NULL are not text, so only x and y are kept.
  auto names = db->prepare("SELECT 'x' UNION ALL SELECT 7 UNION ALL SELECT NULL UNION ALL SELECT 'y'");
  EXPECT_EQ(cv::ygoprodeck::collect_table_names(names), (std::vector<std::string>{"x", "y"}));
}

// From a catalogue of the earlier id scheme to the new one, in one sync.
TEST(ygo_rekey, ASyncMovesTheUsersCardsOffTheOldIds) {
  SyncHarness h;
  FakeYgoprodeck ygo;
  ygo.serve_file(ygo_sample());
  // Card 86120751 starts with only its passcode printing plus a price, history, a collection row
  // and a deck row. The expectations below show card 1 keeps its passcode printing and reference.
  h.state().db.lock()->exec(R"sql(
INSERT INTO cards (oracle_id, name, game) VALUES ('yugioh:86120751', 'Aleister the Invoker', 'yugioh'),
  ('yugioh:1', 'Gone From The List', 'yugioh');
INSERT INTO card_printings (scryfall_id, oracle_id, name, game) VALUES
  ('86120751', 'yugioh:86120751', 'Aleister the Invoker', 'yugioh'), ('1', 'yugioh:1', 'Gone From The List', 'yugioh');
INSERT INTO prices (scryfall_id, usd) VALUES ('86120751', 1.0);
INSERT INTO price_history (scryfall_id, usd, captured_at, source) VALUES ('86120751', 1.0, '2023', 'ygoprodeck');
INSERT INTO collection_items (scryfall_id, quantity, added_at) VALUES ('86120751', 2, 'x'), ('1', 1, 'x');
INSERT INTO decks (id, name, game, created_at, updated_at) VALUES (1, 'Deck', 'yugioh', 'x', 'x');
INSERT INTO deck_cards (deck_id, scryfall_id, quantity) VALUES (1, '86120751', 3);
INSERT INTO sets (code, name, game) VALUES ('OLDSET', 'Old', 'yugioh');
)sql");
  const auto answer = sync_yugioh(h);
  ASSERT_TRUE(answer.ok) << answer.json;
  // Every printing of the card costs 1.26: the smallest id wins.
  const std::string to = "86120751-FUEN-EN026-super-rare";
  EXPECT_EQ(rows(*h.state().db.lock(), "SELECT scryfall_id, quantity FROM collection_items ORDER BY id"),
            (Rows{{to, "i:2"}, {"1", "i:1"}}));
  EXPECT_EQ(h.text("SELECT scryfall_id FROM deck_cards"), to);
  // Two history rows are expected: the 2023 one carried over from the leftover, and a 1.26 row the
  // sync wrote for the new id.
  EXPECT_EQ(rows(*h.state().db.lock(), "SELECT usd, captured_at = '2023' FROM price_history WHERE scryfall_id = '" +
                                          to + "' ORDER BY id"),
            (Rows{{"r:1", "i:1"}, {"r:1.26", "i:0"}}));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings WHERE scryfall_id = '86120751'"), 0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM prices WHERE scryfall_id = '86120751'"), 0);
  // Card 1's default printing still points at its only printing.
  EXPECT_EQ(h.text("SELECT scryfall_id FROM default_printing WHERE oracle_id = 'yugioh:1'"), "1");
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sets WHERE code = 'OLDSET'"), 0);
}

// A move that breaks a constraint fails the import as a whole: no reference
// has moved and the catalogue is as before.
TEST(ygo_rekey, AMoveThatBreaksAConstraintUndoesTheWholeImport) {
  SyncHarness h;
  FakeYgoprodeck ygo;
  ygo.serve_file(ygo_sample());
  ASSERT_TRUE(sync_yugioh(h).ok);
  // binder_slots.scryfall_id is UNIQUE and slot 2 already holds the target id, so moving slot 1
  // onto it breaks the constraint.
  h.state().db.lock()->exec(R"sql(
INSERT INTO card_printings (scryfall_id, oracle_id, name, game) VALUES
  ('86120751', 'yugioh:86120751', 'Aleister the Invoker', 'yugioh');
INSERT INTO collection_items (scryfall_id, quantity, added_at) VALUES ('86120751', 2, 'x');
CREATE TABLE binder_slots (slot INTEGER PRIMARY KEY, scryfall_id TEXT UNIQUE REFERENCES card_printings(scryfall_id));
INSERT INTO binder_slots VALUES (1, '86120751'), (2, '86120751-FUEN-EN026-super-rare');
)sql");
  // Taken after the first sync and the extra rows; the failed sync must leave this dump exactly as
  // it is.
  const std::string before = ygo_dump(h);
  const auto answer = sync_yugioh(h);
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(error_text(answer), "database error: UNIQUE constraint failed: binder_slots.scryfall_id");
  EXPECT_EQ(ygo_dump(h), before);
  EXPECT_EQ(h.text("SELECT scryfall_id FROM binder_slots WHERE slot = 1"), "86120751");
}

}  // namespace
