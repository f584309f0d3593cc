/*
 * Imports the Yu-Gi-Oh! card list. import_ygoprodeck downloads the list to a work file, scans the
 * `data` array once to learn its length, then streams each element into write_ygoprodeck_cards.
 * There, CardRows turns each card into rows for cards, card_printings, sets, prices and
 * price_history, and the gatherer writes a batch every kCardsPerWrite cards, all inside one
 * ImportTransaction. After the last card, tx.restore() runs, references to leftover passcode
 * printings are moved, default printings are rebuilt, and only then is the transaction committed.
 */
#include "services/ygoprodeck/ygoprodeck_import.h"

#include <unordered_set>
#include <vector>

#include "db/connection.h"
#include "json/array_stream.h"

#include "base/app_error.h"
#include "net/http_client.h"
#include "services/cards/stamp.h"
#include "services/sync/catalog_job.h"
#include "services/sync/catalog_rows.h"
#include "services/sync/gather_ahead.h"
#include "services/sync/import_transaction.h"
#include "services/sync/work_files.h"
#include "services/ygoprodeck/card_fields.h"
#include "services/ygoprodeck/legacy_ids.h"

namespace cv::ygoprodeck {

namespace {

// The columns a later import may change; the rest (mana cost, keywords,
// layout, …) keep what the first insert gave them.
// A row in which nothing but the stamp would change is left alone and
// stamped apart (`CatalogRows::stamp_unchanged_rows`).
constexpr const char* kCardUpsert =
    "INSERT INTO cards (oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, "
    "legalities, layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes, updated_at) "
    "SELECT c0, c1, NULL, c2, c3, c4, c5, c5, NULL, c6, NULL, 0, NULL, c7, c8, NULL, NULL, 'yugioh', c9, ?2 "
    "FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(oracle_id) DO UPDATE SET name = excluded.name, cmc = excluded.cmc, type_line = excluded.type_line, "
    "oracle_text = excluded.oracle_text, colors = excluded.colors, color_identity = excluded.color_identity, "
    "legalities = excluded.legalities, power = excluded.power, toughness = excluded.toughness, game = excluded.game, "
    "attributes = excluded.attributes, updated_at = excluded.updated_at "
    "WHERE (cards.name, cards.cmc, cards.type_line, cards.oracle_text, cards.colors, cards.color_identity, "
    "cards.legalities, cards.power, cards.toughness, cards.game, cards.attributes) IS NOT (excluded.name, "
    "excluded.cmc, excluded.type_line, excluded.oracle_text, excluded.colors, excluded.color_identity, "
    "excluded.legalities, excluded.power, excluded.toughness, excluded.game, excluded.attributes)";

// The printing's `name` is left out here and set by kPrintingRename. Language, finishes and promo
// are constants given on insert only. On conflict the row is updated only when a listed column
// differs; IS NOT counts NULL as equal to NULL, so a NULL rarity that stays NULL is no change.
constexpr const char* kPrintingUpsert =
    "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, lang, "
    "image_small, image_normal, image_art_crop, released_at, finishes, promo, game, updated_at) "
    "SELECT c0, c1, c2, c3, c4, c5, c6, 'en', c7, c8, NULL, NULL, '[\"nonfoil\"]', 0, 'yugioh', ?2 "
    "FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(scryfall_id) DO UPDATE SET oracle_id = excluded.oracle_id, "
    "set_code = excluded.set_code, set_name = excluded.set_name, collector_number = excluded.collector_number, "
    "rarity = excluded.rarity, image_small = excluded.image_small, image_normal = excluded.image_normal, "
    "game = excluded.game, updated_at = excluded.updated_at "
    "WHERE (card_printings.oracle_id, card_printings.set_code, card_printings.set_name, "
    "card_printings.collector_number, card_printings.rarity, card_printings.image_small, card_printings.image_normal, "
    "card_printings.game) IS NOT (excluded.oracle_id, excluded.set_code, excluded.set_name, "
    "excluded.collector_number, excluded.rarity, excluded.image_small, excluded.image_normal, excluded.game)";

// The name is set apart, and only when it differs: naming it in the upsert
// would rewrite the printing's entry in the name index (a trigger on any
// update of `name`) for every printing of every sync, which made a sync of
// an unchanged list several times slower than the first one.
constexpr const char* kPrintingRename =
    "UPDATE card_printings SET name = r.c2 FROM cv_rows(?1) r "
    "WHERE card_printings.scryfall_id = r.c0 AND card_printings.name IS NOT r.c2";

// On conflict only `name` and `game` change; type, date, card count and icon keep what the first
// insert gave them, which is NULL for a set this import created.
constexpr const char* kSetUpsert =
    "INSERT INTO sets (code, name, set_type, released_at, card_count, icon_svg_uri, game) "
    "SELECT c0, c1, NULL, NULL, NULL, NULL, 'yugioh' FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(code) DO UPDATE SET name = excluded.name, game = excluded.game";

// One current price per printing, replaced on every import and stamped with ?2; a NULL c1 stores a
// NULL price.
constexpr const char* kPriceUpsert =
    "INSERT INTO prices (scryfall_id, usd, captured_at) SELECT c0, c1, ?2 FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(scryfall_id) DO UPDATE SET usd = excluded.usd, captured_at = excluded.captured_at";

// There is no conflict clause, so every import appends a new point; the other currencies are NULL
// and the source is fixed.
constexpr const char* kHistoryInsert =
    "INSERT INTO price_history (scryfall_id, usd, usd_foil, eur, tix, captured_at, source) "
    "SELECT c0, c1, NULL, NULL, NULL, ?2, 'ygoprodeck' FROM cv_rows(?1)";

// Cards gathered before their rows are written, one statement per table.
constexpr size_t kCardsPerWrite = 500;

// The part of a set code before its first hyphen: "LOB-EN001" → "LOB".
std::string_view set_prefix(std::string_view set_code) { return set_code.substr(0, set_code.find('-')); }

// Empty for a missing member or one that is not a text. The view points into the JSON value, so it
// is usable only while that value lives.
std::optional<std::string_view> text_view(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

// The rows of up to `kCardsPerWrite` cards of the list.
class CardRows {
 public:
  // The counts match the cN columns each statement reads: cards c0–c9, printings c0–c8, and sets,
  // prices and history c0–c1. A count that disagrees with its statement would shift every value
  // into the wrong column.
  explicit CardRows(std::string stamp)
      : rows_({kCardUpsert, kPrintingUpsert, kPrintingRename, kSetUpsert, kPriceUpsert, kHistoryInsert},
              {.cards = 10, .printings = 9, .sets = 2, .prices = 2, .history = 2}, std::move(stamp)) {
    rows_.stamp_unchanged_rows();
  }

  // False, writing nothing, for an element without a usable passcode.
  bool add(const json::Value& card, sync::CatalogSyncResult& counts) {
    // An `id` of 1234 gives the code "1234" and the oracle id "yugioh:1234"; the same oracle id on
    // a later import hits the ON CONFLICT path.
    const std::optional<int64_t> passcode = ygo_passcode(card);
    if (!passcode) return false;
    const std::string code = std::to_string(*passcode);
    const std::string oracle_id = "yugioh:" + code;
    // A missing or non-text name is written as an empty text rather than NULL.
    const std::string_view name = text_view(member(card, "name")).value_or(std::string_view());

    // The order follows c0–c9 of kCardUpsert. The colours text is c5, which fills both `colors`
    // and `color_identity`.
    rows_.card(oracle_id)
        .add(oracle_id)
        .add(name)
        .add(ygo_cmc(card))
        .add(ygo_type_line(card))
        .add(text_view(member(card, "desc")))
        .add(ygo_colors(card))
        .add(ygo_legalities(card))
        .add(json_value_text(card, "atk"))
        .add(json_value_text(card, "def"))
        .add(ygo_attributes(card));
    // Counted for every accepted card, even when the upsert's WHERE leaves the row unchanged.
    ++counts.cards_upserted;

    const YgoImages images = ygo_images(card);
    const std::optional<double> price = ygo_price(card);
    std::optional<std::string> first_printing;
    // The set persists across cards so its storage is reused, but it only ever holds the ids of
    // the current card's printings.
    seen_.clear();

    const json::Value* sets = member(card, "card_sets");
    // A card whose `card_sets` is absent, not an array or empty gets a single printing named by
    // the bare passcode.
    const bool has_sets = sets && sets->is_array() && !sets->empty();
    if (has_sets) {
      for (const json::Value& entry : *sets) {
        const std::string_view set_code = text_view(member(entry, "set_code")).value_or(std::string_view());
        const std::optional<std::string_view> set_name = text_view(member(entry, "set_name"));
        const std::optional<std::string_view> rarity = text_view(member(entry, "set_rarity"));

        // Code "1234", set code "LOB-EN001" and rarity "Super Rare" give
        // "1234-LOB-EN001-super-rare". A missing rarity gives "unknown", the same slug rarity_slug
        // returns for a rarity with no letters or digits, so the two give the same id. A missing
        // set code gives "1234--unknown".
        std::string id = code + "-" + std::string(set_code) + "-" + (rarity ? rarity_slug(*rarity) : "unknown");
        // Entries that repeat a set code and rarity slug would name the same printing twice. Only
        // the first is written, and the skipped ones count towards nothing.
        if (!seen_.insert(id).second) continue;
        // "LOB-EN001" becomes set code "LOB" and collector number "LOB-EN001". A code with no
        // hyphen is its own prefix, and an empty code gives an empty prefix.
        const std::string_view prefix = set_prefix(set_code);
        rows_.printing(id)
            .add(id)
            .add(oracle_id)
            .add(name)
            .add(prefix)
            .add(set_name)
            .add(set_code)
            .add(rarity)
            .add(images.small)
            .add(images.normal);
        // A set row is written only when the entry names its set, so a printing can carry a prefix
        // for which this import wrote no set. The counter rises once per entry, so a set shared by
        // many cards is counted many times.
        if (set_name) {
          rows_.set(prefix).add(prefix).add(*set_name);
          ++counts.sets_upserted;
        }
        ++counts.printings_upserted;

        // Every set printing gets the card's one price; when the card has none, the row carries a
        // NULL price.
        rows_.price().add(id).add(price);
        // The first entry that was not a duplicate becomes the printing that receives the history
        // point below.
        if (!first_printing) first_printing = std::move(id);
      }
    } else {
      // The passcode printing has no set, set name, collector number or rarity. For a setless card
      // it is the only printing, and the legacy repointing keeps it because it has no siblings.
      rows_.printing(code)
          .add(code)
          .add(oracle_id)
          .add(name)
          .add(nullptr)
          .add(nullptr)
          .add(nullptr)
          .add(nullptr)
          .add(images.small)
          .add(images.normal);
      ++counts.printings_upserted;
    }

    // Without a price no history point is written. A setless card also gets no price row, while
    // set printings already received NULL rows above.
    if (price) {
      // One history point per card and import, on its first printing.
      if (!has_sets) rows_.price().add(code).add(price);
      rows_.history().add(first_printing ? *first_printing : code).add(*price);
      ++counts.prices_recorded;
    }
    // Only accepted cards are counted; a skipped element adds nothing to the batch size.
    ++gathered_;
    return true;
  }

  size_t gathered() const noexcept { return gathered_; }

  // Writes the rows in the caller's transaction and forgets them. Throws
  // db::SqliteError.
  void write(db::Connection& conn) {
    // The statements run in the caller's open transaction. The count is reset so the next batch is
    // measured from zero.
    rows_.flush(conn);
    gathered_ = 0;
  }

 private:
  sync::CatalogRows rows_;
  std::unordered_set<std::string> seen_;
  size_t gathered_ = 0;
};

// A failure while building the client is turned into a network AppError, so callers meet the same
// error kind as for a failed exchange.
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

// Only the base address is read from the environment; the timeout, body limit and work folder keep
// their defaults.
YgoprodeckOptions YgoprodeckOptions::from_environment() {
  YgoprodeckOptions o;
  o.api_base = net::service_base(kApiVariable, kDefaultApiBase);
  return o;
}

sync::CatalogSyncResult write_ygoprodeck_cards(db::Connection& conn, const CardFeed& feed,
                                               const sync::ProgressReporter& report, uint64_t total) {
  // One stamp for the whole import, so every row written or refreshed in this run carries the same
  // updated_at and captured_at.
  const std::string stamp = cards::rfc3339_now();
  // The import is one transaction of some hundred megabytes of changed pages:
  // in the default 2 MB page cache they spill into the log and are read back
  // over and over.
  const db::ScopedCacheSize cache(conn, 64 * 1024);
  sync::CatalogSyncResult counts;
  // Phase timings go into counts.phases, which this function returns.
  sync::ImportTransaction tx(conn, sync::ImportTransaction::for_game(conn, "yugioh"), &counts.phases);
  {
    // The scoped block ends the gatherer before the later steps of the transaction. The report
    // after write_all gives the final position reached.
    sync::GatherAhead<CardRows> gather(feed, stamp, kProgressEvery, kCardsPerWrite);
    gather.write_all(report, total, kImportingMessage, counts, [&](CardRows& rows) { rows.write(conn); });
    report(sync::phase::kImport, gather.positions(), total, kImportingMessage);
  }
  // The order matters. Repointing needs every new set printing to be present already, because the
  // map picks a sibling printing out of card_printings. The default printings are rebuilt only
  // after the leftovers are deleted.
  tx.restore();
  repoint_legacy_ygo_ids(conn);
  {
    const sync::StepTimer timer(&counts.phases, sync::ImportPhases::kDefaults);
    sync::rebuild_default_printing(conn);
  }
  // Commit comes last, so a throw in any earlier step leaves no commit behind.
  tx.commit();
  return counts;
}

sync::CatalogSyncResult write_ygoprodeck_cards(db::Connection& conn, const json::Value& data,
                                               const sync::ProgressReporter& report, uint64_t total) {
  // When `data` is not an array the feed gives nothing, yet the transaction, the repointing and
  // the rebuild still run.
  return write_ygoprodeck_cards(
      conn,
      [&](const std::function<void(const json::Value&)>& each) {
        if (data.is_array())
          for (const json::Value& card : data) each(card);
      },
      report, total);
}

sync::CatalogSyncResult import_ygoprodeck(db::Connection& conn, const sync::ProgressReporter& report) {
  return import_ygoprodeck(conn, report, YgoprodeckOptions::from_environment());
}

sync::CatalogSyncResult import_ygoprodeck(db::Connection& conn, const sync::ProgressReporter& report,
                                          const YgoprodeckOptions& options) {
  report(sync::phase::kIndex, 0, 0, kContactingMessage);
  const net::HttpClient client = make_client(options);
  // An empty work_dir falls back to the bulk folder that belongs to this connection.
  const std::filesystem::path folder = options.work_dir.empty() ? sync::bulk_folder_of(conn) : options.work_dir;
  const sync::WorkFile work(folder, sync::kYgoprodeckList);
  const std::filesystem::path& file = work.path();

  // The list goes to disk as it arrives and is read back as a stream: held
  // in memory, text and parsed document took several times its size.
  net::DownloadResult got;
  // Transport failures and an over-long body become Network errors. The HTTP status is checked
  // only after the download returns.
  try {
    net::HttpRequest request;
    request.url = options.api_base + std::string(kCardInfoPath);
    got = client.download(request, file);
  } catch (const std::exception& e) {
    throw AppError::network(e.what());
  }
  // Only 400–599 is rejected here; any other status goes on to the scan.
  if (got.response.status >= 400 && got.response.status <= 599)
    throw AppError::invalid_input("YGOPRODeck download failed: " + net::status_error_text(got.response));
  report(sync::phase::kImport, 0, 0, kImportingMessage);

  // When the body was not stored to the file it is read from memory. The same source is read
  // twice, once to scan and once to stream.
  const json::JsonSource source =
      got.stored ? json::JsonSource::file(file) : json::JsonSource::text(got.response.body);
  json::ArrayScan scan;
  try {
    // First pass: finds `data` and counts its elements. Syntax errors become InvalidInput, and any
    // other failure, such as reading the file, becomes an IO error.
    scan = json::scan_array(source, "data");
  } catch (const json::SyntaxError& e) {
    throw AppError::invalid_input(std::string("unexpected YGOPRODeck response: ") + e.what());
  } catch (const std::exception& e) {
    throw AppError::io(e.what());
  }
  if (!scan.is_array) throw AppError::invalid_input("YGOPRODeck response had no card data");

  // The element count from the scan is the total that every progress report is measured against.
  const uint64_t total = scan.length;
  sync::CatalogSyncResult counts = write_ygoprodeck_cards(
      conn,
      [&](const std::function<void(const json::Value&)>& each) {
        try {
          // Second pass over the same source, reusing what the scan found; each element is handed
          // on as it is parsed.
          json::for_each_element(source, "data", scan, [&](json::Value& card) { each(card); });
        } catch (const json::SyntaxError& e) {
          // The file changed under us between the two readings.
          throw AppError::invalid_input(std::string("unexpected YGOPRODeck response: ") + e.what());
        }
      },
      report, total);
  // Reported only after write_ygoprodeck_cards has returned, which means the commit has already
  // happened.
  report(sync::phase::kDone, total, total, kDoneMessage);
  return counts;
}

}  // namespace cv::ygoprodeck
