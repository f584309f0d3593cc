#include "services/lorcast/lorcast_import.h"


#include <fstream>
#include <future>
#include <tuple>

#include "base/app_error.h"
#include "net/http_client.h"
#include "services/cards/stamp.h"
#include "services/sync/catalog_job.h"
#include "base/text/number.h"
#include "base/text/case.h"
#include "json/array_stream.h"
#include "json/members.h"
#include "json/text_reader.h"
#include "json/writer.h"
#include "services/sync/catalog_rows.h"
#include "services/sync/gather_ahead.h"
#include "services/sync/import_transaction.h"
#include "services/sync/name_index_build.h"
#include "services/sync/work_files.h"

namespace cv::lorcast {

namespace {

using json::Value;
using json::join;
using json::member;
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

// Lists up to this size (Lorcast's whole catalogue is a few megabytes) are
// read whole from memory; a larger one is read from disk as a stream.
constexpr uintmax_t kListHeldWhole = uintmax_t{64} << 20;

std::string full_name(const std::optional<std::string>& name, const std::optional<std::string>& version) {
  std::string full = name.value_or(std::string());
  if (version && !version->empty()) full += " - " + *version;
  return full;
}

std::vector<std::string> ink_list(std::vector<std::string> inks, const std::optional<std::string>& ink) {
  if (inks.empty() && ink) inks.push_back(*ink);
  return inks;
}

std::string type_line(const std::vector<std::string>& types, const std::vector<std::string>& classifications) {
  std::string line = join(types, " ");
  if (!classifications.empty()) line += " — " + join(classifications, ", ");
  return line;
}

// The JSON array of the ink list, as the JSON writer writes it.
std::string inks_json(const std::vector<std::string>& inks) {
  json::Writer w;
  w.begin_array();
  for (const std::string& ink : inks) w.string(ink);
  return w.end_array().take();
}

// The compact JSON of the card's attributes, its keys in byte order as in a
// written object; `inks` is the ink list's JSON.
std::string attributes(const LorcastCard& c, const std::string& inks) {
  json::Writer w(256);
  w.begin_object()
      .member_key("classifications").raw(c.classifications_json)
      .member_key("flavor_text").raw(c.flavor_text_json)
      .member_key("ink").raw(c.ink_json)
      .member_key("inks").raw(inks)
      .member_key("inkwell").raw(c.inkwell_json)
      .member_key("lore").raw(c.lore_json)
      .member_key("move_cost").raw(c.move_cost_json)
      .member_key("strength").raw(c.strength_json)
      .member_key("version");
  if (c.version) {
    w.string(*c.version);
  } else {
    w.null();
  }
  return w.member_key("willpower").raw(c.willpower_json).end_object().take();
}

// The rows of the cards given since the last write, in the order of the
// list; a card or set named twice is written once, with its last values.
class CardRows {
 public:
  // The printing's row: c0 its id, c1 its card's, c2 its name, …, c9 its
  // release date.
  static constexpr int kNameColumn = 2, kReleasedColumn = 9;

  explicit CardRows(std::string stamp)
      : rows_({kCardUpsert, kPrintingUpsert, kPrintingRename, kSetUpsert, kPriceUpsert, kHistoryInsert},
              {.cards = 12, .printings = 10, .sets = 3, .prices = 3, .history = 3}, std::move(stamp)) {
    rows_.stamp_unchanged_rows();
  }

  // False, gathering nothing, for a card without a text id or not in English.
  bool add(const LorcastCard& c, sync::CatalogSyncResult& counts) {
    if (!c.id) return false;
    if (c.lang && *c.lang != "en") return false;

    const std::string name = full_name(c.name, c.version);
    const std::string oracle_id = "lorcana:" + text::unicode_lower(name);
    const std::string inks = inks_json(ink_list(c.inks, c.ink));

    rows_.card(oracle_id)
        .add(oracle_id)
        .add(name)
        .add(c.cost.value_or(0.0))
        .add(type_line(c.types, c.classifications))
        .add(c.text)
        .add(inks)
        .add(c.keywords)
        .add(c.legalities)
        .add(c.layout)
        .add(c.strength)
        .add(c.willpower)
        .add(attributes(c, inks));
    ++counts.cards_upserted;

    const std::optional<std::string> code =
        c.set_code ? std::optional(text::unicode_lower(*c.set_code)) : std::nullopt;
    rows_.printing(*c.id)
        .add(*c.id)
        .add(oracle_id)
        .add(name)
        .add(code)
        .add(c.set_name)
        .add(c.collector_number)
        .add(c.rarity ? std::optional<std::string>(text::unicode_lower(*c.rarity)) : std::nullopt)
        .add(c.image_small)
        .add(c.image_normal)
        .add(c.released_at);

    if (code && c.set_name) {
      rows_.set(*code).add(*code).add(*c.set_name).add(c.released_at);
      ++counts.sets_upserted;
    }

    ++counts.printings_upserted;
    rows_.price().add(*c.id).add(c.usd).add(c.usd_foil);
    if (c.usd || c.usd_foil) {
      rows_.history().add(*c.id).add(c.usd).add(c.usd_foil);
      ++counts.prices_recorded;
    }
    ++gathered_;
    return true;
  }

  size_t gathered() const noexcept { return gathered_; }

  // Writes the rows that `gathered` holds with this one's statements,
  // prepared once for the whole list, in the caller's transaction, and
  // leaves `gathered` empty; `choice` and `names`, when given, are offered
  // each printing first. Answers whether every printing was new to the
  // catalogue. Throws db::SqliteError.
  bool write(CardRows& gathered, db::Connection& conn, sync::DefaultChoice* choice, sync::NameIndexBuild* names) {
    rows_.take_rows(gathered.rows_);
    gathered.gathered_ = 0;
    const db::RowBatch& printings = rows_.printings();
    for (size_t i = 0; (choice || names) && i < printings.size(); ++i) {
      if (choice) {
        const db::RowBatch::Cell& released = printings.cell(i, kReleasedColumn);
        choice->offer(printings.text(printings.cell(i, 0)), printings.text(printings.cell(i, 1)),
                      released.type == db::RowBatch::Type::Text ? std::optional<std::string>(printings.text(released))
                                                                : std::nullopt);
      }
      if (names) names->add(printings.text(printings.cell(i, kNameColumn)));
    }
    return rows_.flush(conn);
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
  return full_name(text_of(card, "name"), text_of(card, "version"));
}

std::vector<std::string> lorcast_inks(const json::Value& card) {
  return ink_list(json::strings_of(member(card, "inks")), text_of(card, "ink"));
}

std::string lorcast_type_line(const json::Value& card) {
  return type_line(json::strings_of(member(card, "type")), json::strings_of(member(card, "classifications")));
}

namespace {

using CardsFeed = sync::FeedOf<LorcastCard>;

sync::CatalogSyncResult write_cards(db::Connection& conn, const CardsFeed& feed, const sync::ProgressReporter& report,
                                    uint64_t total) {
  const std::string stamp = cards::rfc3339_now();
  sync::CatalogSyncResult counts;
  sync::ImportTransaction tx(conn, sync::ImportTransaction::for_game(conn, "lorcana"), &counts.phases);
  // Into a catalogue without any printing, of any game, each card's default
  // printing is picked as the rows go by, as the rebuild would pick it, so
  // that it need not read them all back; and the name index is built on a
  // thread of its own while the other indexes are (see name_index_build.h).
  // Unless a printing comes twice.
  std::optional<sync::DefaultChoice> choice;
  std::optional<sync::NameIndexBuild> names;
  if (tx.sets_aside() && !conn.query_int("SELECT 1 FROM card_printings LIMIT 1")) {
    choice.emplace();
    names.emplace(conn);
  }
  bool every_printing_new = true;
  {
    // The list is read and its rows gathered on a thread of their own.
    CardRows writer(stamp);
    sync::GatherAhead<CardRows, LorcastCard> gather(feed, stamp, kProgressEvery, kCardsPerWrite);
    gather.write_all(report, total, kImportMessage, counts, [&](CardRows& rows) {
      every_printing_new &= writer.write(rows, conn, choice ? &*choice : nullptr, names ? &*names : nullptr);
    });
    report(sync::phase::kImport, total, total, kImportMessage);
  }
  if (names && !every_printing_new) names.reset();
  {
    // Waited for at the end of the scope, whichever way it ends.
    std::future<void> built;
    if (names) built = std::async(std::launch::async, [&names] { names->build(); });
    tx.restore(names ? &*names : nullptr);
  }
  if (names) std::tie(counts.phases.name_index_wall, counts.phases.name_index_cpu) = names->build_seconds();
  {
    // After the indexes are back, as the rebuild writes: the table's pages,
    // and so the planner's statistics of them, are then the same too.
    const sync::StepTimer timer(&counts.phases, sync::ImportPhases::kDefaults);
    if (choice && every_printing_new) {
      sync::write_default_printing(conn, choice->take_rows());
    } else {
      sync::rebuild_default_printing(conn);
    }
  }
  tx.commit();
  return counts;
}

// The cards of a feed of parsed values, read the plain way.
CardsFeed parsed_cards(const CardFeed& feed) {
  return [&feed](const std::function<void(const LorcastCard&)>& each) {
    LorcastCard card;
    feed([&](const Value& v) {
      lorcast_card_from_json(v, card);
      each(card);
    });
  };
}

// The list's whole text when it is small enough to be held; none when not,
// or when it does not read (the stream's reading then words the fault).
std::optional<std::string> held_whole(const std::filesystem::path& file) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec || size > kListHeldWhole) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<size_t>(size), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return text;
}

// The reading of a list whose text is no JSON array fails with the JSON
// reader's words.
[[noreturn]] void unexpected(const json::SyntaxError& e) {
  throw AppError::invalid_input(std::string("unexpected Lorcast response: ") + e.what());
}

}  // namespace

sync::CatalogSyncResult write_lorcast_cards(db::Connection& conn, const CardFeed& feed,
                                            const sync::ProgressReporter& report, uint64_t total) {
  return write_cards(conn, parsed_cards(feed), report, total);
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
  const sync::WorkFile work(folder, sync::kLorcastList);
  const std::filesystem::path& file = work.path();

  // To disk as it arrives, then read back: whole when it is of the size
  // Lorcast sends, card by card when larger.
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

  // The list is checked and its elements found in one quick pass, before the
  // first write (the progress events need their count); each card is then
  // read from its own text, only the members kept. A list that pass does not
  // take is left to the JSON parser, which then also words any error.
  const std::optional<std::string> held = got.stored ? held_whole(file) : std::nullopt;
  const std::optional<std::string_view> text =
      got.stored ? (held ? std::optional<std::string_view>(*held) : std::nullopt) : got.response.body;
  if (const auto elements = text ? json::array_elements(*text) : std::nullopt) {
    const uint64_t total = elements->size();
    const CardsFeed read = [&](const std::function<void(const LorcastCard&)>& each) {
      LorcastCard card;
      for (std::string_view element : *elements) {
        try {
          read_lorcast_card(element, card);
        } catch (const json::SyntaxError& e) {
          unexpected(e);
        }
        each(card);
      }
    };
    const sync::CatalogSyncResult counts = write_cards(conn, read, report, total);
    report(sync::phase::kDone, total, total, kDoneMessage);
    return counts;
  }

  const json::JsonSource source = text ? json::JsonSource::text(*text) : json::JsonSource::file(file);
  json::ArrayScan scan;
  try {
    scan = json::scan_array(source, "");
  } catch (const json::SyntaxError& e) {
    unexpected(e);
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
          unexpected(e);
        }
      },
      report, scan.length);
  report(sync::phase::kDone, scan.length, scan.length, kDoneMessage);
  return counts;
}

}  // namespace cv::lorcast
