// Format 1 to 13: the catalogue, the user's tables, the storefront and prices.

#include "db/migrations/probes.h"
#include "db/migrations/steps.h"


namespace cv::db {

namespace {

// Shared by the step that first made an object and the later step that
// (re)creates it for files that came through an older chain; the texts must
// match, or the two roads would end in different schemas.
constexpr const char* kCardRulings = R"sql(
CREATE TABLE IF NOT EXISTS card_rulings (
    oracle_id TEXT NOT NULL,
    published_at TEXT,
    comment TEXT NOT NULL,
    fetched_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_rulings_oracle ON card_rulings(oracle_id);
)sql";

// The (oracle_id, released_at) index serves the per-card newest-first ranking in
// kRebuildDefaultPrinting. Both objects also appear in kFormat1Schema, so on a file that began
// there v7 creates nothing new.
constexpr const char* kDefaultPrinting = R"sql(
CREATE INDEX IF NOT EXISTS idx_printings_oracle_released ON card_printings(oracle_id, released_at);
CREATE TABLE IF NOT EXISTS default_printing (
    oracle_id TEXT PRIMARY KEY,
    scryfall_id TEXT NOT NULL
);
)sql";

// The first schema already holds objects that later steps add, such as power, game, attributes,
// card_rulings and default_printing. On a file built from it, those steps meet these objects
// already present and get past them through IF NOT EXISTS, column checks or exec_ignoring_failure.
// Every statement here is IF NOT EXISTS, so running it over an existing file leaves the objects
// already there as they are.
constexpr const char* kFormat1Schema = R"sql(
CREATE TABLE IF NOT EXISTS cards (
    oracle_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    mana_cost TEXT,
    cmc REAL DEFAULT 0,
    type_line TEXT,
    oracle_text TEXT,
    colors TEXT,
    color_identity TEXT,
    keywords TEXT,
    legalities TEXT,
    layout TEXT,
    reserved INTEGER DEFAULT 0,
    edhrec_rank INTEGER,
    power TEXT,
    toughness TEXT,
    loyalty TEXT,
    all_parts TEXT,
    game TEXT NOT NULL DEFAULT 'mtg',
    attributes TEXT,
    updated_at TEXT
);
CREATE TABLE IF NOT EXISTS card_rulings (
    oracle_id TEXT NOT NULL,
    published_at TEXT,
    comment TEXT NOT NULL,
    fetched_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sets (
    code TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    set_type TEXT,
    released_at TEXT,
    card_count INTEGER,
    icon_svg_uri TEXT,
    game TEXT NOT NULL DEFAULT 'mtg'
);
CREATE TABLE IF NOT EXISTS card_printings (
    scryfall_id TEXT PRIMARY KEY,
    oracle_id TEXT NOT NULL REFERENCES cards(oracle_id),
    name TEXT NOT NULL,
    set_code TEXT,
    set_name TEXT,
    collector_number TEXT,
    rarity TEXT,
    lang TEXT DEFAULT 'en',
    image_small TEXT,
    image_normal TEXT,
    image_art_crop TEXT,
    released_at TEXT,
    finishes TEXT,
    promo INTEGER DEFAULT 0,
    game TEXT NOT NULL DEFAULT 'mtg',
    updated_at TEXT
);
CREATE TABLE IF NOT EXISTS default_printing (
    oracle_id TEXT PRIMARY KEY,
    scryfall_id TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS prices (
    scryfall_id TEXT PRIMARY KEY REFERENCES card_printings(scryfall_id),
    usd REAL,
    usd_foil REAL,
    usd_etched REAL,
    eur REAL,
    eur_foil REAL,
    tix REAL,
    captured_at TEXT
);
CREATE TABLE IF NOT EXISTS price_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    scryfall_id TEXT NOT NULL REFERENCES card_printings(scryfall_id),
    usd REAL,
    usd_foil REAL,
    eur REAL,
    tix REAL,
    captured_at TEXT NOT NULL,
    source TEXT DEFAULT 'scryfall'
);
CREATE TABLE IF NOT EXISTS collection_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    scryfall_id TEXT NOT NULL REFERENCES card_printings(scryfall_id),
    quantity INTEGER NOT NULL DEFAULT 1,
    condition TEXT DEFAULT 'NM',
    foil INTEGER DEFAULT 0,
    language TEXT DEFAULT 'en',
    purchase_price REAL,
    notes TEXT,
    location TEXT,
    added_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS wishlist_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    scryfall_id TEXT NOT NULL REFERENCES card_printings(scryfall_id),
    quantity INTEGER NOT NULL DEFAULT 1,
    foil INTEGER DEFAULT 0,
    priority INTEGER DEFAULT 0,
    notes TEXT,
    added_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS decks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    format TEXT DEFAULT 'casual',
    description TEXT,
    color_identity TEXT,
    game TEXT NOT NULL DEFAULT 'mtg',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS deck_categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    deck_id INTEGER NOT NULL REFERENCES decks(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    sort_order INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS deck_cards (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    deck_id INTEGER NOT NULL REFERENCES decks(id) ON DELETE CASCADE,
    scryfall_id TEXT NOT NULL REFERENCES card_printings(scryfall_id),
    category TEXT NOT NULL DEFAULT 'mainboard',
    quantity INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS marketplace_users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    username TEXT UNIQUE NOT NULL,
    email TEXT,
    display_name TEXT,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS seller_profiles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER NOT NULL REFERENCES marketplace_users(id),
    business_name TEXT,
    rating REAL DEFAULT 0,
    verified INTEGER DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS stores (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    seller_id INTEGER NOT NULL REFERENCES seller_profiles(id),
    name TEXT NOT NULL,
    slug TEXT UNIQUE,
    description TEXT,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS marketplace_listings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    store_id INTEGER,
    seller_id INTEGER,
    scryfall_id TEXT NOT NULL REFERENCES card_printings(scryfall_id),
    condition TEXT DEFAULT 'NM',
    foil INTEGER DEFAULT 0,
    language TEXT DEFAULT 'en',
    price REAL NOT NULL,
    quantity INTEGER NOT NULL DEFAULT 1,
    status TEXT DEFAULT 'draft', -- draft, active, sold or removed
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    buyer_id INTEGER,
    seller_id INTEGER,
    status TEXT DEFAULT 'pending', -- pending, paid, shipped or complete
    total REAL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS order_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders(id),
    listing_id INTEGER,
    scryfall_id TEXT,
    quantity INTEGER NOT NULL DEFAULT 1,
    unit_price REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS cart_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER,
    listing_id INTEGER,
    quantity INTEGER NOT NULL DEFAULT 1,
    added_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    sender_id INTEGER,
    recipient_id INTEGER,
    order_id INTEGER,
    body TEXT,
    read INTEGER DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS transactions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER,
    amount REAL NOT NULL,
    kind TEXT DEFAULT 'sale', -- sale, refund or payout
    status TEXT DEFAULT 'recorded',
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_cards_game ON cards(game);
CREATE INDEX IF NOT EXISTS idx_rulings_oracle ON card_rulings(oracle_id);
CREATE INDEX IF NOT EXISTS idx_cards_name ON cards(name);
CREATE INDEX IF NOT EXISTS idx_cards_cmc ON cards(cmc);
CREATE INDEX IF NOT EXISTS idx_printings_name ON card_printings(name);
CREATE INDEX IF NOT EXISTS idx_printings_oracle ON card_printings(oracle_id);
CREATE INDEX IF NOT EXISTS idx_printings_set ON card_printings(set_code);
CREATE INDEX IF NOT EXISTS idx_printings_oracle_released ON card_printings(oracle_id, released_at);
CREATE INDEX IF NOT EXISTS idx_price_history_card ON price_history(scryfall_id);
CREATE INDEX IF NOT EXISTS idx_price_history_time ON price_history(captured_at);
CREATE INDEX IF NOT EXISTS idx_decks_game ON decks(game);
CREATE INDEX IF NOT EXISTS idx_deck_cards_deck ON deck_cards(deck_id);
CREATE INDEX IF NOT EXISTS idx_collection_card ON collection_items(scryfall_id);
CREATE INDEX IF NOT EXISTS idx_wishlist_card ON wishlist_items(scryfall_id);
)sql";

}  // namespace

// Empties default_printing, then picks for each oracle_id the printing with the latest
// released_at, with ties going to the larger scryfall_id. NULL released_at sorts last under DESC,
// so an undated printing wins only when its card has no dated one. For example, if A and B share a
// release later than C, C loses and the greater of A and B is kept. A card with no printings left
// gets no row.
const char* const kRebuildDefaultPrinting = R"sql(
DELETE FROM default_printing;
INSERT INTO default_printing (oracle_id, scryfall_id)
SELECT oracle_id, scryfall_id FROM (
    SELECT oracle_id, scryfall_id,
           ROW_NUMBER() OVER (PARTITION BY oracle_id ORDER BY released_at DESC, scryfall_id DESC) AS rn
    FROM card_printings
) WHERE rn = 1;
)sql";

// Runs the statement and swallows any AppError it throws, whatever its cause, so the step goes on;
// exceptions of other types still propagate.
void exec_ignoring_failure(Connection& conn, const char* sql) {
  try {
    conn.exec(sql);
  } catch (const AppError&) {
    // Tolerated by the step: typically the column is already there.
  }
}

// The schema comes first because the settings go into app_settings, which it creates; INSERT OR
// IGNORE keeps any value a setting already has.
void migrate_v1(Connection& conn) {
  conn.exec(kFormat1Schema);
  conn.exec("INSERT OR IGNORE INTO app_settings (key, value) VALUES ('dark_mode', 'true')");
  conn.exec("INSERT OR IGNORE INTO app_settings (key, value) VALUES ('schema_initialized', 'true')");
  conn.exec("INSERT OR IGNORE INTO app_settings (key, value) VALUES ('auto_sync', 'false')");
}

// Versions are removed with their deck through ON DELETE CASCADE, which SQLite applies only while
// foreign keys are enforced on the connection.
void migrate_v2(Connection& conn) {
  conn.exec(R"sql(
CREATE TABLE IF NOT EXISTS deck_versions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    deck_id INTEGER NOT NULL REFERENCES decks(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    snapshot TEXT NOT NULL,
    card_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_deck_versions_deck ON deck_versions(deck_id);
)sql");
}

// ADD COLUMN fails on a column that already exists, so the column_exists check lets the step run
// again; existing wishlist rows get NULL.
void migrate_v3(Connection& conn) {
  if (!column_exists(conn, "wishlist_items", "target_price")) {
    conn.exec("ALTER TABLE wishlist_items ADD COLUMN target_price REAL");
  }
}

// SQLite accepts a NOT NULL column in ADD COLUMN only with a non-NULL default, so every existing
// item starts with for_trade 0.
void migrate_v4(Connection& conn) {
  if (!column_exists(conn, "collection_items", "for_trade")) {
    conn.exec("ALTER TABLE collection_items ADD COLUMN for_trade INTEGER NOT NULL DEFAULT 0");
  }
}

// v19 reads games again and copies each game into matches.
void migrate_v5(Connection& conn) {
  conn.exec(R"sql(
CREATE TABLE IF NOT EXISTS games (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    deck_id INTEGER NOT NULL REFERENCES decks(id) ON DELETE CASCADE,
    result TEXT NOT NULL,
    opponents TEXT,
    pod_size INTEGER DEFAULT 2,
    notes TEXT,
    played_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_games_deck ON games(deck_id);
)sql");
}

// kFormat1Schema already has these four columns, so on a file built from it each ALTER fails and
// the failure is ignored.
void migrate_v6(Connection& conn) {
  exec_ignoring_failure(conn, "ALTER TABLE cards ADD COLUMN power TEXT");
  exec_ignoring_failure(conn, "ALTER TABLE cards ADD COLUMN toughness TEXT");
  exec_ignoring_failure(conn, "ALTER TABLE cards ADD COLUMN loyalty TEXT");
  exec_ignoring_failure(conn, "ALTER TABLE cards ADD COLUMN all_parts TEXT");
  conn.exec(kCardRulings);
}

// The table must exist before the rebuild fills it; the rebuild also replaces any rows the table
// already held.
void migrate_v7(Connection& conn) {
  conn.exec(kDefaultPrinting);
  conn.exec(kRebuildDefaultPrinting);
}

// Existing rows read 'mtg' in each new game column through its default. The game indexes come only
// after the columns exist, and active_game is added only if absent.
void migrate_v8(Connection& conn) {
  exec_ignoring_failure(conn, "ALTER TABLE cards ADD COLUMN game TEXT NOT NULL DEFAULT 'mtg'");
  exec_ignoring_failure(conn, "ALTER TABLE cards ADD COLUMN attributes TEXT");
  exec_ignoring_failure(conn, "ALTER TABLE card_printings ADD COLUMN game TEXT NOT NULL DEFAULT 'mtg'");
  exec_ignoring_failure(conn, "ALTER TABLE sets ADD COLUMN game TEXT NOT NULL DEFAULT 'mtg'");
  exec_ignoring_failure(conn, "ALTER TABLE decks ADD COLUMN game TEXT NOT NULL DEFAULT 'mtg'");
  conn.exec(R"sql(
CREATE INDEX IF NOT EXISTS idx_cards_game ON cards(game);
CREATE INDEX IF NOT EXISTS idx_printings_game ON card_printings(game);
CREATE INDEX IF NOT EXISTS idx_decks_game ON decks(game);
INSERT OR IGNORE INTO app_settings (key, value) VALUES ('active_game', 'mtg');
)sql");
}

// Like v10 and v11, this adds a single column through exec_ignoring_failure, so a re-run passes;
// existing rows get NULL.
void migrate_v9(Connection& conn) { exec_ignoring_failure(conn, "ALTER TABLE deck_cards ADD COLUMN custom_category TEXT"); }

void migrate_v10(Connection& conn) { exec_ignoring_failure(conn, "ALTER TABLE deck_cards ADD COLUMN tags TEXT"); }

void migrate_v11(Connection& conn) { exec_ignoring_failure(conn, "ALTER TABLE decks ADD COLUMN cover_image TEXT"); }

// sealed_products is keyed by the product_id it is given, not by an autoincrement. sealed_items
// may name such a product through product_id, which is nullable and carries no foreign key.
void migrate_v12(Connection& conn) {
  conn.exec(R"sql(
CREATE TABLE IF NOT EXISTS sealed_products (
    product_id INTEGER PRIMARY KEY,
    game TEXT NOT NULL,
    group_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    group_name TEXT,
    market_price REAL,
    updated_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_sealed_products_game ON sealed_products(game);
CREATE TABLE IF NOT EXISTS sealed_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game TEXT NOT NULL,
    product_id INTEGER,
    name TEXT NOT NULL,
    set_name TEXT,
    quantity INTEGER NOT NULL DEFAULT 1,
    purchase_price REAL,
    acquired_at TEXT,
    notes TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sealed_items_game ON sealed_items(game);
)sql");
}

void migrate_v13(Connection& conn) {
  // This form of the view is replaced by step v17; it must stay as it was so
  // that a file at formats 13 to 16 looks as that edition left it.
  conn.exec(R"sql(
CREATE TABLE IF NOT EXISTS oracle_price_fallback (
    oracle_id TEXT PRIMARY KEY,
    usd REAL,
    usd_foil REAL,
    eur REAL
);
DROP VIEW IF EXISTS effective_prices;
CREATE VIEW effective_prices AS
SELECT
    cp.scryfall_id AS scryfall_id,
    COALESCE(own.usd, fb.usd) AS usd,
    COALESCE(own.usd_foil, fb.usd_foil) AS usd_foil,
    own.usd_etched AS usd_etched,
    COALESCE(own.eur, fb.eur) AS eur,
    own.eur_foil AS eur_foil,
    own.tix AS tix,
    own.captured_at AS captured_at,
    CASE WHEN own.usd IS NULL AND own.eur IS NULL
              AND (fb.usd IS NOT NULL OR fb.eur IS NOT NULL)
         THEN 1 ELSE 0 END AS is_estimate
FROM card_printings cp
LEFT JOIN prices own ON own.scryfall_id = cp.scryfall_id
LEFT JOIN oracle_price_fallback fb ON fb.oracle_id = cp.oracle_id;
)sql");
  // Frozen: fills the new table as pricing did when this step was written.
  conn.exec(
      "DELETE FROM oracle_price_fallback;"
      "INSERT INTO oracle_price_fallback (oracle_id, usd, usd_foil, eur) "
      "SELECT o.oracle_id, MIN(p.usd), MIN(p.usd_foil), MIN(p.eur) "
      "FROM card_printings o JOIN prices p ON p.scryfall_id = o.scryfall_id "
      "WHERE p.usd IS NOT NULL OR p.eur IS NOT NULL "
      "GROUP BY o.oracle_id;");
}

}  // namespace cv::db
