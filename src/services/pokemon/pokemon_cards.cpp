/*
 * Turns the card objects of a Pokémon TCG set document into catalogue rows and writes them. For
 * each card, gather_pokemon_set adds a card row, a printing row, a set row when the card's set
 * stub has both a code and a name, a price row, and a history row when a market price exists, and
 * it raises the matching counts. The helper functions derive the type line, rules text,
 * legalities, price and attributes. PokemonSetRows passes the statements to CatalogRows in a fixed
 * order, with column counts that match the builders. write_pokemon_set flushes the rows and
 * refreshes default printings in one immediate transaction.
 */
#include "services/pokemon/pokemon_cards.h"


#include <string_view>
#include <vector>

#include "services/sync/catalog_rows.h"
#include "services/sync/default_printings.h"

#include "services/cards/stamp.h"
#include "base/text/case.h"
#include "json/members.h"

namespace cv::pokemon {

namespace {

using json::Value;
using json::copy_or_null;
using json::join;
using json::member;
using json::strings_to_json_array;
using json::text_of;

// A row in which nothing but the stamp would change is left alone and
// stamped apart (`CatalogRows::stamp_unchanged_rows`).
constexpr const char* kCardUpsert =
    "INSERT INTO cards (oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, "
    "legalities, layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes, updated_at) "
    "SELECT c0, c1, NULL, 0, c2, c3, c4, c4, NULL, c5, NULL, 0, NULL, NULL, NULL, NULL, NULL, 'pokemon', c6, ?2 "
    "FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(oracle_id) DO UPDATE SET name = excluded.name, type_line = excluded.type_line, "
    "oracle_text = excluded.oracle_text, colors = excluded.colors, color_identity = excluded.color_identity, "
    "legalities = excluded.legalities, game = excluded.game, attributes = excluded.attributes, "
    "updated_at = excluded.updated_at "
    "WHERE (cards.name, cards.type_line, cards.oracle_text, cards.colors, cards.color_identity, cards.legalities, "
    "cards.game, cards.attributes) IS NOT (excluded.name, excluded.type_line, excluded.oracle_text, "
    "excluded.colors, excluded.color_identity, excluded.legalities, excluded.game, excluded.attributes)";

// The name is left to `kPrintingRename`, which touches only changed names:
// each rewrite of a name rewrites its entry in the name index.
constexpr const char* kPrintingUpsert =
    "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, lang, "
    "image_small, image_normal, image_art_crop, released_at, finishes, promo, game, updated_at) "
    "SELECT c0, c1, c2, c3, c4, c5, c6, 'en', c7, c8, NULL, c9, '[\"nonfoil\"]', 0, 'pokemon', ?2 "
    "FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(scryfall_id) DO UPDATE SET oracle_id = excluded.oracle_id, "
    "set_code = excluded.set_code, set_name = excluded.set_name, collector_number = excluded.collector_number, "
    "rarity = excluded.rarity, image_small = excluded.image_small, image_normal = excluded.image_normal, "
    "released_at = excluded.released_at, game = excluded.game, updated_at = excluded.updated_at "
    "WHERE (card_printings.oracle_id, card_printings.set_code, card_printings.set_name, "
    "card_printings.collector_number, card_printings.rarity, card_printings.image_small, "
    "card_printings.image_normal, card_printings.released_at, card_printings.game) IS NOT (excluded.oracle_id, "
    "excluded.set_code, excluded.set_name, excluded.collector_number, excluded.rarity, excluded.image_small, "
    "excluded.image_normal, excluded.released_at, excluded.game)";

// A new row already got its name from the insert, so this only renames existing printings whose
// name differs; IS NOT treats two NULLs as equal, so a NULL name stays untouched.
constexpr const char* kPrintingRename =
    "UPDATE card_printings SET name = r.c2 FROM cv_rows(?1) r "
    "WHERE card_printings.scryfall_id = r.c0 AND card_printings.name IS NOT r.c2";

// Unlike the card and printing upserts it has no WHERE guard, so a conflicting set is updated even
// when nothing differs; set_type, card_count and the icon are written NULL only on insert.
constexpr const char* kSetUpsert =
    "INSERT INTO sets (code, name, set_type, released_at, card_count, icon_svg_uri, game) "
    "SELECT c0, c1, NULL, c2, NULL, NULL, 'pokemon' FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(code) DO UPDATE SET name = excluded.name, released_at = excluded.released_at, game = excluded.game";

// The data set itself carries no prices: a card without one must not wipe
// what the TCGplayer refresh stored for it, so such a card leaves an
// existing row alone. The feed never has a foil price, so a stored one stays.
constexpr const char* kPriceUpsert =
    "INSERT INTO prices (scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix, captured_at) "
    "SELECT c0, c1, NULL, NULL, NULL, NULL, NULL, ?2 FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(scryfall_id) DO UPDATE SET usd = excluded.usd, captured_at = excluded.captured_at "
    "WHERE excluded.usd IS NOT NULL";

// There is no conflict clause, so every row added becomes a new history point; gather_pokemon_set
// adds rows here only for cards that have a market price, so c1 is never NULL.
constexpr const char* kHistoryInsert =
    "INSERT INTO price_history (scryfall_id, usd, usd_foil, eur, tix, captured_at, source) "
    "SELECT c0, c1, NULL, NULL, NULL, ?2, 'pokemontcg' FROM cv_rows(?1)";

// The rows the upserts above would leave alone, names included; see
// `CatalogSql::card_same`. Unary `+` keeps the indexes on the compared
// columns (game, name, …) from driving the join: each row is found by its
// key (the values compared are all text or NULL, so dropping the columns'
// affinity changes no comparison).
constexpr const char* kCardSame =
    "UPDATE cards SET updated_at = ?2 FROM cv_rows(?1) r WHERE cards.oracle_id = r.c0 "
    "AND (+cards.name, +cards.type_line, +cards.oracle_text, +cards.colors, +cards.color_identity, "
    "+cards.legalities, +cards.game, +cards.attributes) IS (r.c1, r.c2, r.c3, r.c4, r.c4, r.c5, 'pokemon', r.c6)";
// The columns follow the printing row builder (c1 oracle id through c9 release date), and game is
// fixed to 'pokemon' as the upsert writes it.
constexpr const char* kPrintingSame =
    "UPDATE card_printings SET updated_at = ?2 FROM cv_rows(?1) r WHERE card_printings.scryfall_id = r.c0 "
    "AND (+card_printings.oracle_id, +card_printings.name, +card_printings.set_code, +card_printings.set_name, "
    "+card_printings.collector_number, +card_printings.rarity, +card_printings.image_small, "
    "+card_printings.image_normal, +card_printings.released_at, +card_printings.game) IS "
    "(r.c1, r.c2, r.c3, r.c4, r.c5, r.c6, r.c7, r.c8, r.c9, 'pokemon')";

// The cards whose default printing writing a set's printings may change:
// that of a printing new to the catalogue, moved from another card (and the
// card it leaves) or with another release date (all the choice reads).
// Every other card keeps its choice, so a sync of an unchanged set picks
// none again.
constexpr const char* kDefaultChanges =
    "SELECT r.c1, CASE WHEN p.oracle_id IS NOT r.c1 THEN p.oracle_id END "
    "FROM cv_rows(?1) r LEFT JOIN card_printings p ON p.scryfall_id = r.c0 "
    "WHERE p.scryfall_id IS NULL OR p.oracle_id IS NOT r.c1 OR p.released_at IS NOT r.c9";

// Gives "" whenever text_of finds no text, so callers cannot tell a missing member from an empty
// one.
std::string text_or_empty(const Value& v, std::string_view name) { return text_of(v, name).value_or(std::string()); }

// Only a numeric market counts; a string or null price gives none, so the caller moves on to the
// next variant.
std::optional<double> market_of(const Value& variant) {
  const Value* market = member(variant, "market");
  if (!market || !market->is_number()) return std::nullopt;
  return market->get<double>();
}

}  // namespace

// For example, supertype "Pokémon" with subtypes ["Stage 1", "V"] gives "Pokémon — Stage 1, V".
// With no subtypes the bare supertype is returned, and it may be empty.
std::string pokemon_type_line(const json::Value& card) {
  const std::string supertype = text_or_empty(card, "supertype");
  const auto subtypes = json::strings_of(json::member(card, "subtypes"));
  if (subtypes.empty()) return supertype;
  return supertype + " — " + join(subtypes, ", ");
}

// Lines come in a fixed order: abilities, then attacks, then rules. An ability line uses its type,
// or "Ability" when it has none. An attack named "Tackle" with damage "20" and no text becomes
// "Tackle (20)"; empty parts are left out.
std::optional<std::string> pokemon_rules_text(const json::Value& card) {
  std::vector<std::string> lines;
  if (const Value* abilities = member(card, "abilities"); abilities && abilities->is_array()) {
    for (const Value& a : *abilities) {
      lines.push_back(text_of(a, "type").value_or("Ability") + ": " + text_or_empty(a, "name") + " — " +
                      text_or_empty(a, "text"));
    }
  }
  if (const Value* attacks = member(card, "attacks"); attacks && attacks->is_array()) {
    for (const Value& a : *attacks) {
      std::string line = text_or_empty(a, "name");
      const std::string damage = text_or_empty(a, "damage");
      if (!damage.empty()) line += " (" + damage + ")";
      const std::string text = text_or_empty(a, "text");
      if (!text.empty()) line += ": " + text;
      lines.push_back(std::move(line));
    }
  }
  for (auto& rule : json::strings_of(json::member(card, "rules"))) lines.push_back(std::move(rule));
  // A card with no abilities, attacks or rules stores NULL oracle text, not an empty string.
  if (lines.empty()) return std::nullopt;
  return join(lines, "\n");
}

// Non-text values become "" instead of being dropped, so every format key remains;
// {"standard":"Legal"} becomes {"standard":"legal"}.
std::optional<std::string> pokemon_legalities(const json::Value& card) {
  const Value* legalities = member(card, "legalities");
  if (!legalities || !legalities->is_object()) return std::nullopt;
  Value out = Value::object();
  for (const auto& [format, value] : legalities->items())
    out[format] = value.is_string() ? text::unicode_lower(value.get_ref<const std::string&>()) : std::string();
  return out.dump();
}

std::optional<double> pokemon_market_price(const json::Value& card) {
  const Value* tcgplayer = member(card, "tcgplayer");
  const Value* prices = tcgplayer ? member(*tcgplayer, "prices") : nullptr;
  if (!prices || !prices->is_object()) return std::nullopt;
  // The preferred variants are tried in this fixed order; a variant without a numeric market falls
  // through to the next one.
  for (const char* preferred : {"normal", "holofoil", "reverseHolofoil", "1stEditionHolofoil"}) {
    if (const Value* variant = member(*prices, preferred))
      if (auto market = market_of(*variant)) return market;
  }
  // The object keeps its keys in byte order, which is the order wanted here.
  for (const auto& [name, variant] : prices->items()) {
    (void)name;
    // The preferred keys come up again in this loop, but they have already failed, so revisiting
    // them changes nothing.
    if (auto market = market_of(variant)) return market;
  }
  return std::nullopt;
}

// Each of the ten keys is always present, copied from the card or null; only types is rebuilt from
// its strings instead of copied as is.
std::string pokemon_attributes(const json::Value& card) {
  Value a = Value::object();
  a["attacks"] = copy_or_null(card, "attacks");
  a["evolves_from"] = copy_or_null(card, "evolvesFrom");
  a["hp"] = copy_or_null(card, "hp");
  a["pokedex"] = copy_or_null(card, "nationalPokedexNumbers");
  a["regulation_mark"] = copy_or_null(card, "regulationMark");
  a["retreat_cost"] = copy_or_null(card, "retreatCost");
  a["subtypes"] = copy_or_null(card, "subtypes");
  a["supertype"] = copy_or_null(card, "supertype");
  a["types"] = strings_to_json_array(json::strings_of(json::member(card, "types")));
  a["weaknesses"] = copy_or_null(card, "weaknesses");
  return a.dump();
}

// The statement order is the one CatalogRows expects. The column counts equal the values each
// builder in gather_pokemon_set adds: 7 per card, 10 per printing, 3 per set, 2 per price and 2
// per history row. When catalogue_filled is false both "same" statements are null, since no stored
// row can match.
PokemonSetRows::PokemonSetRows(std::string stamp, bool catalogue_filled)
    : rows({kCardUpsert, kPrintingUpsert, kPrintingRename, kSetUpsert, kPriceUpsert, kHistoryInsert,
            catalogue_filled ? kCardSame : nullptr, catalogue_filled ? kPrintingSame : nullptr, kDefaultChanges},
           {.cards = 7, .printings = 10, .sets = 3, .prices = 2, .history = 2}, std::move(stamp)) {
  rows.stamp_unchanged_rows();
}

// History rows have no counter of their own; prices_recorded counts the cards that have a market
// price, which is also the number of history points.
void PokemonSetRows::count_into(sync::CatalogSyncResult& total) const {
  total.cards_upserted += counts.cards_upserted;
  total.printings_upserted += counts.printings_upserted;
  total.sets_upserted += counts.sets_upserted;
  total.prices_recorded += counts.prices_recorded;
}

size_t gather_pokemon_set(const json::Value& set_document, PokemonSetRows& into) {
  const Value* data = member(set_document, "data");
  // Returning 0 here lets import_pokemon_set skip the transaction entirely.
  if (!data || !data->is_array() || data->empty()) return 0;
  sync::CatalogRows& rows = into.rows;
  sync::CatalogSyncResult& counts = into.counts;
  for (const Value& card : *data) {
    const auto id = text_of(card, "id");
    // A card without a text id adds nothing but is still counted in the returned length.
    if (!id) continue;
    // "xy1-1" becomes "pokemon:xy1-1"; the prefix keeps these oracle ids apart from unprefixed
    // ones in the same cards table.
    const std::string oracle_id = "pokemon:" + *id;
    const std::string name = text_or_empty(card, "name");
    const std::string colors = strings_to_json_array(json::strings_of(json::member(card, "types"))).dump();

    // The add order is the c0–c6 order read by kCardUpsert and kCardSame; c4 (the types) fills
    // both colors and color_identity there.
    rows.card(oracle_id)
        .add(oracle_id)
        .add(name)
        .add(pokemon_type_line(card))
        .add(pokemon_rules_text(card))
        .add(colors)
        .add(pokemon_legalities(card))
        .add(pokemon_attributes(card));
    ++counts.cards_upserted;

    const Value* set = member(card, "set");
    const auto set_code = set ? text_of(*set, "id") : std::nullopt;
    const auto set_name = set ? text_of(*set, "name") : std::nullopt;
    const auto released = set ? text_of(*set, "releaseDate") : std::nullopt;
    const auto rarity = text_of(card, "rarity");
    const Value* images = member(card, "images");
    const auto small = images ? text_of(*images, "small") : std::nullopt;
    std::optional<std::string> normal;
    // A string large image is used; a missing large image falls back to the small one; a large
    // member that is not a string leaves the normal image empty.
    if (const Value* large = images ? member(*images, "large") : nullptr) {
      if (large->is_string()) normal = large->get<std::string>();
    } else {
      normal = small;
    }

    // The printing key is the bare data-set id, so printing "xy1-1" belongs to card
    // "pokemon:xy1-1". Rarity is lower-cased, so "Rare Holo" becomes "rare holo"; the add order
    // matches c0–c9.
    rows.printing(*id)
        .add(*id)
        .add(oracle_id)
        .add(name)
        .add(set_code)
        .add(set_name)
        .add(text_of(card, "number"))
        .add(rarity ? std::optional<std::string>(text::unicode_lower(*rarity)) : std::nullopt)
        .add(small)
        .add(normal)
        .add(released);
    ++counts.printings_upserted;

    // sets_upserted rises once per card with a full stub, not once per distinct set.
    if (set_code && set_name) {
      rows.set(*set_code).add(*set_code).add(*set_name).add(released);
      ++counts.sets_upserted;
    }

    const auto market = pokemon_market_price(card);
    // Every card gets a price row, even without a price; kPriceUpsert then keeps any stored usd.
    rows.price().add(*id).add(market);
    if (market) {
      rows.history().add(*id).add(*market);
      ++counts.prices_recorded;
    }
  }
  // This is the full length of data, including cards skipped for lacking an id.
  return data->size();
}

void write_pokemon_set(db::Connection& conn, PokemonSetRows& set, sync::ImportPhases* phases,
                       sync::CatalogRows* writer) {
  // When a writer is given, the gathered rows move into it and are flushed with its statements;
  // otherwise the set's own rows are flushed.
  sync::CatalogRows& rows = writer ? *writer : set.rows;
  if (writer) writer->take_rows(set.rows);
  // Each set leaves its cards findable; parents before children, as the
  // foreign keys ask.
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  {
    const sync::StepTimer timer(phases, sync::ImportPhases::kWrite);
    // The flush records in set.defaults which cards' default printing may change; refresh acts on
    // that record, so it must come after the flush and inside the same transaction.
    rows.flush(conn, &set.defaults);
  }
  {
    const sync::StepTimer timer(phases, sync::ImportPhases::kDefaults);
    set.defaults.refresh(conn);
  }
  const sync::StepTimer timer(phases, sync::ImportPhases::kCommit);
  tx.commit();
}

size_t import_pokemon_set(db::Connection& conn, const json::Value& set_document, sync::CatalogSyncResult& counts) {
  // The default catalogue_filled is true, so the "same" statements run and unchanged rows are only
  // restamped.
  PokemonSetRows set(cards::rfc3339_now());
  const size_t length = gather_pokemon_set(set_document, set);
  // When nothing was gathered, neither the counts nor the database are touched.
  if (length == 0) return 0;
  set.count_into(counts);
  // With no phases and no writer, the statements are prepared for this one set.
  write_pokemon_set(conn, set);
  return length;
}

}  // namespace cv::pokemon
