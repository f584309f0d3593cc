/*
 * Reads one Scryfall card object's text into a CardObject in one of two ways. `read_card_object`
 * first tries `read_fast`, which walks the text once. It looks each member key up in small name
 * tables and hands the value to a typed reader, skipping every other value without building it. If
 * that pass throws `Bail`, the whole text is parsed into a `json::Value`, and
 * `card_object_from_json` reads the same members from it. That plain reading is what the fast one
 * must agree with. Price texts go through `text::parse_finite_decimal` on both paths.
 */
#include "services/scryfall/card_object.h"

#include <limits>

#include "base/app_error.h"
#include "base/text/number.h"
#include "json/members.h"
#include "json/text_reader.h"

namespace cv::scryfall {

// Assigns a fresh object, so every optional goes back to none, both flags to false and `faces` to
// empty.
void CardObject::clear() { *this = CardObject{}; }

// --- the plain reading, over a parsed value -------------------------------------------

namespace {

using json::Value;

using json::array_json_of;
using json::member;
using json::number_of;
using json::text_of;

// A null `uris` (member absent) leaves all three links as none.
ImageLinks links_of(const Value* uris) {
  ImageLinks links;
  if (!uris) return links;
  links.small = text_of(*uris, "small");
  links.normal = text_of(*uris, "normal");
  links.art_crop = text_of(*uris, "art_crop");
  return links;
}

}  // namespace

void card_object_from_json(const Value& v, CardObject& out) {
  // Cleared first, so this path never keeps values a failed fast pass left half-written.
  out.clear();
  out.id = text_of(v, "id");
  out.oracle_id = text_of(v, "oracle_id");
  out.name = text_of(v, "name");
  out.mana_cost = text_of(v, "mana_cost");
  out.cmc = number_of(v, "cmc");
  out.type_line = text_of(v, "type_line");
  out.oracle_text = text_of(v, "oracle_text");
  out.colors = array_json_of(v, "colors");
  out.color_identity = array_json_of(v, "color_identity");
  out.keywords = array_json_of(v, "keywords");
  // Legalities are kept whatever their JSON type, written back with `dump`.
  if (const Value* l = member(v, "legalities")) out.legalities = l->dump();
  out.layout = text_of(v, "layout");
  // Only a JSON boolean true sets the flag; a string "true" or the number 1 leaves it false.
  if (const Value* r = member(v, "reserved")) out.reserved = r->is_boolean() && r->get<bool>();
  // An unsigned value above the int64 maximum, for example 2^63, leaves the rank as none rather
  // than wrapping negative. A negative integer is kept, and a value that is neither kind leaves
  // none.
  if (const Value* e = member(v, "edhrec_rank")) {
    if (e->is_number_unsigned()) {
      if (e->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        out.edhrec_rank = static_cast<int64_t>(e->get<uint64_t>());
    } else if (e->is_number_integer()) {
      out.edhrec_rank = e->get<int64_t>();
    }
  }
  out.power = text_of(v, "power");
  out.toughness = text_of(v, "toughness");
  out.loyalty = text_of(v, "loyalty");
  out.all_parts = array_json_of(v, "all_parts");
  out.lang = text_of(v, "lang");
  out.set = text_of(v, "set");
  out.set_name = text_of(v, "set_name");
  out.collector_number = text_of(v, "collector_number");
  out.rarity = text_of(v, "rarity");
  // The flag records that the member exists even when `links_of` finds no usable link in it.
  if (const Value* uris = member(v, "image_uris")) {
    out.has_image_uris = true;
    out.images = links_of(uris);
  }
  out.released_at = text_of(v, "released_at");
  out.finishes = array_json_of(v, "finishes");
  if (const Value* p = member(v, "promo")) out.promo = p->is_boolean() && p->get<bool>();
  // A `prices` member that is not an object leaves all six prices none, as `clear` set them.
  if (const Value* p = member(v, "prices"); p && p->is_object()) {
    out.prices = {scryfall_price(p, "usd"), scryfall_price(p, "usd_foil"), scryfall_price(p, "usd_etched"),
                  scryfall_price(p, "eur"), scryfall_price(p, "eur_foil"), scryfall_price(p, "tix")};
  }
  // Every element becomes a face, so positions match `card_faces`. A non-object element stays a
  // default face with `is_object` false.
  if (const Value* faces = member(v, "card_faces"); faces && faces->is_array()) {
    for (const Value& f : *faces) {
      CardFace face;
      if (f.is_object()) {
        face.is_object = true;
        face.oracle_id = text_of(f, "oracle_id");
        face.name = text_of(f, "name");
        face.mana_cost = text_of(f, "mana_cost");
        face.type_line = text_of(f, "type_line");
        face.oracle_text = text_of(f, "oracle_text");
        face.power = text_of(f, "power");
        face.toughness = text_of(f, "toughness");
        face.loyalty = text_of(f, "loyalty");
        face.cmc = number_of(f, "cmc");
        face.colors = array_json_of(f, "colors");
        if (const Value* uris = member(f, "image_uris")) {
          face.has_image_uris = true;
          face.images = links_of(uris);
        }
      }
      out.faces.push_back(std::move(face));
    }
  }
}

// Only string members count, so a JSON number price such as 1.5 gives none.
std::optional<double> scryfall_price(const Value* prices, std::string_view name) {
  if (!prices || !prices->is_object()) return std::nullopt;
  auto it = prices->find(name);
  if (it == prices->end() || !it->is_string()) return std::nullopt;
  return text::parse_finite_decimal(it->get_ref<const std::string&>());
}

// --- the fast reading, over the text -----------------------------------------------------

namespace {

using json::Bail;
using json::read_array_json;
using json::read_flag;
using json::read_integer;
using json::read_number;
using json::read_text;
using Reader = json::TextReader;

// One tag set serves all four name tables. `Skip` is what `lookup` returns for any key it does not
// know.
enum class M : uint8_t {
  Skip, Id, OracleId, Name, ManaCost, Cmc, TypeLine, OracleText, Colors, ColorIdentity, Keywords, Legalities,
  Layout, Reserved, EdhrecRank, Power, Toughness, Loyalty, AllParts, Lang, Set, SetName, CollectorNumber, Rarity,
  ImageUris, ReleasedAt, Finishes, Promo, Prices, CardFaces,
  // members of faces, image links and prices
  Small, Normal, ArtCrop, Usd, UsdFoil, UsdEtched, Eur, EurFoil, Tix
};

struct Name {
  std::string_view text;
  M m;
};

// Only the keys listed here are read; any other card member falls to `skip_value` in `read_fast`.
constexpr Name kCardMembers[] = {
    {"id", M::Id}, {"oracle_id", M::OracleId}, {"name", M::Name}, {"mana_cost", M::ManaCost}, {"cmc", M::Cmc},
    {"type_line", M::TypeLine}, {"oracle_text", M::OracleText}, {"colors", M::Colors},
    {"color_identity", M::ColorIdentity}, {"keywords", M::Keywords}, {"legalities", M::Legalities},
    {"layout", M::Layout}, {"reserved", M::Reserved}, {"edhrec_rank", M::EdhrecRank}, {"power", M::Power},
    {"toughness", M::Toughness}, {"loyalty", M::Loyalty}, {"all_parts", M::AllParts}, {"lang", M::Lang},
    {"set", M::Set}, {"set_name", M::SetName}, {"collector_number", M::CollectorNumber}, {"rarity", M::Rarity},
    {"image_uris", M::ImageUris}, {"released_at", M::ReleasedAt}, {"finishes", M::Finishes}, {"promo", M::Promo},
    {"prices", M::Prices}, {"card_faces", M::CardFaces}};

constexpr Name kFaceMembers[] = {
    {"oracle_id", M::OracleId}, {"name", M::Name}, {"mana_cost", M::ManaCost}, {"type_line", M::TypeLine},
    {"oracle_text", M::OracleText}, {"power", M::Power}, {"toughness", M::Toughness}, {"loyalty", M::Loyalty},
    {"cmc", M::Cmc}, {"colors", M::Colors}, {"image_uris", M::ImageUris}};

constexpr Name kLinkMembers[] = {{"small", M::Small}, {"normal", M::Normal}, {"art_crop", M::ArtCrop}};

constexpr Name kPriceMembers[] = {{"usd", M::Usd}, {"usd_foil", M::UsdFoil}, {"usd_etched", M::UsdEtched},
                                  {"eur", M::Eur},  {"eur_foil", M::EurFoil}, {"tix", M::Tix}};

// A linear scan that returns the first entry whose text matches exactly. With at most 29 names per
// table, this stays short.
template <size_t N>
M lookup(const Name (&names)[N], std::string_view key) {
  for (const Name& n : names)
    if (n.text == key) return n.m;
  return M::Skip;
}

// `present` is set even for a non-object value, matching the plain reading's flag. `out` is reset
// so that a repeated member replaces the earlier links, and the last one wins.
void links(Reader& r, bool& present, ImageLinks& out) {
  present = true;
  out = ImageLinks{};
  if (r.peek() != '{') {
    r.skip_value();
    return;
  }
  r.object([&](std::string_view k) {
    switch (lookup(kLinkMembers, k)) {
      case M::Small: read_text(r, out.small); break;
      case M::Normal: read_text(r, out.normal); break;
      case M::ArtCrop: read_text(r, out.art_crop); break;
      default: r.skip_value();
    }
  });
}

// A non-object value, such as null, leaves every price none, as on the plain path.
void prices(Reader& r, PriceSet& out) {
  out = PriceSet{};
  if (r.peek() != '{') {
    r.skip_value();
    return;
  }
  // One buffer is reused for every recognised price member, to hold its text before parsing.
  std::optional<std::string> t;
  r.object([&](std::string_view k) {
    std::optional<double>* field = nullptr;
    switch (lookup(kPriceMembers, k)) {
      case M::Usd: field = &out.usd; break;
      case M::UsdFoil: field = &out.usd_foil; break;
      case M::UsdEtched: field = &out.usd_etched; break;
      case M::Eur: field = &out.eur; break;
      case M::EurFoil: field = &out.eur_foil; break;
      case M::Tix: field = &out.tix; break;
      default: r.skip_value(); return;
    }
    // The text is parsed exactly as `scryfall_price` does, so both paths give the same number for
    // the same string.
    read_text(r, t);
    *field = t ? text::parse_finite_decimal(*t) : std::nullopt;
  });
}

// Called only when the next character is `{`, so the face counts as an object before any of its
// members are read.
void face(Reader& r, CardFace& f) {
  f.is_object = true;
  r.object([&](std::string_view k) {
    switch (lookup(kFaceMembers, k)) {
      case M::OracleId: read_text(r, f.oracle_id); break;
      case M::Name: read_text(r, f.name); break;
      case M::ManaCost: read_text(r, f.mana_cost); break;
      case M::TypeLine: read_text(r, f.type_line); break;
      case M::OracleText: read_text(r, f.oracle_text); break;
      case M::Power: read_text(r, f.power); break;
      case M::Toughness: read_text(r, f.toughness); break;
      case M::Loyalty: read_text(r, f.loyalty); break;
      case M::Cmc: read_number(r, f.cmc); break;
      case M::Colors: read_array_json(r, f.colors); break;
      case M::ImageUris: links(r, f.has_image_uris, f.images); break;
      default: r.skip_value();
    }
  });
}

void faces(Reader& r, std::vector<CardFace>& out) {
  // Cleared so that a repeated `card_faces` member replaces the earlier faces instead of appending
  // to them.
  out.clear();
  if (r.peek() != '[') {
    r.skip_value();
    return;
  }
  r.array([&] {
    CardFace f;
    // Non-object elements are skipped but still pushed as default faces, keeping the same
    // positions as the plain reading.
    if (r.peek() == '{') {
      face(r, f);
    } else {
      r.skip_value();
    }
    out.push_back(std::move(f));
  });
}

void read_fast(std::string_view s, CardObject& c) {
  Reader r(s);
  r.ws();
  r.object([&](std::string_view k) {
    switch (lookup(kCardMembers, k)) {
      case M::Id: read_text(r, c.id); break;
      case M::OracleId: read_text(r, c.oracle_id); break;
      case M::Name: read_text(r, c.name); break;
      case M::ManaCost: read_text(r, c.mana_cost); break;
      case M::Cmc: read_number(r, c.cmc); break;
      case M::TypeLine: read_text(r, c.type_line); break;
      case M::OracleText: read_text(r, c.oracle_text); break;
      case M::Colors: read_array_json(r, c.colors); break;
      case M::ColorIdentity: read_array_json(r, c.color_identity); break;
      case M::Keywords: read_array_json(r, c.keywords); break;
      // `emplace` creates the string, and `read_value_json` then writes the member's compact JSON
      // into it, whatever its type.
      case M::Legalities: json::read_value_json(r, c.legalities.emplace()); break;
      case M::Layout: read_text(r, c.layout); break;
      case M::Reserved: read_flag(r, c.reserved); break;
      case M::EdhrecRank: read_integer(r, c.edhrec_rank); break;
      case M::Power: read_text(r, c.power); break;
      case M::Toughness: read_text(r, c.toughness); break;
      case M::Loyalty: read_text(r, c.loyalty); break;
      case M::AllParts: read_array_json(r, c.all_parts); break;
      case M::Lang: read_text(r, c.lang); break;
      case M::Set: read_text(r, c.set); break;
      case M::SetName: read_text(r, c.set_name); break;
      case M::CollectorNumber: read_text(r, c.collector_number); break;
      case M::Rarity: read_text(r, c.rarity); break;
      case M::ImageUris: links(r, c.has_image_uris, c.images); break;
      case M::ReleasedAt: read_text(r, c.released_at); break;
      case M::Finishes: read_array_json(r, c.finishes); break;
      case M::Promo: read_flag(r, c.promo); break;
      case M::Prices: prices(r, c.prices); break;
      case M::CardFaces: faces(r, c.faces); break;
      default: r.skip_value();
    }
  });
  // Anything but whitespace after the closing brace makes the fast pass give up. The full parser
  // then judges the whole text.
  r.ws();
  if (!r.at_end()) throw Bail{};
}

}  // namespace

// `out` is cleared before the fast pass, so nothing from an earlier card remains when the text
// holds few members.
void read_card_object(std::string_view text, CardObject& out) {
  out.clear();
  try {
    read_fast(text, out);
    return;
  } catch (const Bail&) {
  }
  // Reached only after `Bail`. The fallback clears `out` again, so partial fast results are
  // discarded.
  Value v;
  try {
    v = Value::parse(text);
  } catch (const Value::exception& e) {  // a syntax error, or a number too large for a double
    // A parse failure becomes a Serialization error carrying the parser's own message.
    throw AppError::serialization(e.what());
  }
  card_object_from_json(v, out);
}

}  // namespace cv::scryfall
