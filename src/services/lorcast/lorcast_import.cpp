#include "services/lorcast/lorcast_import.h"


#include <charconv>
#include <cmath>

#include "base/app_error.h"
#include "net/http_client.h"
#include "services/cards/stamp.h"
#include "services/sync/catalog_job.h"
#include "base/text/number.h"
#include "base/text/case.h"
#include "json/array_stream.h"
#include "json/members.h"
#include "services/sync/catalog_rows.h"
#include "services/sync/gather_ahead.h"
#include "services/sync/import_transaction.h"
#include "services/sync/work_files.h"

namespace cv::lorcast {

namespace {

using json::Value;
using json::copy_or_null;
using json::join;
using json::member;
using json::strings_to_json_array;
using json::text_at;
using json::text_of;

// A row in which nothing but the stamp would change is left alone and
// stamped apart (`CatalogRows::stamp_unchanged_rows`).
constexpr const char* kCardUpsert =
    "INSERT INTO cards (oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, "
    "legalities, layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes, updated_at) "
    "SELECT c0, c1, NULL, c2, c3, c4, c5, c5, c6, c7, c8, 0, NULL, c9, c10, NULL, NULL, 'lorcana', c11, ?2 "
    "FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(oracle_id) DO UPDATE SET name = excluded.name, cmc = excluded.cmc, type_line = excluded.type_line, "
    "oracle_text = excluded.oracle_text, colors = excluded.colors, color_identity = excluded.color_identity, "
    "keywords = excluded.keywords, legalities = excluded.legalities, layout = excluded.layout, "
    "power = excluded.power, toughness = excluded.toughness, game = excluded.game, "
    "attributes = excluded.attributes, updated_at = excluded.updated_at "
    "WHERE (cards.name, cards.cmc, cards.type_line, cards.oracle_text, cards.colors, cards.color_identity, "
    "cards.keywords, cards.legalities, cards.layout, cards.power, cards.toughness, cards.game, cards.attributes) "
    "IS NOT (excluded.name, excluded.cmc, excluded.type_line, excluded.oracle_text, excluded.colors, "
    "excluded.color_identity, excluded.keywords, excluded.legalities, excluded.layout, excluded.power, "
    "excluded.toughness, excluded.game, excluded.attributes)";

// The name is left to `kPrintingRename`, which touches only changed names:
// each rewrite of a name rewrites its entry in the name index.
constexpr const char* kPrintingUpsert =
    "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, lang, "
    "image_small, image_normal, image_art_crop, released_at, finishes, promo, game, updated_at) "
    "SELECT c0, c1, c2, c3, c4, c5, c6, 'en', c7, c8, NULL, c9, '[\"nonfoil\",\"foil\"]', 0, 'lorcana', ?2 "
    "FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(scryfall_id) DO UPDATE SET oracle_id = excluded.oracle_id, "
    "set_code = excluded.set_code, set_name = excluded.set_name, collector_number = excluded.collector_number, "
    "rarity = excluded.rarity, image_small = excluded.image_small, image_normal = excluded.image_normal, "
    "released_at = excluded.released_at, finishes = excluded.finishes, game = excluded.game, "
    "updated_at = excluded.updated_at "
    "WHERE (card_printings.oracle_id, card_printings.set_code, card_printings.set_name, "
    "card_printings.collector_number, card_printings.rarity, card_printings.image_small, "
    "card_printings.image_normal, card_printings.released_at, card_printings.finishes, card_printings.game) "
    "IS NOT (excluded.oracle_id, excluded.set_code, excluded.set_name, excluded.collector_number, excluded.rarity, "
    "excluded.image_small, excluded.image_normal, excluded.released_at, excluded.finishes, excluded.game)";

constexpr const char* kPrintingRename =
    "UPDATE card_printings SET name = r.c2 FROM cv_rows(?1) r "
    "WHERE card_printings.scryfall_id = r.c0 AND card_printings.name IS NOT r.c2";

constexpr const char* kSetUpsert =
    "INSERT INTO sets (code, name, set_type, released_at, card_count, icon_svg_uri, game) "
    "SELECT c0, c1, NULL, c2, NULL, NULL, 'lorcana' FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(code) DO UPDATE SET name = excluded.name, released_at = excluded.released_at, game = excluded.game";

constexpr const char* kPriceUpsert =
    "INSERT INTO prices (scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix, captured_at) "
    "SELECT c0, c1, c2, NULL, NULL, NULL, NULL, ?2 FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(scryfall_id) DO UPDATE SET usd = excluded.usd, usd_foil = excluded.usd_foil, "
    "captured_at = excluded.captured_at";

constexpr const char* kHistoryInsert =
    "INSERT INTO price_history (scryfall_id, usd, usd_foil, eur, tix, captured_at, source) "
    "SELECT c0, c1, c2, NULL, NULL, ?2, 'lorcast' FROM cv_rows(?1)";

// Cards gathered before their rows are written, one statement per table.
constexpr size_t kCardsPerWrite = 500;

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

// The rows of the cards given since the last write, in the order of the
// list; a card or set named twice is written once, with its last values.
class CardRows {
 public:
  explicit CardRows(std::string stamp)
      : rows_({kCardUpsert, kPrintingUpsert, kPrintingRename, kSetUpsert, kPriceUpsert, kHistoryInsert},
              {.cards = 12, .printings = 10, .sets = 3, .prices = 3, .history = 3}, std::move(stamp)) {
    rows_.stamp_unchanged_rows();
  }

  // False, gathering nothing, for a card without a text id or not in English.
  bool add(const Value& card, sync::CatalogSyncResult& counts) {
    const auto id = text_of(card, "id");
    if (!id) return false;
    if (const Value* lang = member(card, "lang"); lang && lang->is_string() && lang->get_ref<const std::string&>() != "en")
      return false;

    const std::string name = lorcast_full_name(card);
    const std::string oracle_id = "lorcana:" + text::unicode_lower(name);
    const auto inks = lorcast_inks(card);
    const Value* cost = member(card, "cost");
    const Value* keywords = member(card, "keywords");
    const Value* legalities = member(card, "legalities");

    rows_.card(oracle_id)
        .add(oracle_id)
        .add(name)
        .add(cost && cost->is_number() ? cost->get<double>() : 0.0)
        .add(lorcast_type_line(card))
        .add(text_of(card, "text"))
        .add(strings_to_json_array(inks).dump())
        .add(keywords && keywords->is_array() ? std::optional<std::string>(keywords->dump()) : std::nullopt)
        .add(legalities ? std::optional<std::string>(legalities->dump()) : std::nullopt)
        .add(text_of(card, "layout"))
        .add(json_scalar_text(member(card, "strength")))
        .add(json_scalar_text(member(card, "willpower")))
        .add(attributes(card, inks));
    ++counts.cards_upserted;

    const auto set_code = text_at(pointer(card, {"set", "code"}));
    const auto set_name = text_at(pointer(card, {"set", "name"}));
    const auto released = text_of(card, "released_at");
    const auto rarity = text_of(card, "rarity");
    const std::optional<std::string> code = set_code ? std::optional(text::unicode_lower(*set_code)) : std::nullopt;
    rows_.printing()
        .add(*id)
        .add(oracle_id)
        .add(name)
        .add(code)
        .add(set_name)
        .add(text_of(card, "collector_number"))
        .add(rarity ? std::optional<std::string>(text::unicode_lower(*rarity)) : std::nullopt)
        .add(text_at(pointer(card, {"image_uris", "digital", "small"})))
        .add(text_at(pointer(card, {"image_uris", "digital", "normal"})))
        .add(released);

    if (code && set_name) {
      rows_.set(*code).add(*code).add(*set_name).add(released);
      ++counts.sets_upserted;
    }

    const auto usd = lorcast_price(pointer(card, {"prices", "usd"}));
    const auto usd_foil = lorcast_price(pointer(card, {"prices", "usd_foil"}));
    ++counts.printings_upserted;
    rows_.price().add(*id).add(usd).add(usd_foil);
    if (usd || usd_foil) {
      rows_.history().add(*id).add(usd).add(usd_foil);
      ++counts.prices_recorded;
    }
    ++gathered_;
    return true;
  }

  size_t gathered() const noexcept { return gathered_; }

  // Writes the rows in the caller's transaction and forgets them. Throws
  // db::SqliteError.
  void write(db::Connection& conn) {
    rows_.flush(conn);
    gathered_ = 0;
  }

 private:
  sync::CatalogRows rows_;
  size_t gathered_ = 0;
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

sync::CatalogSyncResult write_lorcast_cards(db::Connection& conn, const CardFeed& feed,
                                            const sync::ProgressReporter& report, uint64_t total) {
  const std::string stamp = cards::rfc3339_now();
  sync::CatalogSyncResult counts;
  sync::ImportTransaction tx(conn, sync::ImportTransaction::for_game(conn, "lorcana"), &counts.phases);
  {
    // The list is read and its rows gathered on a thread of their own.
    sync::GatherAhead<CardRows> gather(feed, stamp, kProgressEvery, kCardsPerWrite);
    gather.write_all(report, total, kImportMessage, counts, [&](CardRows& rows) { rows.write(conn); });
    report(sync::phase::kImport, total, total, kImportMessage);
  }
  tx.restore();
  {
    const sync::StepTimer timer(&counts.phases, sync::ImportPhases::kDefaults);
    sync::rebuild_default_printing(conn);
  }
  tx.commit();
  return counts;
}

sync::CatalogSyncResult write_lorcast_cards(db::Connection& conn, const json::Value& cards,
                                            const sync::ProgressReporter& report, uint64_t total) {
  return write_lorcast_cards(
      conn,
      [&](const std::function<void(const Value&)>& each) {
        for (const Value& card : cards) each(card);
      },
      report, total);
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

  const std::filesystem::path folder = options.work_dir.empty() ? sync::bulk_folder_of(conn) : options.work_dir;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw AppError::io("cannot create " + folder.string() + ": " + ec.message());
  const std::filesystem::path file = folder / sync::kLorcastList;
  const sync::RemovedAtEnd cleanup(file);

  // To disk as it arrives, then read back card by card: memory holds one
  // card whatever the size of the list.
  net::DownloadResult got;
  try {
    net::HttpRequest request;
    request.url = options.api_base + std::string(kBulkPath);
    got = client->download(request, file);
  } catch (const net::TransportError& e) {
    throw AppError::network(e.what());
  }
  if (got.response.status >= 400)
    throw AppError::invalid_input("Lorcast bulk download failed: " + net::status_error_text(got.response));
  report(sync::phase::kImport, 0, 0, kImportMessage);

  const json::JsonSource source =
      got.stored ? json::JsonSource::file(file) : json::JsonSource::text(got.response.body);
  json::ArrayScan scan;
  try {
    scan = json::scan_array(source, "");
  } catch (const json::SyntaxError& e) {
    throw AppError::invalid_input(std::string("unexpected Lorcast response: ") + e.what());
  } catch (const std::exception& e) {
    throw AppError::io(e.what());
  }
  if (!scan.is_array)
    throw AppError::invalid_input("unexpected Lorcast response: invalid type: " + scan.found + ", expected a sequence");

  const sync::CatalogSyncResult counts = write_lorcast_cards(
      conn,
      [&](const std::function<void(const Value&)>& each) {
        try {
          json::for_each_element(source, "", scan, [&](Value& card) { each(card); });
        } catch (const json::SyntaxError& e) {
          throw AppError::invalid_input(std::string("unexpected Lorcast response: ") + e.what());
        }
      },
      report, scan.length);
  report(sync::phase::kDone, scan.length, scan.length, kDoneMessage);
  return counts;
}

}  // namespace cv::lorcast
