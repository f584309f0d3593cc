// Format 14 to 22: change capture for the cloud sync, the picture-hash cache,
// the name index, the match record and the board-name merge.

#include <string>
#include <string_view>

#include "db/migrations/probes.h"
#include "db/migrations/steps.h"

namespace cv::db {

namespace {

// Each evaluation yields 16 random bytes as 32 lowercase hex characters, so every row an UPDATE
// touches gets its own value.
constexpr std::string_view kNewIdentity = "lower(hex(randomblob(16)))";
// UTC time with milliseconds in a fixed-width text form, so later stamps sort after earlier ones
// when compared as plain text.
constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";

// The synced tables, parents before children.
constexpr std::string_view kSyncedTables[] = {
    "collection_items", "decks", "deck_cards", "deck_categories", "wishlist_items", "sealed_items", "matches",
};

// Children that also carry their deck's `uid`, so that they find the right
// deck on another device.
constexpr std::string_view kDeckChildren[] = {"deck_cards", "deck_categories", "matches"};

// Joins the parts with no separator. Callers supply their own spaces, semicolons and newlines, and
// every table name spliced in this way comes from this file's fixed lists or literals.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// Runs a one-row query and reports whether its first column is non-zero; it is also false when the
// query returns no row. A parameter is bound only when it is given, so a query that uses both ?1
// and ?2 needs both arguments.
bool probe_exists(Connection& conn, std::string_view sql, std::string_view a = {}, std::string_view b = {}) {
  Statement st = conn.prepare(sql);
  if (!a.empty()) st.bind(1, a);
  if (!b.empty()) st.bind(2, b);
  return st.step() && st.get_int(0) != 0;
}

// True as soon as the query yields any row, whatever its values; a SELECT EXISTS(...) query always
// yields a row, so it must go through probe_exists instead.
bool has_row(Connection& conn, std::string_view sql) {
  Statement st = conn.prepare(sql);
  return st.step();
}

bool table_exists(Connection& conn, std::string_view table) {
  return probe_exists(conn, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", table);
}

// Unique identity and change-stamp indexes of a synced table.
std::string capture_indexes(std::string_view t) {
  // The unique index lets no two rows share a uid, while rows whose uid is still NULL do not
  // collide; IF NOT EXISTS leaves a re-run harmless.
  return cat({"CREATE UNIQUE INDEX IF NOT EXISTS idx_", t, "_uid ON ", t, "(uid);\n",
              "CREATE INDEX IF NOT EXISTS idx_", t, "_updated ON ", t, "(updated_at);\n"});
}

// New rows get an identity and a stamp whoever inserts them; any edit stamps
// the row unless the writer set `updated_at` itself (so the sync can apply a
// remote row with that device's stamp, which settles conflicts and keeps the
// row from bouncing between devices); a deletion leaves a tombstone so that
// another device does not bring the row back. The touch trigger's own UPDATE
// does not fire it again because recursive triggers stay off.
std::string capture_triggers(std::string_view t) {
  // Each trigger is dropped before it is created, so a re-run replaces the body with this text
  // instead of failing on the existing name. The insert trigger fills only the missing column
  // through COALESCE, so a writer that supplies both is left alone. The touch trigger compares
  // with IS, so NULL to NULL also counts as unchanged. INSERT OR REPLACE refreshes deleted_at when
  // the same uid is deleted again. sync_tombstones must exist before any deletion on the table.
  return cat({
      "DROP TRIGGER IF EXISTS trg_", t, "_uid_ins;\n",
      "CREATE TRIGGER trg_", t, "_uid_ins AFTER INSERT ON ", t, "\n",
      "WHEN new.uid IS NULL OR new.updated_at IS NULL\n",
      "BEGIN\n",
      "    UPDATE ", t, " SET uid = COALESCE(new.uid, ", kNewIdentity, "),\n",
      "        updated_at = COALESCE(new.updated_at, ", kNow, ")\n",
      "    WHERE rowid = new.rowid;\n",
      "END;\n",
      "DROP TRIGGER IF EXISTS trg_", t, "_touch;\n",
      "CREATE TRIGGER trg_", t, "_touch AFTER UPDATE ON ", t, "\n",
      "WHEN new.updated_at IS old.updated_at\n",
      "BEGIN\n",
      "    UPDATE ", t, " SET updated_at = ", kNow, " WHERE rowid = new.rowid;\n",
      "END;\n",
      "DROP TRIGGER IF EXISTS trg_", t, "_tombstone;\n",
      "CREATE TRIGGER trg_", t, "_tombstone AFTER DELETE ON ", t, "\n",
      "WHEN old.uid IS NOT NULL\n",
      "BEGIN\n",
      "    INSERT OR REPLACE INTO sync_tombstones (table_name, uid, deleted_at)\n",
      "    VALUES ('", t, "', old.uid, ", kNow, ");\n",
      "END;\n",
  });
}

// After an insert that gives a deck_id but no deck_uid, copies that deck's uid into the new row;
// if no deck has that id, the subquery yields NULL and the link stays empty.
std::string parent_link_trigger(std::string_view child) {
  return cat({
      "DROP TRIGGER IF EXISTS trg_", child, "_deck_uid;\n",
      "CREATE TRIGGER trg_", child, "_deck_uid AFTER INSERT ON ", child, "\n",
      "WHEN new.deck_uid IS NULL AND new.deck_id IS NOT NULL\n",
      "BEGIN\n",
      "    UPDATE ", child, " SET deck_uid = (SELECT p.uid FROM decks p WHERE p.id = new.deck_id)\n",
      "    WHERE rowid = new.rowid;\n",
      "END;\n",
  });
}

}  // namespace

// sync_tombstones is created before any table gets its triggers, because the tombstone trigger
// writes into it on every deletion. INSERT OR IGNORE keeps an existing device_id, so a re-run does
// not give the device a new identity.
void migrate_v14(Connection& conn) {
  conn.exec(cat({R"sql(
CREATE TABLE IF NOT EXISTS sync_tombstones (
    table_name TEXT NOT NULL,
    uid TEXT NOT NULL,
    deleted_at TEXT NOT NULL DEFAULT ()sql",
                 kNow, R"sql(),
    PRIMARY KEY (table_name, uid)
);
CREATE INDEX IF NOT EXISTS idx_tombstones_deleted ON sync_tombstones(deleted_at);
CREATE TABLE IF NOT EXISTS sync_state (
    key TEXT PRIMARY KEY,
    value TEXT
);
INSERT OR IGNORE INTO sync_state (key, value) VALUES ('device_id', )sql",
                 kNewIdentity, ");\n"}));

  // A table that is missing here gets no capture at all, so a table created later must run
  // capture_indexes and capture_triggers in its own step, as v19 does for matches.
  for (std::string_view t : kSyncedTables) {
    if (!table_exists(conn, t)) continue;
    // The column checks make the step repeatable, since ADD COLUMN fails on a column that already
    // exists; new columns start NULL and are backfilled just below.
    if (!column_exists(conn, t, "uid")) conn.exec(cat({"ALTER TABLE ", t, " ADD COLUMN uid TEXT"}));
    if (!column_exists(conn, t, "updated_at")) conn.exec(cat({"ALTER TABLE ", t, " ADD COLUMN updated_at TEXT"}));
    conn.exec(cat({"UPDATE ", t, " SET uid = ", kNewIdentity, " WHERE uid IS NULL;\n",  //
                   "UPDATE ", t, " SET updated_at = ", kNow, " WHERE updated_at IS NULL;\n",
                   capture_indexes(t), capture_triggers(t)}));
  }

  for (std::string_view child : kDeckChildren) {
    // The sum of the two counts is 2 only when both the child table and decks exist, so one probe
    // checks both names.
    if (!probe_exists(conn,
                      "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1)"
                      " + (SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?2) = 2",
                      child, "decks")) {
      continue;  // `matches` arrives only with v18; v19 links it.
    }
    if (!column_exists(conn, child, "deck_uid")) conn.exec(cat({"ALTER TABLE ", child, " ADD COLUMN deck_uid TEXT"}));
    // A child without a deck keeps a null link; touching it again on a re-run
    // would only move its change stamp.
    conn.exec(cat({"UPDATE ", child, " SET deck_uid = (SELECT p.uid FROM decks p WHERE p.id = ", child, ".deck_id)\n",
                   "WHERE deck_uid IS NULL AND deck_id IS NOT NULL;\n",  //
                   "CREATE INDEX IF NOT EXISTS idx_", child, "_deck_uid ON ", child, "(deck_uid);\n",
                   parent_link_trigger(child)}));
  }
}

// At most one row exists per table and uid, since both form the primary key, so a further write
// for the same synced row must replace the entry rather than add one.
void migrate_v15(Connection& conn) {
  conn.exec(R"sql(
CREATE TABLE IF NOT EXISTS sync_applied (
    table_name TEXT NOT NULL,
    uid TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (table_name, uid)
);
)sql");
}

// Keyed by printing and recipe together, so one printing can hold one hash blob for each recipe.
void migrate_v16(Connection& conn) {
  conn.exec(R"sql(
CREATE TABLE IF NOT EXISTS card_hash_cache (
    scryfall_id TEXT NOT NULL,
    recipe TEXT NOT NULL,
    hashes BLOB NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (scryfall_id, recipe)
);
)sql");
}

// effective_prices keeps the columns and rules of the v13 view, but each value is read through its
// own subquery instead of a join. Only usd, usd_foil and eur fall back to the per-card row.
// is_estimate is 1 only when the printing has neither usd nor eur of its own and the fallback has
// one. For example, own usd NULL, own eur NULL and fallback usd 0.40 give usd 0.40 and is_estimate
// 1, while an own eur of 2.00 makes it 0 even though usd still comes from the fallback.
void migrate_v17(Connection& conn) {
  conn.exec(R"sql(
DROP VIEW IF EXISTS effective_prices;
CREATE VIEW effective_prices AS
SELECT
    cp.scryfall_id AS scryfall_id,
    COALESCE((SELECT p.usd FROM prices p WHERE p.scryfall_id = cp.scryfall_id),
             (SELECT f.usd FROM oracle_price_fallback f WHERE f.oracle_id = cp.oracle_id)) AS usd,
    COALESCE((SELECT p.usd_foil FROM prices p WHERE p.scryfall_id = cp.scryfall_id),
             (SELECT f.usd_foil FROM oracle_price_fallback f WHERE f.oracle_id = cp.oracle_id)) AS usd_foil,
    (SELECT p.usd_etched FROM prices p WHERE p.scryfall_id = cp.scryfall_id) AS usd_etched,
    COALESCE((SELECT p.eur FROM prices p WHERE p.scryfall_id = cp.scryfall_id),
             (SELECT f.eur FROM oracle_price_fallback f WHERE f.oracle_id = cp.oracle_id)) AS eur,
    (SELECT p.eur_foil FROM prices p WHERE p.scryfall_id = cp.scryfall_id) AS eur_foil,
    (SELECT p.tix FROM prices p WHERE p.scryfall_id = cp.scryfall_id) AS tix,
    (SELECT p.captured_at FROM prices p WHERE p.scryfall_id = cp.scryfall_id) AS captured_at,
    CASE WHEN (SELECT p.usd FROM prices p WHERE p.scryfall_id = cp.scryfall_id) IS NULL
              AND (SELECT p.eur FROM prices p WHERE p.scryfall_id = cp.scryfall_id) IS NULL
              AND ((SELECT f.usd FROM oracle_price_fallback f WHERE f.oracle_id = cp.oracle_id) IS NOT NULL
                   OR (SELECT f.eur FROM oracle_price_fallback f WHERE f.oracle_id = cp.oracle_id) IS NOT NULL)
         THEN 1 ELSE 0 END AS is_estimate
FROM card_printings cp;
CREATE INDEX IF NOT EXISTS idx_default_printing_scryfall ON default_printing(scryfall_id);
)sql");
  // The name index is dropped and refilled from card_printings, so it starts in step with the
  // table, and each entry shares its printing's rowid. fold is not a built-in SQLite function, so
  // it must be registered on this connection or the step fails. The trigram tokenizer lets a
  // search match any run of three or more characters inside a folded name.
  conn.exec(R"sql(
DROP TABLE IF EXISTS printing_name_fts;
CREATE VIRTUAL TABLE printing_name_fts USING fts5(folded, tokenize='trigram');
INSERT INTO printing_name_fts (rowid, folded) SELECT rowid, fold(name) FROM card_printings;
)sql");
  // An update rewrites the entry only when name is among the changed columns, by deleting the old
  // rowid's entry and inserting the new one; a deletion removes the entry.
  conn.exec(R"sql(
DROP TRIGGER IF EXISTS trg_printing_name_fts_ai;
CREATE TRIGGER trg_printing_name_fts_ai AFTER INSERT ON card_printings
BEGIN
    INSERT INTO printing_name_fts (rowid, folded) VALUES (new.rowid, fold(new.name));
END;
DROP TRIGGER IF EXISTS trg_printing_name_fts_au;
CREATE TRIGGER trg_printing_name_fts_au AFTER UPDATE OF name ON card_printings
BEGIN
    DELETE FROM printing_name_fts WHERE rowid = old.rowid;
    INSERT INTO printing_name_fts (rowid, folded) VALUES (new.rowid, fold(new.name));
END;
DROP TRIGGER IF EXISTS trg_printing_name_fts_ad;
CREATE TRIGGER trg_printing_name_fts_ad AFTER DELETE ON card_printings
BEGIN
    DELETE FROM printing_name_fts WHERE rowid = old.rowid;
END;
)sql");
}

// deck_name is required, while deck_id turns NULL when its deck is deleted, so a match still names
// its deck after the deck is gone; the same holds for deck_version_name when one was given.
void migrate_v18(Connection& conn) {
  conn.exec(R"sql(
CREATE TABLE IF NOT EXISTS matches (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game TEXT NOT NULL,
    format TEXT,
    deck_id INTEGER REFERENCES decks(id) ON DELETE SET NULL,
    deck_name TEXT NOT NULL,
    deck_version_id INTEGER REFERENCES deck_versions(id) ON DELETE SET NULL,
    deck_version_name TEXT,
    opponent TEXT,
    opponent_archetype TEXT,
    result TEXT NOT NULL,
    games_won INTEGER NOT NULL DEFAULT 0,
    games_lost INTEGER NOT NULL DEFAULT 0,
    on_play INTEGER,
    duration_minutes INTEGER,
    remote INTEGER NOT NULL DEFAULT 0,
    connection_issues INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    strong_cards TEXT,
    weak_cards TEXT,
    sideboard_notes TEXT,
    played_at TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_matches_deck ON matches(deck_id);
CREATE INDEX IF NOT EXISTS idx_matches_game ON matches(game);
CREATE INDEX IF NOT EXISTS idx_matches_played ON matches(played_at);
)sql");
}

// Each column goes through exec_ignoring_failure, so a matches table that already has any of these
// columns still passes the step.
void migrate_v19(Connection& conn) {
  exec_ignoring_failure(conn, "ALTER TABLE matches ADD COLUMN pod_size INTEGER");
  exec_ignoring_failure(conn, "ALTER TABLE matches ADD COLUMN imported_from_game_id INTEGER");
  exec_ignoring_failure(conn, "ALTER TABLE matches ADD COLUMN uid TEXT");
  exec_ignoring_failure(conn, "ALTER TABLE matches ADD COLUMN updated_at TEXT");
  exec_ignoring_failure(conn, "ALTER TABLE matches ADD COLUMN deck_uid TEXT");

  // Existing matches take created_at as their change stamp, and the current time only when that is
  // NULL. The partial unique index allows at most one match per imported game and ignores matches
  // that were not imported.
  conn.exec(cat({"UPDATE matches SET uid = ", kNewIdentity, " WHERE uid IS NULL;\n",
                 "UPDATE matches SET updated_at = COALESCE(created_at, ", kNow, ") WHERE updated_at IS NULL;\n",
                 capture_indexes("matches"),
                 "CREATE INDEX IF NOT EXISTS idx_matches_deck_uid ON matches(deck_uid);\n"
                 "CREATE UNIQUE INDEX IF NOT EXISTS idx_matches_imported ON matches(imported_from_game_id)"
                 " WHERE imported_from_game_id IS NOT NULL;\n",
                 capture_triggers("matches"),
                 "UPDATE matches SET deck_uid = (SELECT d.uid FROM decks d WHERE d.id = matches.deck_id)\n"
                 "WHERE deck_uid IS NULL AND deck_id IS NOT NULL;\n",
                 parent_link_trigger("matches")}));

  // Without a games table there is nothing to import. NOT EXISTS skips games that are already
  // imported, so a re-run neither duplicates a match nor trips the unique index. The LEFT JOIN
  // keeps games whose deck is missing and gives them game 'mtg'. played_at also serves as
  // created_at, and uid, updated_at and deck_uid are left to the insert triggers.
  if (!probe_exists(conn, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='games')")) return;
  // Older editions deleted decks without enforcing foreign keys, so a game may
  // name a deck that is gone. Its match keeps no deck rather than a dangling
  // id, which the enforced reference would refuse on every start.
  conn.exec(R"sql(
INSERT INTO matches (game, format, deck_id, deck_name, result, opponent, pod_size, notes,
                     played_at, created_at, imported_from_game_id)
SELECT COALESCE(d.game, 'mtg'), d.format, d.id, COALESCE(d.name, '(deleted deck)'), g.result, g.opponents,
       g.pod_size, g.notes, g.played_at, g.played_at, g.id
FROM games g
LEFT JOIN decks d ON d.id = g.deck_id
WHERE NOT EXISTS (SELECT 1 FROM matches m WHERE m.imported_from_game_id = g.id)
ORDER BY g.id;
)sql");
}

// NOCASE on the name and on the set code and collector number lets lookups that compare with the
// same collation use these indexes; released_at DESC serves newest-first walks within a name and
// game.
void migrate_v20(Connection& conn) {
  conn.exec(R"sql(
CREATE INDEX IF NOT EXISTS idx_printings_name_lookup ON card_printings(name COLLATE NOCASE, game, released_at DESC);
CREATE INDEX IF NOT EXISTS idx_printings_setnum ON card_printings(set_code COLLATE NOCASE, collector_number COLLATE NOCASE);
)sql");
  // Statistics at once, so the new indexes are chosen from the first query on.
  conn.exec("ANALYZE;");
}

void migrate_v21(Connection& conn) {
  if (has_row(conn, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='deck_versions'") &&
      !has_row(conn, "SELECT 1 FROM pragma_table_info('deck_versions') WHERE name = 'notes'")) {
    conn.exec("ALTER TABLE deck_versions ADD COLUMN notes TEXT;");
  }
}

void migrate_v22(Connection& conn) {
  // The order of the three statements matters. First, each maybeboard row adds the summed quantity
  // of the maybe rows for the same deck and card. Then those maybe rows are deleted, and only
  // after that are the remaining maybe rows renamed; renaming first would leave two maybeboard
  // rows for one card. For example, Maybeboard ×2 and maybe ×1 end as one Maybeboard row of 3,
  // since the surviving row keeps its own letter case.
  if (!has_row(conn, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='deck_cards'")) return;
  // "maybe" is the old name of the maybeboard, in any letter case.
  conn.exec(R"sql(
UPDATE deck_cards SET quantity = quantity + (
    SELECT SUM(m.quantity) FROM deck_cards m
    WHERE m.deck_id = deck_cards.deck_id AND m.scryfall_id = deck_cards.scryfall_id
      AND LOWER(m.category) = 'maybe')
WHERE LOWER(category) = 'maybeboard'
  AND EXISTS (SELECT 1 FROM deck_cards m
              WHERE m.deck_id = deck_cards.deck_id AND m.scryfall_id = deck_cards.scryfall_id
                AND LOWER(m.category) = 'maybe');
DELETE FROM deck_cards
WHERE LOWER(category) = 'maybe'
  AND EXISTS (SELECT 1 FROM deck_cards b
              WHERE b.deck_id = deck_cards.deck_id AND b.scryfall_id = deck_cards.scryfall_id
                AND LOWER(b.category) = 'maybeboard');
UPDATE deck_cards SET category = 'maybeboard' WHERE LOWER(category) = 'maybe';
)sql");
  // Categories follow the same rule without quantities: a maybe category is deleted when its deck
  // already has a maybeboard one, and otherwise it is renamed.
  if (!has_row(conn, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='deck_categories'")) return;
  conn.exec(R"sql(
DELETE FROM deck_categories
WHERE LOWER(name) = 'maybe'
  AND EXISTS (SELECT 1 FROM deck_categories b
              WHERE b.deck_id = deck_categories.deck_id AND LOWER(b.name) = 'maybeboard');
UPDATE deck_categories SET name = 'maybeboard' WHERE LOWER(name) = 'maybe';
)sql");
}

}  // namespace cv::db
