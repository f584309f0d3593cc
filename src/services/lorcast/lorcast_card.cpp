/*
 * Reads one Lorcast card's JSON text into a `LorcastCard` in one of two ways. The fast way walks
 * the text with a `TextReader`, matches each top-level key against a table, and skips unkept
 * members without building them. The plain way reads the same members from a parsed `json::Value`.
 * `read_lorcast_card` tries the fast way first. When it throws `json::Bail`, the text is parsed
 * whole and read the plain way, which starts from an empty card, so partly read fast results never
 * mix in. In the fast path, one `scratch` string is shared by all members and holds whatever a
 * text decodes to.
 */
#include "services/lorcast/lorcast_card.h"

#include "base/text/number.h"
#include "json/array_stream.h"
#include "json/members.h"
#include "json/text_reader.h"

namespace cv::lorcast {

namespace {

using json::member;
using json::strings_of;
using json::text_at;
using json::text_of;
using json::Value;

// Walks nested members one name at a time and gives null as soon as any step is missing. For
// example, {"set":{}} with path set, code gives null.
const Value* pointer(const Value& v, std::initializer_list<std::string_view> path) {
  const Value* at = &v;
  for (std::string_view name : path) {
    at = member(*at, name);
    if (!at) return nullptr;
  }
  return at;
}

// A missing member becomes the text "null", the same as the card's default for its `_json` fields.
std::string dump_or_null(const Value* v) { return v ? v->dump() : "null"; }

}  // namespace

// A number keeps its JSON spelling, so 3 reads as "3". A text is taken as it is, while null,
// booleans, arrays and objects give none.
std::optional<std::string> json_scalar_text(const Value* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->dump();
  if (value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// A text price such as "1.25" goes through `text::parse_finite_decimal`, and any other type of
// value gives none.
std::optional<double> lorcast_price(const Value* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return text::parse_finite_decimal(value->get_ref<const std::string&>());
  return std::nullopt;
}

// --- the plain reading, over a parsed value -------------------------------------------

void lorcast_card_from_json(const Value& v, LorcastCard& c) {
  // The caller reuses one card for every element, so fields left over from the previous card, or
  // from a fast reading that bailed, must be cleared first.
  c = LorcastCard{};
  c.id = text_of(v, "id");
  c.lang = text_of(v, "lang");
  c.name = text_of(v, "name");
  c.version = text_of(v, "version");
  c.ink = text_of(v, "ink");
  c.text = text_of(v, "text");
  c.layout = text_of(v, "layout");
  c.released_at = text_of(v, "released_at");
  c.rarity = text_of(v, "rarity");
  c.collector_number = text_of(v, "collector_number");
  c.set_code = text_at(pointer(v, {"set", "code"}));
  c.set_name = text_at(pointer(v, {"set", "name"}));
  c.image_small = text_at(pointer(v, {"image_uris", "digital", "small"}));
  c.image_normal = text_at(pointer(v, {"image_uris", "digital", "normal"}));
  c.cost = json::number_of(v, "cost");
  c.usd = lorcast_price(pointer(v, {"prices", "usd"}));
  c.usd_foil = lorcast_price(pointer(v, {"prices", "usd_foil"}));
  c.inks = strings_of(member(v, "inks"));
  c.types = strings_of(member(v, "type"));
  c.classifications = strings_of(member(v, "classifications"));
  c.keywords = json::array_json_of(v, "keywords");
  // Legalities are kept whatever their JSON type, but only when the member is present.
  if (const Value* l = member(v, "legalities")) c.legalities = l->dump();
  c.strength = json_scalar_text(member(v, "strength"));
  c.willpower = json_scalar_text(member(v, "willpower"));
  // The raw JSON is kept as well as the text elements above, since `classifications` drops
  // anything that is not a string.
  c.classifications_json = dump_or_null(member(v, "classifications"));
  c.flavor_text_json = dump_or_null(member(v, "flavor_text"));
  c.ink_json = dump_or_null(member(v, "ink"));
  c.inkwell_json = dump_or_null(member(v, "inkwell"));
  c.lore_json = dump_or_null(member(v, "lore"));
  c.move_cost_json = dump_or_null(member(v, "move_cost"));
  c.strength_json = dump_or_null(member(v, "strength"));
  c.willpower_json = dump_or_null(member(v, "willpower"));
}

// --- the fast reading, over the text -----------------------------------------------------

namespace {

using json::TextReader;

// `Skip` stands for any key that is not kept.
enum class M : uint8_t {
  Skip, Id, Lang, Name, Version, Cost, Ink, Inks, Type, Classifications, Text, Keywords, Legalities, Layout,
  Strength, Willpower, Lore, Inkwell, MoveCost, FlavorText, ReleasedAt, Rarity, CollectorNumber, Set, ImageUris,
  Prices
};

struct Name {
  std::string_view text;
  M m;
};

constexpr Name kCardMembers[] = {
    {"id", M::Id}, {"lang", M::Lang}, {"name", M::Name}, {"version", M::Version}, {"cost", M::Cost},
    {"ink", M::Ink}, {"inks", M::Inks}, {"type", M::Type}, {"classifications", M::Classifications},
    {"text", M::Text}, {"keywords", M::Keywords}, {"legalities", M::Legalities}, {"layout", M::Layout},
    {"strength", M::Strength}, {"willpower", M::Willpower}, {"lore", M::Lore}, {"inkwell", M::Inkwell},
    {"move_cost", M::MoveCost}, {"flavor_text", M::FlavorText}, {"released_at", M::ReleasedAt},
    {"rarity", M::Rarity}, {"collector_number", M::CollectorNumber}, {"set", M::Set},
    {"image_uris", M::ImageUris}, {"prices", M::Prices}};

// Every table name is non-empty and the size check runs first. So `key[0]` is only read when `key`
// has that same non-zero length, and an empty key returns `Skip`.
M lookup(std::string_view key) {
  // Length and first letter before the bytes: most keys are told apart by them.
  for (const Name& n : kCardMembers)
    if (n.text.size() == key.size() && n.text[0] == key[0] && n.text == key) return n.m;
  return M::Skip;
}

// Tells a JSON number by its first byte.
bool is_number(char first) { return first == '-' || (first >= '0' && first <= '9'); }

// The text elements of an array; none for any other value.
void read_texts(TextReader& r, std::vector<std::string>& out) {
  // Clearing first makes a second `inks` member replace the first, as in a parsed object. A
  // non-array value leaves the list empty.
  out.clear();
  if (r.peek() != '[') {
    r.skip_value();
    return;
  }
  r.array([&] {
    if (r.peek() == '"') {
      r.string_into(out.emplace_back());
    } else {
      r.skip_value();
    }
  });
}

// A member that is written as text when it is a number or a text; `scratch`
// holds what a text reads as.
void scalar_text(TextReader& r, std::string& json, std::optional<std::string>& text, std::string& scratch) {
  // For "strength": 3, `json` holds "3" and so does `text`. For "strength": "2", `json` holds the
  // quoted JSON and `text` holds 2. For null, `json` holds "null" and `text` is none.
  const char first = json::read_value_json(r, json, &scratch);
  if (first == '"') {
    text = scratch;
  } else if (is_number(first)) {
    text = json;
  } else {
    text.reset();
  }
}

// A number is read directly and a text is parsed as a decimal. Any other value is skipped and
// gives none.
std::optional<double> price(TextReader& r, std::string& scratch) {
  const char first = r.peek();
  if (first == '"') {
    r.string_into(scratch);
    return text::parse_finite_decimal(scratch);
  }
  std::optional<double> number;
  if (is_number(first)) {
    json::read_number(r, number);
  } else {
    r.skip_value();
  }
  return number;
}

// The members named `first` and `second` of an object value into the two
// fields; both none when the value is no object.
template <class Read>
void pair_of(TextReader& r, std::string_view first, std::string_view second, const Read& read) {
  // When the value is not an object, the fields stay as the caller reset them. A repeated key
  // calls `read` again, so its last value wins.
  if (r.peek() != '{') {
    r.skip_value();
    return;
  }
  r.object([&](std::string_view k) {
    if (k == first) {
      read(0);
    } else if (k == second) {
      read(1);
    } else {
      r.skip_value();
    }
  });
}

void set_of(TextReader& r, LorcastCard& c) {
  // Resetting first makes a later `set` member that is not an object clear what an earlier one
  // set.
  c.set_code.reset();
  c.set_name.reset();
  pair_of(r, "code", "name", [&](int i) { json::read_text(r, i == 0 ? c.set_code : c.set_name); });
}

void images_of(TextReader& r, LorcastCard& c) {
  c.image_small.reset();
  c.image_normal.reset();
  if (r.peek() != '{') {
    r.skip_value();
    return;
  }
  r.object([&](std::string_view k) {
    if (k != "digital") {
      r.skip_value();
      return;
    }
    // Each `digital` member starts from none, so a last `digital` object without `small` leaves
    // `image_small` empty, just as a path lookup on the parsed value would.
    c.image_small.reset();
    c.image_normal.reset();
    pair_of(r, "small", "normal", [&](int i) { json::read_text(r, i == 0 ? c.image_small : c.image_normal); });
  });
}

void prices_of(TextReader& r, LorcastCard& c, std::string& scratch) {
  c.usd.reset();
  c.usd_foil.reset();
  pair_of(r, "usd", "usd_foil", [&](int i) { (i == 0 ? c.usd : c.usd_foil) = price(r, scratch); });
}

// Expects `c` to start empty, which `read_lorcast_card` ensures.
void read_fast(std::string_view s, LorcastCard& c) {
  TextReader r(s);
  std::string scratch;
  r.ws();
  r.object([&](std::string_view k) {
    switch (lookup(k)) {
      case M::Id: json::read_text(r, c.id); break;
      case M::Lang: json::read_text(r, c.lang); break;
      case M::Name: json::read_text(r, c.name); break;
      case M::Version: json::read_text(r, c.version); break;
      case M::Text: json::read_text(r, c.text); break;
      case M::Layout: json::read_text(r, c.layout); break;
      case M::ReleasedAt: json::read_text(r, c.released_at); break;
      case M::Rarity: json::read_text(r, c.rarity); break;
      case M::CollectorNumber: json::read_text(r, c.collector_number); break;
      case M::Cost: json::read_number(r, c.cost); break;
      case M::Inks: read_texts(r, c.inks); break;
      case M::Type: read_texts(r, c.types); break;
      case M::Keywords:
        // A non-array value gives none here, as `array_json_of` does in the plain reading.
        if (r.peek() == '[') {
          json::read_value_json(r, c.keywords.emplace(), &scratch);
        } else {
          r.skip_value();
          c.keywords.reset();
        }
        break;
      case M::Legalities: json::read_value_json(r, c.legalities.emplace(), &scratch); break;
      case M::Ink:
        // `ink_json` always takes the raw value, while `ink` is set only when that value is a
        // string.
        if (json::read_value_json(r, c.ink_json, &scratch) == '"') {
          c.ink = scratch;
        } else {
          c.ink.reset();
        }
        break;
      case M::Classifications: {
        // The value is read twice. It is read first as raw JSON, then the reader rewinds to read
        // its text elements, and finally moves to the value's end so the next key is read from
        // there.
        const char* at = r.position();
        json::read_value_json(r, c.classifications_json, &scratch);
        const char* after = r.position();
        r.rewind(at);
        read_texts(r, c.classifications);
        r.rewind(after);
        break;
      }
      case M::Strength: scalar_text(r, c.strength_json, c.strength, scratch); break;
      case M::Willpower: scalar_text(r, c.willpower_json, c.willpower, scratch); break;
      case M::Lore: json::read_value_json(r, c.lore_json, &scratch); break;
      case M::Inkwell: json::read_value_json(r, c.inkwell_json, &scratch); break;
      case M::MoveCost: json::read_value_json(r, c.move_cost_json, &scratch); break;
      case M::FlavorText: json::read_value_json(r, c.flavor_text_json, &scratch); break;
      case M::Set: set_of(r, c); break;
      case M::ImageUris: images_of(r, c); break;
      case M::Prices: prices_of(r, c, scratch); break;
      case M::Skip: r.skip_value(); break;
    }
  });
  r.ws();
  // Text after the closing brace is left for the full parser to judge and to word any error about.
  if (!r.at_end()) throw json::Bail{};
}

}  // namespace

void read_lorcast_card(std::string_view text, LorcastCard& out) {
  out = LorcastCard{};
  try {
    read_fast(text, out);
    return;
  } catch (const json::Bail&) {
  }
  Value v;
  try {
    v = Value::parse(text);
  } catch (const Value::exception& e) {
    // Any parse failure is converted into the module's own `json::SyntaxError`, keeping the
    // parser's message.
    throw json::SyntaxError(e.what());
  }
  lorcast_card_from_json(v, out);
}

}  // namespace cv::lorcast
