#include "services/ygoprodeck/ygoprodeck_import.h"

#include <unordered_set>

#include "base/app_error.h"
#include "net/http_client.h"
#include "services/cards/stamp.h"
#include "services/sync/catalog_job.h"
#include "services/ygoprodeck/card_fields.h"
#include "services/ygoprodeck/legacy_ids.h"

namespace cv::ygoprodeck {

namespace {

// The columns a later import may change; the rest (mana cost, keywords,
// layout, …) keep what the first insert gave them.
constexpr const char* kCardUpsert =
    "INSERT INTO cards (oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, "
    "legalities, layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes, updated_at) "
    "VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?6, ?7, NULL, ?8, NULL, 0, NULL, ?9, ?10, NULL, NULL, 'yugioh', ?11, ?12) "
    "ON CONFLICT(oracle_id) DO UPDATE SET name = excluded.name, cmc = excluded.cmc, type_line = excluded.type_line, "
    "oracle_text = excluded.oracle_text, colors = excluded.colors, color_identity = excluded.color_identity, "
    "legalities = excluded.legalities, power = excluded.power, toughness = excluded.toughness, game = excluded.game, "
    "attributes = excluded.attributes, updated_at = excluded.updated_at";

constexpr const char* kPrintingUpsert =
    "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, lang, "
    "image_small, image_normal, image_art_crop, released_at, finishes, promo, game, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'en', ?8, ?9, NULL, NULL, '[\"nonfoil\"]', 0, 'yugioh', ?10) "
    "ON CONFLICT(scryfall_id) DO UPDATE SET oracle_id = excluded.oracle_id, "
    "set_code = excluded.set_code, set_name = excluded.set_name, collector_number = excluded.collector_number, "
    "rarity = excluded.rarity, image_small = excluded.image_small, image_normal = excluded.image_normal, "
    "game = excluded.game, updated_at = excluded.updated_at";

// The name is set apart, and only when it differs: naming it in the upsert
// would rewrite the printing's entry in the name index (a trigger on any
// update of `name`) for every printing of every sync, which made a sync of
// an unchanged list several times slower than the first one.
constexpr const char* kPrintingRename =
    "UPDATE card_printings SET name = ?2 WHERE scryfall_id = ?1 AND name IS NOT ?2";

constexpr const char* kSetUpsert =
    "INSERT INTO sets (code, name, set_type, released_at, card_count, icon_svg_uri, game) "
    "VALUES (?1, ?2, NULL, NULL, NULL, NULL, 'yugioh') "
    "ON CONFLICT(code) DO UPDATE SET name = excluded.name, game = excluded.game";

constexpr const char* kPriceUpsert =
    "INSERT INTO prices (scryfall_id, usd, captured_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(scryfall_id) DO UPDATE SET usd = excluded.usd, captured_at = excluded.captured_at";

constexpr const char* kHistoryInsert =
    "INSERT INTO price_history (scryfall_id, usd, usd_foil, eur, tix, captured_at, source) "
    "VALUES (?1, ?2, NULL, NULL, NULL, ?3, 'ygoprodeck')";

struct Statements {
  db::Statement card;
  db::Statement printing;
  db::Statement set;
  db::Statement price;
  db::Statement history;
  db::Statement rename;
};

// The part of a set code before its first hyphen: "LOB-EN001" → "LOB".
std::string_view set_prefix(std::string_view set_code) { return set_code.substr(0, set_code.find('-')); }

class CardWriter {
 public:
  CardWriter(db::Connection& conn, std::string stamp)
      : st_{conn.prepare(kCardUpsert), conn.prepare(kPrintingUpsert), conn.prepare(kSetUpsert),
            conn.prepare(kPriceUpsert), conn.prepare(kHistoryInsert), conn.prepare(kPrintingRename)},
        stamp_(std::move(stamp)) {}

  // False, writing nothing, for an element without a usable passcode.
  bool write(const json::Value& card, sync::CatalogSyncResult& counts) {
    const std::optional<int64_t> passcode = ygo_passcode(card);
    if (!passcode) return false;
    const std::string code = std::to_string(*passcode);
    const std::string oracle_id = "yugioh:" + code;
    const json::Value* name_member = member(card, "name");
    const std::string name = name_member && name_member->is_string() ? name_member->get<std::string>() : "";
    const json::Value* desc = member(card, "desc");
    const std::string colors = ygo_colors(card);

    st_.card.reset();
    st_.card.bind(1, oracle_id)
        .bind(2, name)
        .bind(3, ygo_cmc(card))
        .bind(4, ygo_type_line(card))
        .bind(5, desc && desc->is_string() ? std::optional<std::string_view>(desc->get_ref<const std::string&>())
                                           : std::nullopt)
        .bind(6, colors)
        .bind(7, colors)
        .bind(8, ygo_legalities(card))
        .bind(9, json_value_text(card, "atk"))
        .bind(10, json_value_text(card, "def"))
        .bind(11, ygo_attributes(card))
        .bind(12, stamp_);
    st_.card.run();
    ++counts.cards_upserted;

    const YgoImages images = ygo_images(card);
    const std::optional<double> price = ygo_price(card);
    std::optional<std::string> first_printing;
    seen_.clear();

    const json::Value* sets = member(card, "card_sets");
    const bool has_sets = sets && sets->is_array() && !sets->empty();
    if (has_sets) {
      for (const json::Value& entry : *sets) {
        const json::Value* code_member = member(entry, "set_code");
        const std::string set_code = code_member && code_member->is_string() ? code_member->get<std::string>() : "";
        const json::Value* set_name = member(entry, "set_name");
        const json::Value* rarity = member(entry, "set_rarity");
        const bool has_name = set_name && set_name->is_string();
        const bool has_rarity = rarity && rarity->is_string();

        std::string id = code + "-" + set_code + "-" +
                         (has_rarity ? rarity_slug(rarity->get_ref<const std::string&>()) : std::string("unknown"));
        if (!seen_.insert(id).second) continue;
        const std::string_view prefix = set_prefix(set_code);

        st_.printing.reset();
        st_.printing.bind(1, id)
            .bind(2, oracle_id)
            .bind(3, name)
            .bind(4, prefix)
            .bind(5, has_name ? std::optional<std::string_view>(set_name->get_ref<const std::string&>()) : std::nullopt)
            .bind(6, set_code)
            .bind(7, has_rarity ? std::optional<std::string_view>(rarity->get_ref<const std::string&>()) : std::nullopt)
            .bind(8, images.small)
            .bind(9, images.normal)
            .bind(10, stamp_);
        st_.printing.run();
        rename(id, name);

        if (has_name) {
          st_.set.reset();
          st_.set.bind(1, prefix).bind(2, set_name->get_ref<const std::string&>());
          st_.set.run();
          ++counts.sets_upserted;
        }
        ++counts.printings_upserted;

        write_price(id, price);
        if (!first_printing) first_printing = std::move(id);
      }
    } else {
      st_.printing.reset();
      st_.printing.bind(1, code)
          .bind(2, oracle_id)
          .bind(3, name)
          .bind(4, nullptr)
          .bind(5, nullptr)
          .bind(6, nullptr)
          .bind(7, nullptr)
          .bind(8, images.small)
          .bind(9, images.normal)
          .bind(10, stamp_);
      st_.printing.run();
      rename(code, name);
      ++counts.printings_upserted;
    }

    if (price) {
      // One history point per card and import, on its first printing.
      const std::string& target = first_printing ? *first_printing : code;
      if (!has_sets) write_price(code, price);
      st_.history.reset();
      st_.history.bind(1, target).bind(2, *price).bind(3, stamp_);
      st_.history.run();
      ++counts.prices_recorded;
    }
    return true;
  }

 private:
  void rename(const std::string& id, const std::string& name) {
    st_.rename.reset();
    st_.rename.bind(1, id).bind(2, name);
    st_.rename.run();
  }

  void write_price(const std::string& id, const std::optional<double>& price) {
    st_.price.reset();
    st_.price.bind(1, id).bind(2, price).bind(3, stamp_);
    st_.price.run();
  }

  Statements st_;
  std::string stamp_;
  std::unordered_set<std::string> seen_;
};

// The import is one transaction of some hundred megabytes of changed pages.
// With the default 2 MB page cache they spill into the log and are read back
// over and over (each new printing also writes to the name index), which made
// a full list take minutes; 64 MB keeps it to seconds. The connection gets
// its own setting back afterwards.
class LargerPageCache {
 public:
  explicit LargerPageCache(db::Connection& conn) : conn_(conn) {
    previous_ = conn.query_int("PRAGMA cache_size");
    conn.exec("PRAGMA cache_size = -65536");
  }
  ~LargerPageCache() {
    if (previous_)
      sqlite3_exec(conn_.handle(), ("PRAGMA cache_size = " + std::to_string(*previous_)).c_str(), nullptr, nullptr,
                   nullptr);
  }
  LargerPageCache(const LargerPageCache&) = delete;
  LargerPageCache& operator=(const LargerPageCache&) = delete;

 private:
  db::Connection& conn_;
  std::optional<int64_t> previous_;
};

net::HttpClient make_client(const YgoprodeckOptions& options) {
  net::HttpOptions http;
  http.user_agent = kUserAgent;
  http.total_timeout = options.timeout;
  http.max_body_bytes = options.max_body_bytes;
  try {
    return net::HttpClient(std::move(http));
  } catch (const std::exception& e) {
    throw AppError::network(e.what());
  }
}

}  // namespace

YgoprodeckOptions YgoprodeckOptions::from_environment() {
  YgoprodeckOptions o;
  o.api_base = net::service_base(kApiVariable, kDefaultApiBase);
  return o;
}

sync::CatalogSyncResult write_ygoprodeck_cards(db::Connection& conn, const json::Value& data,
                                               const sync::ProgressReporter& report, uint64_t total) {
  const std::string stamp = cards::rfc3339_now();
  const LargerPageCache cache(conn);
  db::Transaction tx(conn);
  sync::CatalogSyncResult counts;
  const uint64_t length = data.is_array() ? data.size() : 0;
  {
    CardWriter writer(conn, stamp);
    if (data.is_array()) {
      uint64_t position = 0;
      for (const json::Value& card : data) {
        // Positions count every element, written or skipped.
        if (writer.write(card, counts) && position % kProgressEvery == 0)
          report(sync::phase::kImport, position, total, kImportingMessage);
        ++position;
      }
    }
    report(sync::phase::kImport, length, total, kImportingMessage);
  }
  repoint_legacy_ygo_ids(conn);
  sync::rebuild_default_printing(conn);
  tx.commit();
  return counts;
}

sync::CatalogSyncResult import_ygoprodeck(db::Connection& conn, const sync::ProgressReporter& report) {
  return import_ygoprodeck(conn, report, YgoprodeckOptions::from_environment());
}

sync::CatalogSyncResult import_ygoprodeck(db::Connection& conn, const sync::ProgressReporter& report,
                                          const YgoprodeckOptions& options) {
  report(sync::phase::kIndex, 0, 0, kContactingMessage);
  const net::HttpClient client = make_client(options);
  net::HttpResponse response;
  try {
    response = client.get(options.api_base + std::string(kCardInfoPath));
  } catch (const std::exception& e) {
    throw AppError::network(e.what());
  }
  if (response.status >= 400 && response.status <= 599)
    throw AppError::invalid_input("YGOPRODeck download failed: " + net::status_error_text(response));
  report(sync::phase::kImport, 0, 0, kImportingMessage);

  json::Value document;
  try {
    document = json::Value::parse(response.body);
  } catch (const json::Value::exception& e) {
    throw AppError::invalid_input(std::string("unexpected YGOPRODeck response: ") + e.what());
  }
  // The text is not needed once parsed; the document alone is large enough.
  std::string().swap(response.body);

  const json::Value* data = member(document, "data");
  if (!data || !data->is_array()) throw AppError::invalid_input("YGOPRODeck response had no card data");
  const uint64_t total = data->size();
  sync::CatalogSyncResult counts = write_ygoprodeck_cards(conn, *data, report, total);
  report(sync::phase::kDone, total, total, kDoneMessage);
  return counts;
}

}  // namespace cv::ygoprodeck
