#include "services/pokemon/pokemon_cards.h"


#include <string_view>
#include <vector>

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

constexpr const char* kCardUpsert =
    "INSERT INTO cards (oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, "
    "legalities, layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes, updated_at) "
    "VALUES (?1, ?2, NULL, 0, ?3, ?4, ?5, ?5, NULL, ?6, NULL, 0, NULL, NULL, NULL, NULL, NULL, 'pokemon', ?7, ?8) "
    "ON CONFLICT(oracle_id) DO UPDATE SET name = excluded.name, type_line = excluded.type_line, "
    "oracle_text = excluded.oracle_text, colors = excluded.colors, color_identity = excluded.color_identity, "
    "legalities = excluded.legalities, game = excluded.game, attributes = excluded.attributes, "
    "updated_at = excluded.updated_at";

constexpr const char* kPrintingUpsert =
    "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, lang, "
    "image_small, image_normal, image_art_crop, released_at, finishes, promo, game, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'en', ?8, ?9, NULL, ?10, '[\"nonfoil\"]', 0, 'pokemon', ?11) "
    "ON CONFLICT(scryfall_id) DO UPDATE SET oracle_id = excluded.oracle_id, name = excluded.name, "
    "set_code = excluded.set_code, set_name = excluded.set_name, collector_number = excluded.collector_number, "
    "rarity = excluded.rarity, image_small = excluded.image_small, image_normal = excluded.image_normal, "
    "released_at = excluded.released_at, game = excluded.game, updated_at = excluded.updated_at";

constexpr const char* kSetUpsert =
    "INSERT INTO sets (code, name, set_type, released_at, card_count, icon_svg_uri, game) "
    "VALUES (?1, ?2, NULL, ?3, NULL, NULL, 'pokemon') "
    "ON CONFLICT(code) DO UPDATE SET name = excluded.name, released_at = excluded.released_at, game = excluded.game";

// The data set itself carries no prices: a card without one must not wipe
// what the TCGplayer refresh stored for it, so such a card leaves an
// existing row alone. The feed never has a foil price, so a stored one stays.
constexpr const char* kPriceUpsert =
    "INSERT INTO prices (scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix, captured_at) "
    "VALUES (?1, ?2, NULL, NULL, NULL, NULL, NULL, ?3) "
    "ON CONFLICT(scryfall_id) DO UPDATE SET usd = excluded.usd, captured_at = excluded.captured_at "
    "WHERE excluded.usd IS NOT NULL";

constexpr const char* kHistoryInsert =
    "INSERT INTO price_history (scryfall_id, usd, usd_foil, eur, tix, captured_at, source) "
    "VALUES (?1, ?2, NULL, NULL, NULL, ?3, 'pokemontcg')";

std::string text_or_empty(const Value& v, std::string_view name) { return text_of(v, name).value_or(std::string()); }

std::optional<double> market_of(const Value& variant) {
  const Value* market = member(variant, "market");
  if (!market || !market->is_number()) return std::nullopt;
  return market->get<double>();
}

struct Statements {
  db::Statement card, printing, set, price, history;
};

}  // namespace

std::string pokemon_type_line(const json::Value& card) {
  const std::string supertype = text_or_empty(card, "supertype");
  const auto subtypes = json::strings_of(json::member(card, "subtypes"));
  if (subtypes.empty()) return supertype;
  return supertype + " — " + join(subtypes, ", ");
}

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
  if (lines.empty()) return std::nullopt;
  return join(lines, "\n");
}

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
  for (const char* preferred : {"normal", "holofoil", "reverseHolofoil", "1stEditionHolofoil"}) {
    if (const Value* variant = member(*prices, preferred))
      if (auto market = market_of(*variant)) return market;
  }
  // The object keeps its keys in byte order, which is the order wanted here.
  for (const auto& [name, variant] : prices->items()) {
    (void)name;
    if (auto market = market_of(variant)) return market;
  }
  return std::nullopt;
}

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

size_t import_pokemon_set(db::Connection& conn, const json::Value& set_document, sync::CatalogSyncResult& counts) {
  const Value* data = member(set_document, "data");
  if (!data || !data->is_array() || data->empty()) return 0;

  const std::string stamp = cards::rfc3339_now();
  db::Transaction tx(conn);
  {
    Statements st{conn.prepare(kCardUpsert), conn.prepare(kPrintingUpsert), conn.prepare(kSetUpsert),
                  conn.prepare(kPriceUpsert), conn.prepare(kHistoryInsert)};
    for (const Value& card : *data) {
      const auto id = text_of(card, "id");
      if (!id) continue;
      const std::string oracle_id = "pokemon:" + *id;
      const std::string name = text_or_empty(card, "name");
      const std::string colors = strings_to_json_array(json::strings_of(json::member(card, "types"))).dump();

      st.card.reset();
      st.card.bind(1, oracle_id)
          .bind(2, name)
          .bind(3, pokemon_type_line(card))
          .bind(4, pokemon_rules_text(card))
          .bind(5, colors)
          .bind(6, pokemon_legalities(card))
          .bind(7, pokemon_attributes(card))
          .bind(8, stamp);
      st.card.run();
      ++counts.cards_upserted;

      const Value* set = member(card, "set");
      const auto set_code = set ? text_of(*set, "id") : std::nullopt;
      const auto set_name = set ? text_of(*set, "name") : std::nullopt;
      const auto released = set ? text_of(*set, "releaseDate") : std::nullopt;
      const auto rarity = text_of(card, "rarity");
      const Value* images = member(card, "images");
      const auto small = images ? text_of(*images, "small") : std::nullopt;
      std::optional<std::string> normal;
      if (const Value* large = images ? member(*images, "large") : nullptr) {
        if (large->is_string()) normal = large->get<std::string>();
      } else {
        normal = small;
      }

      st.printing.reset();
      st.printing.bind(1, *id)
          .bind(2, oracle_id)
          .bind(3, name)
          .bind(4, set_code)
          .bind(5, set_name)
          .bind(6, text_of(card, "number"))
          .bind(7, rarity ? std::optional<std::string>(text::unicode_lower(*rarity)) : std::nullopt)
          .bind(8, small)
          .bind(9, normal)
          .bind(10, released)
          .bind(11, stamp);
      st.printing.run();
      ++counts.printings_upserted;

      if (set_code && set_name) {
        st.set.reset();
        st.set.bind(1, *set_code).bind(2, *set_name).bind(3, released);
        st.set.run();
        ++counts.sets_upserted;
      }

      const auto market = pokemon_market_price(card);
      st.price.reset();
      st.price.bind(1, *id).bind(2, market).bind(3, stamp);
      st.price.run();
      if (market) {
        st.history.reset();
        st.history.bind(1, *id).bind(2, *market).bind(3, stamp);
        st.history.run();
        ++counts.prices_recorded;
      }
    }
  }
  tx.commit();
  return data->size();
}

}  // namespace cv::pokemon
