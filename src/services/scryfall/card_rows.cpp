#include "services/scryfall/card_rows.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace cv::scryfall {

namespace {

// Both upserts leave a row alone whose values and stamp are already those
// gathered: an update rewrites the index entries of every column it names,
// changed or not. (In a first import: a card met again with the same values.)
constexpr const char* kCardUpsert =
    "INSERT INTO cards (oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, "
    "legalities, layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, attributes, updated_at) "
    "SELECT c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, c15, c16, c17, c18 FROM cv_rows(?1) "
    "WHERE true "
    "ON CONFLICT(oracle_id) DO UPDATE SET name = excluded.name, mana_cost = excluded.mana_cost, cmc = excluded.cmc, "
    "type_line = excluded.type_line, oracle_text = excluded.oracle_text, colors = excluded.colors, "
    "color_identity = excluded.color_identity, keywords = excluded.keywords, legalities = excluded.legalities, "
    "layout = excluded.layout, reserved = excluded.reserved, edhrec_rank = excluded.edhrec_rank, "
    "power = excluded.power, toughness = excluded.toughness, loyalty = excluded.loyalty, "
    "all_parts = excluded.all_parts, "
    "attributes = CASE WHEN cards.game = 'mtg' THEN excluded.attributes ELSE cards.attributes END, "
    "updated_at = excluded.updated_at "
    "WHERE (cards.name, cards.mana_cost, cards.cmc, cards.type_line, cards.oracle_text, cards.colors, "
    "cards.color_identity, cards.keywords, cards.legalities, cards.layout, cards.reserved, cards.edhrec_rank, "
    "cards.power, cards.toughness, cards.loyalty, cards.all_parts, cards.updated_at) IS NOT (excluded.name, "
    "excluded.mana_cost, excluded.cmc, excluded.type_line, excluded.oracle_text, excluded.colors, "
    "excluded.color_identity, excluded.keywords, excluded.legalities, excluded.layout, excluded.reserved, "
    "excluded.edhrec_rank, excluded.power, excluded.toughness, excluded.loyalty, excluded.all_parts, "
    "excluded.updated_at) "
    "OR (cards.game = 'mtg' AND cards.attributes IS NOT excluded.attributes)";

// The name is left to `kPrintingRename`: naming it here would rewrite the
// printing's entry in the name index (a trigger on any update of `name`) on
// every sync, changed or not.
constexpr const char* kPrintingUpsert =
    "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, lang, "
    "image_small, image_normal, image_art_crop, released_at, finishes, promo, updated_at) "
    "SELECT c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14 FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(scryfall_id) DO UPDATE SET oracle_id = excluded.oracle_id, "
    "set_code = excluded.set_code, set_name = excluded.set_name, collector_number = excluded.collector_number, "
    "rarity = excluded.rarity, lang = excluded.lang, image_small = excluded.image_small, "
    "image_normal = excluded.image_normal, image_art_crop = excluded.image_art_crop, "
    "released_at = excluded.released_at, finishes = excluded.finishes, promo = excluded.promo, "
    "updated_at = excluded.updated_at "
    "WHERE (card_printings.oracle_id, card_printings.set_code, card_printings.set_name, "
    "card_printings.collector_number, card_printings.rarity, card_printings.lang, card_printings.image_small, "
    "card_printings.image_normal, card_printings.image_art_crop, card_printings.released_at, "
    "card_printings.finishes, card_printings.promo, card_printings.updated_at) IS NOT (excluded.oracle_id, "
    "excluded.set_code, excluded.set_name, excluded.collector_number, excluded.rarity, excluded.lang, "
    "excluded.image_small, excluded.image_normal, excluded.image_art_crop, excluded.released_at, "
    "excluded.finishes, excluded.promo, excluded.updated_at)";

constexpr const char* kPrintingRename =
    "UPDATE card_printings SET name = r.c2 FROM cv_rows(?1) r "
    "WHERE card_printings.scryfall_id = r.c0 AND card_printings.name IS NOT r.c2";

constexpr const char* kSetUpsert =
    "INSERT INTO sets (code, name, set_type, released_at, card_count, icon_svg_uri) "
    "SELECT c0, c1, NULL, c2, NULL, NULL FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(code) DO UPDATE SET name = excluded.name, set_type = excluded.set_type, "
    "released_at = excluded.released_at";

constexpr const char* kPriceUpsert =
    "INSERT INTO prices (scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix, captured_at) "
    "SELECT c0, c1, c2, c3, c4, c5, c6, c7 FROM cv_rows(?1) WHERE true "
    "ON CONFLICT(scryfall_id) DO UPDATE SET usd = excluded.usd, usd_foil = excluded.usd_foil, "
    "usd_etched = excluded.usd_etched, eur = excluded.eur, eur_foil = excluded.eur_foil, tix = excluded.tix, "
    "captured_at = excluded.captured_at";

// The rows the upserts above would leave alone, names included; see
// `CatalogSql::card_same`. Unary `+` keeps the indexes on the compared
// columns from driving the join: each row is found by its key. A card of
// another game keeps its `attributes`, so they count only for Magic's.
constexpr const char* kCardSame =
    "UPDATE cards SET updated_at = ?2 FROM cv_rows(?1) r WHERE cards.oracle_id = r.c0 "
    "AND (+cards.name, +cards.mana_cost, +cards.cmc, +cards.type_line, +cards.oracle_text, +cards.colors, "
    "+cards.color_identity, +cards.keywords, +cards.legalities, +cards.layout, +cards.reserved, "
    "+cards.edhrec_rank, +cards.power, +cards.toughness, +cards.loyalty, +cards.all_parts) IS "
    "(r.c1, r.c2, r.c3, r.c4, r.c5, r.c6, r.c7, r.c8, r.c9, r.c10, r.c11, r.c12, r.c13, r.c14, r.c15, r.c16) "
    "AND (+cards.game IS NOT 'mtg' OR +cards.attributes IS r.c17) RETURNING cards.oracle_id";
constexpr const char* kPrintingSame =
    "UPDATE card_printings SET updated_at = ?2 FROM cv_rows(?1) r WHERE card_printings.scryfall_id = r.c0 "
    "AND (+card_printings.oracle_id, +card_printings.name, +card_printings.set_code, +card_printings.set_name, "
    "+card_printings.collector_number, +card_printings.rarity, +card_printings.lang, +card_printings.image_small, "
    "+card_printings.image_normal, +card_printings.image_art_crop, +card_printings.released_at, "
    "+card_printings.finishes, +card_printings.promo) IS "
    "(r.c1, r.c2, r.c3, r.c4, r.c5, r.c6, r.c7, r.c8, r.c9, r.c10, r.c11, r.c12, r.c13) "
    "RETURNING card_printings.scryfall_id";

// The cards whose default printing writing the batch's printings may
// change: that of a printing new to the catalogue, moved from another card
// (and the card it leaves) or with another release date (all the choice
// reads). Every other card keeps its choice, so a sync of an unchanged file
// picks none again.
constexpr const char* kDefaultChanges =
    "SELECT r.c1, CASE WHEN p.oracle_id IS NOT r.c1 THEN p.oracle_id END "
    "FROM cv_rows(?1) r LEFT JOIN card_printings p ON p.scryfall_id = r.c0 "
    "WHERE p.scryfall_id IS NULL OR p.oracle_id IS NOT r.c1 OR p.released_at IS NOT r.c11";

constexpr const char* kHistoryInsert =
    "INSERT INTO price_history (scryfall_id, usd, usd_foil, eur, tix, captured_at, source) "
    "SELECT c0, c1, c2, c3, c4, ?2, 'scryfall' FROM cv_rows(?1)";

template <class T>
const std::optional<T>& first_of(const std::optional<T>& a, const std::optional<T>& b) {
  return a ? a : b;
}

template <class T>
const std::optional<T>& first_of(const std::optional<T>& a, const std::optional<T>& b, const std::optional<T>& c) {
  return a ? a : (b ? b : c);
}

const CardFace kNoFace;

}  // namespace

std::optional<std::string> card_colors(const CardObject& c) {
  if (c.colors) return c.colors;
  std::vector<std::string> all;
  bool any = false;
  for (const CardFace& f : c.faces) {
    if (!f.colors) continue;
    any = true;
    const json::Value colors = json::Value::parse(*f.colors);
    for (const json::Value& v : colors)
      if (v.is_string()) all.push_back(v.get<std::string>());
  }
  if (!any) return std::nullopt;
  // Scryfall lists colours in letter order; so does the union.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return json::Value(all).dump();
}

std::optional<std::string> face_values(const CardObject& c) {
  if (c.faces.size() < 2) return std::nullopt;
  json::Value faces = json::Value::array();
  for (const CardFace& f : c.faces) {
    json::Value face = json::Value::object();
    // The card's own rules text is the whole card's; its own power,
    // toughness and loyalty are one face's (a flip card's first half's), so
    // another face's differing figure is kept too.
    if (!c.oracle_text && f.oracle_text) face["oracle_text"] = *f.oracle_text;
    for (const auto& [name, own, value] : {std::tuple{"power", &c.power, &f.power},
                                           std::tuple{"toughness", &c.toughness, &f.toughness},
                                           std::tuple{"loyalty", &c.loyalty, &f.loyalty}})
      if (*value && *own != *value) face[name] = **value;
    if (!face.empty()) faces.push_back(std::move(face));
  }
  if (faces.empty()) return std::nullopt;
  return json::Value{{"faces", std::move(faces)}}.dump();
}

CardWriter::CardWriter(std::string stamp, sync::DefaultPrintings& defaults)
    : defaults_(defaults),
      rows_({kCardUpsert, kPrintingUpsert, kPrintingRename, kSetUpsert, kPriceUpsert, kHistoryInsert, kCardSame,
             kPrintingSame, kDefaultChanges},
            {.cards = 19, .printings = 15, .sets = 3, .prices = 8, .history = 5}, std::move(stamp)) {}

bool GatheredCards::same_as_last(std::string_view oracle_id, std::string_view values) {
  // Two independent 64-bit digests: a false match would leave a changed card
  // unwritten.
  uint64_t fnv = 1469598103934665603ull;
  for (const unsigned char ch : values) fnv = (fnv ^ ch) * 1099511628211ull;
  const Digest digest{std::hash<std::string_view>{}(values), fnv};
  auto [it, fresh] = last_.try_emplace(std::string(oracle_id), digest);
  if (fresh) return false;
  const bool same = it->second.a == digest.a && it->second.b == digest.b;
  it->second = digest;
  return same;
}

bool CardWriter::add(const CardObject& c, sync::CatalogSyncResult& counts, sync::DefaultChoice* choice,
                     sync::NameIndexBuild* names, GatheredCards* seen) {
  if (!c.id) return false;
  if (c.lang && *c.lang != "en") return false;
  const std::string& id = *c.id;

  const CardFace* first = !c.faces.empty() && c.faces.front().is_object ? &c.faces.front() : nullptr;
  // A card without its own oracle id (a reversible card shows one card on
  // both sides) is that card: the first face carrying an oracle id gives the
  // identity and describes the card, so that this printing joins the card's
  // other printings instead of standing alone, and writes the card's own name
  // and cost rather than the two-sided ones.
  const CardFace* identity = nullptr;
  if (!c.oracle_id) {
    for (const CardFace& f : c.faces) {
      if (f.is_object && f.oracle_id) {
        identity = &f;
        break;
      }
    }
  }
  const CardFace& face = first ? *first : kNoFace;
  const CardFace& own = identity ? *identity : kNoFace;

  const std::string oracle_id = c.oracle_id ? *c.oracle_id : identity ? *identity->oracle_id : "card:" + id;
  const std::string name = own.name ? *own.name : c.name ? *c.name : std::string();

  const std::optional<std::string>& mana_cost = first_of(own.mana_cost, c.mana_cost, face.mana_cost);
  const double cmc = first_of(own.cmc, c.cmc).value_or(0.0);
  const std::optional<std::string>& type_line = first_of(own.type_line, c.type_line, face.type_line);
  const std::optional<std::string>& oracle_text = first_of(own.oracle_text, c.oracle_text, face.oracle_text);
  const std::optional<std::string> colors = own.colors ? own.colors : card_colors(c);
  const std::optional<std::string>& power = first_of(own.power, c.power, face.power);
  const std::optional<std::string>& toughness = first_of(own.toughness, c.toughness, face.toughness);
  const std::optional<std::string>& loyalty = first_of(own.loyalty, c.loyalty, face.loyalty);
  // A reversible card shows one card on both sides: nothing to add.
  const std::optional<std::string> faces = identity ? std::nullopt : face_values(c);
  bool gathered_before = false;
  if (seen) {
    std::string values;
    const auto text = [&](const std::optional<std::string>& v) {
      // Each text after its length: no two lists of values run together alike.
      const uint64_t size = v ? v->size() + 1 : 0;
      values.append(reinterpret_cast<const char*>(&size), sizeof size);
      if (v) values += *v;
    };
    for (const std::optional<std::string>* v :
         {&mana_cost, &type_line, &oracle_text, &colors, &c.color_identity, &c.keywords, &c.legalities, &c.layout,
          &power, &toughness, &loyalty, &c.all_parts, &faces})
      text(*v);
    text(name);
    values.append(reinterpret_cast<const char*>(&cmc), sizeof cmc);
    values += c.reserved ? '1' : '0';
    if (c.edhrec_rank) values.append(reinterpret_cast<const char*>(&*c.edhrec_rank), sizeof *c.edhrec_rank);
    gathered_before = seen->same_as_last(oracle_id, values);
  }
  if (!gathered_before) {
    rows_.card(oracle_id)
        .add(oracle_id)
        .add(name)
        .add(mana_cost)
        .add(cmc)
        .add(type_line)
        .add(oracle_text)
        .add(colors)
        .add(c.color_identity)
        .add(c.keywords)
        .add(c.legalities)
        .add(c.layout)
        .add(c.reserved)
        .add(c.edhrec_rank)
        .add(power)
        .add(toughness)
        .add(loyalty)
        .add(c.all_parts)
        .add(faces)
        .add(rows_.stamp());
  }
  ++counts.cards_upserted;

  // The card's own picture links when it has the member at all, else its first face's.
  const ImageLinks& images = c.has_image_uris ? c.images : face.images;
  const std::string_view printing_name = identity && c.name ? std::string_view(*c.name) : std::string_view(name);
  rows_.printing(id)
      .add(id)
      .add(oracle_id)
      .add(printing_name)
      .add(c.set)
      .add(c.set_name)
      .add(c.collector_number)
      .add(c.rarity)
      .add("en")
      .add(images.small)
      .add(images.normal)
      .add(images.art_crop)
      .add(c.released_at)
      .add(c.finishes)
      .add(c.promo)
      .add(rows_.stamp());
  if (choice) choice->offer(id, oracle_id, c.released_at);
  if (names) names->add(printing_name);
  ++counts.printings_upserted;

  if (c.set && c.set_name) {
    rows_.set(*c.set).add(*c.set).add(*c.set_name).add(c.released_at);
    ++counts.sets_upserted;
  }

  const PriceSet& p = c.prices;
  rows_.price().add(id).add(p.usd).add(p.usd_foil).add(p.usd_etched).add(p.eur).add(p.eur_foil).add(p.tix).add(rows_.stamp());
  if (p.usd || p.usd_foil || p.eur || p.tix) {
    rows_.history().add(id).add(p.usd).add(p.usd_foil).add(p.eur).add(p.tix);
    ++counts.prices_recorded;
  }
  return true;
}

bool CardWriter::flush(db::Connection& conn, bool note_moves, bool leave_unchanged) {
  rows_.stamp_unchanged_rows(leave_unchanged);
  return rows_.flush(conn, note_moves ? &defaults_ : nullptr);
}

}  // namespace cv::scryfall
