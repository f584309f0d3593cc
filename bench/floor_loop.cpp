#include "floor_loop.h"

#include <chrono>

#include "db/connection.h"
#include "db/migrations/runner.h"
#include "services/scryfall/card_object.h"
#include "services/sync/bulk_reader.h"

FloorResult run_floor(const std::filesystem::path& bulk_file, const std::filesystem::path& database) {
  using namespace cv;
  db::Connection conn = db::open_connection(database);
  db::run_migrations(conn);
  // The same page cache as the import's, so that only the loop differs.
  conn.exec("PRAGMA cache_size = -65536; PRAGMA mmap_size = 0;");

  const auto start = std::chrono::steady_clock::now();
  FloorResult r;
  conn.exec("BEGIN");
  // An upsert rather than INSERT OR REPLACE, so the card row keeps its identity when later
  // printings of the same oracle id arrive; each later printing's fields overwrite the earlier
  // ones.
  db::Statement card = conn.prepare(
      "INSERT INTO cards (oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, "
      "legalities, layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
      "ON CONFLICT(oracle_id) DO UPDATE SET name = excluded.name, mana_cost = excluded.mana_cost, "
      "cmc = excluded.cmc, type_line = excluded.type_line, oracle_text = excluded.oracle_text, "
      "colors = excluded.colors, color_identity = excluded.color_identity, keywords = excluded.keywords, "
      "legalities = excluded.legalities, layout = excluded.layout, reserved = excluded.reserved, "
      "edhrec_rank = excluded.edhrec_rank, power = excluded.power, toughness = excluded.toughness, "
      "loyalty = excluded.loyalty, all_parts = excluded.all_parts, updated_at = excluded.updated_at");
  db::Statement printing = conn.prepare(
      "INSERT OR REPLACE INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, "
      "rarity, lang, image_small, image_normal, image_art_crop, released_at, finishes, promo, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'en', ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  db::Statement set = conn.prepare(
      "INSERT OR REPLACE INTO sets (code, name, set_type, released_at, card_count, icon_svg_uri) "
      "VALUES (?1, ?2, NULL, ?3, NULL, NULL)");
  db::Statement price = conn.prepare(
      "INSERT OR REPLACE INTO prices (scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix, captured_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  db::Statement history = conn.prepare(
      "INSERT INTO price_history (scryfall_id, usd, usd_foil, eur, tix, captured_at, source) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'scryfall')");
  const std::string stamp = "2025-01-01T00:00:00+00:00";

  sync::BulkReader reader(bulk_file);
  sync::ObjectSplitter objects(reader);
  scryfall::CardObject c;
  while (auto text = objects.next()) {
    ++r.objects;
    scryfall::read_card_object(*text, c);
    // Objects with no id, or whose language is set to anything but "en", are counted in objects
    // but write nothing; an object with no language at all is kept.
    if (!c.id || (c.lang && *c.lang != "en")) continue;
    // A card without an oracle id gets a key built from its printing id, so each such printing
    // becomes its own card row.
    const std::string oracle = c.oracle_id ? *c.oracle_id : "card:" + *c.id;
    const std::string name = c.name.value_or("");
    card.reset();
    card.bind_all(oracle, name, c.mana_cost, c.cmc.value_or(0.0), c.type_line, c.oracle_text, c.colors,
                  c.color_identity, c.keywords, c.legalities, c.layout, c.reserved, c.edhrec_rank, c.power,
                  c.toughness, c.loyalty, c.all_parts, stamp);
    card.run();
    printing.reset();
    printing.bind_all(*c.id, oracle, name, c.set, c.set_name, c.collector_number, c.rarity, c.images.small,
                      c.images.normal, c.images.art_crop, c.released_at, c.finishes, c.promo, stamp);
    printing.run();
    ++r.printings;
    // Sets are written only when both code and name are present, and are rewritten by every
    // printing of that set.
    if (c.set && c.set_name) {
      set.reset();
      set.bind_all(*c.set, *c.set_name, c.released_at);
      set.run();
    }
    const auto& p = c.prices;
    price.reset();
    price.bind_all(*c.id, p.usd, p.usd_foil, p.usd_etched, p.eur, p.eur_foil, p.tix, stamp);
    price.run();
    // Only usd, usd_foil, eur and tix decide whether a history row is written; an object priced
    // only in usd_etched or eur_foil gets a prices row but no history row.
    if (p.usd || p.usd_foil || p.eur || p.tix) {
      history.reset();
      history.bind_all(*c.id, p.usd, p.usd_foil, p.eur, p.tix, stamp);
      history.run();
    }
  }
  conn.exec("COMMIT");
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}
