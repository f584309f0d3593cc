#include "services/lorcast/lorcast_import.h"


#include <charconv>
#include <cmath>

#include "base/app_error.h"
#include "net/http_client.h"
#include "services/cards/stamp.h"
#include "services/sync/catalog_job.h"
#include "base/text/number.h"
#include "base/text/case.h"
#include "json/members.h"

namespace cv::lorcast {

namespace {

using json::Value;
using json::copy_or_null;
using json::join;
using json::member;
using json::strings_to_json_array;
using json::text_at;
using json::text_of;

constexpr const char* kCardUpsert =
    "INSERT INTO cards (oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, "
    "legalities, layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes, updated_at) "
    "VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?6, ?6, ?7, ?8, ?9, 0, NULL, ?10, ?11, NULL, NULL, 'lorcana', ?12, ?13) "
    "ON CONFLICT(oracle_id) DO UPDATE SET name = excluded.name, cmc = excluded.cmc, type_line = excluded.type_line, "
    "oracle_text = excluded.oracle_text, colors = excluded.colors, color_identity = excluded.color_identity, "
    "keywords = excluded.keywords, legalities = excluded.legalities, layout = excluded.layout, "
    "power = excluded.power, toughness = excluded.toughness, game = excluded.game, "
    "attributes = excluded.attributes, updated_at = excluded.updated_at";

constexpr const char* kPrintingUpsert =
    "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, lang, "
    "image_small, image_normal, image_art_crop, released_at, finishes, promo, game, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'en', ?8, ?9, NULL, ?10, '[\"nonfoil\",\"foil\"]', 0, 'lorcana', ?11) "
    "ON CONFLICT(scryfall_id) DO UPDATE SET oracle_id = excluded.oracle_id, name = excluded.name, "
    "set_code = excluded.set_code, set_name = excluded.set_name, collector_number = excluded.collector_number, "
    "rarity = excluded.rarity, image_small = excluded.image_small, image_normal = excluded.image_normal, "
    "released_at = excluded.released_at, finishes = excluded.finishes, game = excluded.game, "
    "updated_at = excluded.updated_at";

constexpr const char* kSetUpsert =
    "INSERT INTO sets (code, name, set_type, released_at, card_count, icon_svg_uri, game) "
    "VALUES (?1, ?2, NULL, ?3, NULL, NULL, 'lorcana') "
    "ON CONFLICT(code) DO UPDATE SET name = excluded.name, released_at = excluded.released_at, game = excluded.game";

constexpr const char* kPriceUpsert =
    "INSERT INTO prices (scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix, captured_at) "
    "VALUES (?1, ?2, ?3, NULL, NULL, NULL, NULL, ?4) "
    "ON CONFLICT(scryfall_id) DO UPDATE SET usd = excluded.usd, usd_foil = excluded.usd_foil, "
    "captured_at = excluded.captured_at";

constexpr const char* kHistoryInsert =
    "INSERT INTO price_history (scryfall_id, usd, usd_foil, eur, tix, captured_at, source) "
    "VALUES (?1, ?2, ?3, NULL, NULL, ?4, 'lorcast')";

const Value* pointer(const Value& v, std::initializer_list<std::string_view> path) {
  const Value* at = &v;
  for (std::string_view name : path) {
    at = member(*at, name);
    if (!at) return nullptr;
  }
  return at;
}

std::string attributes(const Value& card, const std::vector<std::string>& inks) {
  Value a = Value::object();
  a["classifications"] = copy_or_null(card, "classifications");
  a["flavor_text"] = copy_or_null(card, "flavor_text");
  a["ink"] = copy_or_null(card, "ink");
  a["inks"] = strings_to_json_array(inks);
  a["inkwell"] = copy_or_null(card, "inkwell");
  a["lore"] = copy_or_null(card, "lore");
  a["move_cost"] = copy_or_null(card, "move_cost");
  a["strength"] = copy_or_null(card, "strength");
  const Value* version = member(card, "version");
  a["version"] = version && version->is_string() ? *version : Value();
  a["willpower"] = copy_or_null(card, "willpower");
  return a.dump();
}

struct Statements {
  db::Statement card, printing, set, price, history;
};

}  // namespace

LorcastOptions LorcastOptions::from_environment() {
  LorcastOptions o;
  o.api_base = net::service_base(kApiVariable, kDefaultApiBase);
  return o;
}

std::string lorcast_full_name(const json::Value& card) {
  std::string name = text_of(card, "name").value_or(std::string());
  const auto version = text_of(card, "version");
  if (version && !version->empty()) name += " - " + *version;
  return name;
}

std::vector<std::string> lorcast_inks(const json::Value& card) {
  std::vector<std::string> inks = json::strings_of(member(card, "inks"));
  if (inks.empty()) {
    if (auto ink = text_of(card, "ink")) inks.push_back(std::move(*ink));
  }
  return inks;
}

std::string lorcast_type_line(const json::Value& card) {
  std::string line = join(json::strings_of(member(card, "type")), " ");
  const auto classifications = json::strings_of(member(card, "classifications"));
  if (!classifications.empty()) line += " — " + join(classifications, ", ");
  return line;
}

std::optional<std::string> json_scalar_text(const json::Value* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->dump();
  if (value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

std::optional<double> lorcast_price(const json::Value* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return text::parse_finite_decimal(value->get_ref<const std::string&>());
  return std::nullopt;
}

sync::CatalogSyncResult write_lorcast_cards(db::Connection& conn, const json::Value& cards,
                                            const sync::ProgressReporter& report, uint64_t total) {
  const std::string stamp = cards::rfc3339_now();
  sync::CatalogSyncResult counts;
  db::Transaction tx(conn);
  {
    Statements st{conn.prepare(kCardUpsert), conn.prepare(kPrintingUpsert), conn.prepare(kSetUpsert),
                  conn.prepare(kPriceUpsert), conn.prepare(kHistoryInsert)};
    uint64_t n = 0;
    for (const Value& card : cards) {
      const uint64_t position = n++;
      const auto id = text_of(card, "id");
      if (!id) continue;
      if (const Value* lang = member(card, "lang"); lang && lang->is_string() && lang->get_ref<const std::string&>() != "en")
        continue;

      const std::string name = lorcast_full_name(card);
      const std::string oracle_id = "lorcana:" + text::unicode_lower(name);
      const auto inks = lorcast_inks(card);
      const Value* cost = member(card, "cost");
      const Value* keywords = member(card, "keywords");
      const Value* legalities = member(card, "legalities");

      st.card.reset();
      st.card.bind(1, oracle_id)
          .bind(2, name)
          .bind(3, cost && cost->is_number() ? cost->get<double>() : 0.0)
          .bind(4, lorcast_type_line(card))
          .bind(5, text_of(card, "text"))
          .bind(6, strings_to_json_array(inks).dump())
          .bind(7, keywords && keywords->is_array() ? std::optional<std::string>(keywords->dump()) : std::nullopt)
          .bind(8, legalities ? std::optional<std::string>(legalities->dump()) : std::nullopt)
          .bind(9, text_of(card, "layout"))
          .bind(10, json_scalar_text(member(card, "strength")))
          .bind(11, json_scalar_text(member(card, "willpower")))
          .bind(12, attributes(card, inks))
          .bind(13, stamp);
      st.card.run();
      ++counts.cards_upserted;

      const auto set_code = text_at(pointer(card, {"set", "code"}));
      const auto set_name = text_at(pointer(card, {"set", "name"}));
      const auto released = text_of(card, "released_at");
      const auto rarity = text_of(card, "rarity");
      st.printing.reset();
      st.printing.bind(1, *id)
          .bind(2, oracle_id)
          .bind(3, name)
          .bind(4, set_code ? std::optional<std::string>(text::unicode_lower(*set_code)) : std::nullopt)
          .bind(5, set_name)
          .bind(6, text_of(card, "collector_number"))
          .bind(7, rarity ? std::optional<std::string>(text::unicode_lower(*rarity)) : std::nullopt)
          .bind(8, text_at(pointer(card, {"image_uris", "digital", "small"})))
          .bind(9, text_at(pointer(card, {"image_uris", "digital", "normal"})))
          .bind(10, released)
          .bind(11, stamp);
      st.printing.run();

      if (set_code && set_name) {
        st.set.reset();
        st.set.bind(1, text::unicode_lower(*set_code)).bind(2, *set_name).bind(3, released);
        st.set.run();
        ++counts.sets_upserted;
      }

      const auto usd = lorcast_price(pointer(card, {"prices", "usd"}));
      const auto usd_foil = lorcast_price(pointer(card, {"prices", "usd_foil"}));
      ++counts.printings_upserted;
      st.price.reset();
      st.price.bind(1, *id).bind(2, usd).bind(3, usd_foil).bind(4, stamp);
      st.price.run();
      if (usd || usd_foil) {
        st.history.reset();
        st.history.bind(1, *id).bind(2, usd).bind(3, usd_foil).bind(4, stamp);
        st.history.run();
        ++counts.prices_recorded;
      }

      if (position % kProgressEvery == 0) report(sync::phase::kImport, position, total, kImportMessage);
    }
    report(sync::phase::kImport, total, total, kImportMessage);
  }
  sync::rebuild_default_printing(conn);
  tx.commit();
  return counts;
}

sync::CatalogSyncResult import_lorcast(db::Connection& conn, const sync::ProgressReporter& report) {
  return import_lorcast(conn, report, LorcastOptions::from_environment());
}

sync::CatalogSyncResult import_lorcast(db::Connection& conn, const sync::ProgressReporter& report,
                                       const LorcastOptions& options) {
  report(sync::phase::kIndex, 0, 0, kIndexMessage);
  net::HttpOptions http;
  http.user_agent = kUserAgent;
  http.total_timeout = options.request_timeout;
  http.max_body_bytes = options.max_body_bytes;
  std::optional<net::HttpClient> client;
  try {
    client.emplace(std::move(http));
  } catch (const std::exception& e) {
    throw AppError::network(e.what());
  }

  net::HttpResponse response;
  try {
    response = client->get(options.api_base + std::string(kBulkPath));
  } catch (const net::TransportError& e) {
    throw AppError::network(e.what());
  }
  if (response.status >= 400)
    throw AppError::invalid_input("Lorcast bulk download failed: " + net::status_error_text(response));
  report(sync::phase::kImport, 0, 0, kImportMessage);

  Value cards;
  try {
    cards = Value::parse(response.body);
  } catch (const Value::exception& e) {
    throw AppError::invalid_input(std::string("unexpected Lorcast response: ") + e.what());
  }
  if (!cards.is_array())
    throw AppError::invalid_input("unexpected Lorcast response: invalid type: " + json::describe(cards) +
                                  ", expected a sequence");
  response = {};

  const sync::CatalogSyncResult counts = write_lorcast_cards(conn, cards, report, cards.size());
  report(sync::phase::kDone, cards.size(), cards.size(), kDoneMessage);
  return counts;
}

}  // namespace cv::lorcast
