#include "services/scryfall/card_object.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/app_error.h"
#include "base/text/number.h"
#include "json/members.h"

namespace cv::scryfall {

void CardObject::clear() { *this = CardObject{}; }

// --- the plain reading, over a parsed value -------------------------------------------

namespace {

using json::Value;

using json::array_json_of;
using json::member;
using json::number_of;
using json::text_of;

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
  if (const Value* l = member(v, "legalities")) out.legalities = l->dump();
  out.layout = text_of(v, "layout");
  if (const Value* r = member(v, "reserved")) out.reserved = r->is_boolean() && r->get<bool>();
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
  if (const Value* uris = member(v, "image_uris")) {
    out.has_image_uris = true;
    out.images = links_of(uris);
  }
  out.released_at = text_of(v, "released_at");
  out.finishes = array_json_of(v, "finishes");
  if (const Value* p = member(v, "promo")) out.promo = p->is_boolean() && p->get<bool>();
  if (const Value* p = member(v, "prices"); p && p->is_object()) {
    out.prices = {scryfall_price(p, "usd"), scryfall_price(p, "usd_foil"), scryfall_price(p, "usd_etched"),
                  scryfall_price(p, "eur"), scryfall_price(p, "eur_foil"), scryfall_price(p, "tix")};
  }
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

std::optional<double> scryfall_price(const Value* prices, std::string_view name) {
  if (!prices || !prices->is_object()) return std::nullopt;
  auto it = prices->find(name);
  if (it == prices->end() || !it->is_string()) return std::nullopt;
  return text::parse_finite_decimal(it->get_ref<const std::string&>());
}

// --- the fast reading, over the text -----------------------------------------------------

namespace {

// The fast reader gives up; the plain reader then decides, and words any error.
struct Bail {};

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

template <size_t N>
M lookup(const Name (&names)[N], std::string_view key) {
  for (const Name& n : names)
    if (n.text == key) return n.m;
  return M::Skip;
}

// Byte classes inside a string: plain, the quote, the backslash, a control
// character (never allowed raw) and the lead of a multi-byte sequence.
enum : uint8_t { kPlain, kQuote, kEscape, kControl, kMulti };
constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kControl;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kMulti;
  t['"'] = kQuote;
  t['\\'] = kEscape;
  return t;
}
constexpr auto kClass = make_classes();

constexpr int kMaxDepth = 256;

struct Number {
  const char* begin;
  const char* end;
  bool is_float;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() const { return p_ == end_; }

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  char peek() const {
    if (p_ >= end_) throw Bail{};
    return *p_;
  }
  void expect(char c) {
    if (p_ >= end_ || *p_ != c) throw Bail{};
    ++p_;
  }

  // An object's members, one call of `on_member(key)` each with the reader
  // standing on the value, which the callback must consume.
  template <class F>
  void object(F&& on_member) {
    expect('{');
    ws();
    if (peek() == '}') {
      ++p_;
      return;
    }
    for (;;) {
      ws();
      std::string_view k = key();
      ws();
      expect(':');
      ws();
      on_member(k);
      ws();
      char c = peek();
      ++p_;
      if (c == ',') continue;
      if (c == '}') return;
      throw Bail{};
    }
  }

  template <class F>
  void array(F&& on_element) {
    expect('[');
    ws();
    if (peek() == ']') {
      ++p_;
      return;
    }
    for (;;) {
      ws();
      on_element();
      ws();
      char c = peek();
      ++p_;
      if (c == ',') continue;
      if (c == ']') return;
      throw Bail{};
    }
  }

  // A key, as a view into the text when it holds no escape.
  std::string_view key() {
    expect('"');
    const char* start = p_;
    for (;;) {
      if (p_ >= end_) throw Bail{};
      uint8_t cls = kClass[static_cast<unsigned char>(*p_)];
      if (cls == kPlain) {
        ++p_;
      } else if (cls == kQuote) {
        return std::string_view(start, static_cast<size_t>(p_++ - start));
      } else if (cls == kMulti) {
        utf8();
      } else {
        break;  // an escape (or a fault): decode it the long way
      }
    }
    p_ = start - 1;
    string_into(scratch_);
    return scratch_;
  }

  void string_into(std::string& out) {
    expect('"');
    out.clear();
    const char* run = p_;
    for (;;) {
      if (p_ >= end_) throw Bail{};
      switch (kClass[static_cast<unsigned char>(*p_)]) {
        case kPlain:
          ++p_;
          break;
        case kQuote:
          out.append(run, p_);
          ++p_;
          return;
        case kEscape:
          out.append(run, p_);
          escape(&out);
          run = p_;
          break;
        case kMulti:
          utf8();
          break;
        default:
          throw Bail{};
      }
    }
  }

  void skip_string() {
    expect('"');
    for (;;) {
      if (p_ >= end_) throw Bail{};
      switch (kClass[static_cast<unsigned char>(*p_)]) {
        case kPlain:
          ++p_;
          break;
        case kQuote:
          ++p_;
          return;
        case kEscape:
          escape(nullptr);
          break;
        case kMulti:
          utf8();
          break;
        default:
          throw Bail{};
      }
    }
  }

  Number number() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) throw Bail{};
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      throw Bail{};
    }
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      digits();
      is_float = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      digits();
      is_float = true;
    }
    return {start, p_, is_float};
  }

  void literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) throw Bail{};
    p_ += word.size();
  }

  // Any value, checked and dropped; containers are walked without recursion.
  void skip_value() {
    char stack[kMaxDepth];
    int depth = 0;
    for (;;) {
      ws();
      char c = peek();
      bool opened = false;
      if (c == '"') {
        skip_string();
      } else if (c == '{' || c == '[') {
        ++p_;
        ws();
        char close = c == '{' ? '}' : ']';
        if (peek() == close) {
          ++p_;
        } else {
          if (depth == kMaxDepth) throw Bail{};
          stack[depth++] = c;
          if (c == '{') member_head();
          opened = true;
        }
      } else {
        scalar(c);
      }
      if (opened) continue;
      // A value is complete: close what ends here, or go on to the next member.
      for (;;) {
        if (depth == 0) return;
        ws();
        char d = peek();
        ++p_;
        if (d == ',') {
          if (stack[depth - 1] == '{') member_head();
          break;
        }
        if ((d == '}' && stack[depth - 1] == '{') || (d == ']' && stack[depth - 1] == '[')) {
          --depth;
          continue;
        }
        throw Bail{};
      }
    }
  }

  // Any value, built. Only small members (legalities, colors, parts) come here.
  Value value(int depth = 0) {
    if (depth >= kMaxDepth) throw Bail{};
    ws();
    char c = peek();
    if (c == '"') {
      std::string s;
      string_into(s);
      return Value(std::move(s));
    }
    if (c == '{') {
      Value obj = Value::object();
      object([&](std::string_view k) {
        std::string name(k);  // before the value, whose own keys may reuse the scratch
        Value v = value(depth + 1);
        obj[std::move(name)] = std::move(v);
      });
      return obj;
    }
    if (c == '[') {
      Value arr = Value::array();
      array([&] { arr.push_back(value(depth + 1)); });
      return arr;
    }
    if (c == 't') return literal("true"), Value(true);
    if (c == 'f') return literal("false"), Value(false);
    if (c == 'n') return literal("null"), Value(nullptr);
    Number n = number();
    if (!n.is_float) {
      if (*n.begin == '-') {
        int64_t i = 0;
        if (std::from_chars(n.begin, n.end, i).ec == std::errc()) return Value(i);
      } else {
        uint64_t u = 0;
        if (std::from_chars(n.begin, n.end, u).ec == std::errc()) return Value(u);
      }
    }
    return Value(to_double(n));
  }

  static double to_double(const Number& n) {
    double d = 0;
    auto r = std::from_chars(n.begin, n.end, d);
    if (r.ec != std::errc() || r.ptr != n.end) throw Bail{};  // out of range: let the plain reader decide
    return d;
  }

 private:
  void digits() {
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') throw Bail{};
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }

  void scalar(char c) {
    if (c == 't') {
      literal("true");
    } else if (c == 'f') {
      literal("false");
    } else if (c == 'n') {
      literal("null");
    } else {
      number();
    }
  }

  void member_head() {
    ws();
    skip_string_key();
    ws();
    expect(':');
  }

  void skip_string_key() {
    if (peek() != '"') throw Bail{};
    skip_string();
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw Bail{};
  }

  unsigned code_unit() {
    if (end_ - p_ < 4) throw Bail{};
    unsigned u = 0;
    for (int i = 0; i < 4; ++i) u = (u << 4) | static_cast<unsigned>(hex(p_[i]));
    p_ += 4;
    return u;
  }

  // At a backslash: checks the escape and appends what it stands for.
  void escape(std::string* out) {
    ++p_;
    if (p_ >= end_) throw Bail{};
    char c = *p_++;
    char plain;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        unsigned cp = code_unit();
        if (cp >= 0xDC00 && cp <= 0xDFFF) throw Bail{};
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') throw Bail{};
          p_ += 2;
          unsigned low = code_unit();
          if (low < 0xDC00 || low > 0xDFFF) throw Bail{};
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
        return;
      }
      default:
        throw Bail{};
    }
    if (out) out->push_back(plain);
  }

  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // One well-formed multi-byte UTF-8 sequence (no overlongs, no surrogates,
  // nothing past U+10FFFF), as the JSON reader demands.
  void utf8() {
    auto b = [&](ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
    const ptrdiff_t left = end_ - p_;
    const unsigned char c = b(0);
    int n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (in(c, 0xC2, 0xDF)) {
      n = 2;
    } else if (c == 0xE0) {
      n = 3, lo = 0xA0;
    } else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) {
      n = 3;
    } else if (c == 0xED) {
      n = 3, hi = 0x9F;
    } else if (c == 0xF0) {
      n = 4, lo = 0x90;
    } else if (in(c, 0xF1, 0xF3)) {
      n = 4;
    } else if (c == 0xF4) {
      n = 4, hi = 0x8F;
    } else {
      throw Bail{};
    }
    if (left < n || !in(b(1), lo, hi)) throw Bail{};
    for (int i = 2; i < n; ++i)
      if (!in(b(i), 0x80, 0xBF)) throw Bail{};
    p_ += n;
  }

  const char* p_;
  const char* end_;
  std::string scratch_;
};

void text(Reader& r, std::optional<std::string>& field) {
  if (r.peek() == '"') {
    if (!field) field.emplace();
    r.string_into(*field);
  } else {
    r.skip_value();
    field.reset();
  }
}

void number_field(Reader& r, std::optional<double>& field) {
  char c = r.peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n = r.number();
    if (n.is_float) {
      field = Reader::to_double(n);
    } else if (*n.begin == '-') {
      int64_t i = 0;
      field = std::from_chars(n.begin, n.end, i).ec == std::errc() ? static_cast<double>(i) : Reader::to_double(n);
    } else {
      uint64_t u = 0;
      field = std::from_chars(n.begin, n.end, u).ec == std::errc() ? static_cast<double>(u) : Reader::to_double(n);
    }
  } else {
    r.skip_value();
    field.reset();
  }
}

void integer_field(Reader& r, std::optional<int64_t>& field) {
  field.reset();
  char c = r.peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n = r.number();
    int64_t i = 0;
    if (!n.is_float && std::from_chars(n.begin, n.end, i).ec == std::errc()) field = i;
  } else {
    r.skip_value();
  }
}

void flag(Reader& r, bool& field) {
  if (r.peek() == 't') {
    r.literal("true");
    field = true;
  } else {
    r.skip_value();
    field = false;
  }
}

void array_json(Reader& r, std::optional<std::string>& field) {
  if (r.peek() == '[') {
    field = r.value().dump();
  } else {
    r.skip_value();
    field.reset();
  }
}

void links(Reader& r, bool& present, ImageLinks& out) {
  present = true;
  out = ImageLinks{};
  if (r.peek() != '{') {
    r.skip_value();
    return;
  }
  r.object([&](std::string_view k) {
    switch (lookup(kLinkMembers, k)) {
      case M::Small: text(r, out.small); break;
      case M::Normal: text(r, out.normal); break;
      case M::ArtCrop: text(r, out.art_crop); break;
      default: r.skip_value();
    }
  });
}

void prices(Reader& r, PriceSet& out) {
  out = PriceSet{};
  if (r.peek() != '{') {
    r.skip_value();
    return;
  }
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
    text(r, t);
    *field = t ? text::parse_finite_decimal(*t) : std::nullopt;
  });
}

void face(Reader& r, CardFace& f) {
  f.is_object = true;
  r.object([&](std::string_view k) {
    switch (lookup(kFaceMembers, k)) {
      case M::OracleId: text(r, f.oracle_id); break;
      case M::Name: text(r, f.name); break;
      case M::ManaCost: text(r, f.mana_cost); break;
      case M::TypeLine: text(r, f.type_line); break;
      case M::OracleText: text(r, f.oracle_text); break;
      case M::Power: text(r, f.power); break;
      case M::Toughness: text(r, f.toughness); break;
      case M::Loyalty: text(r, f.loyalty); break;
      case M::Cmc: number_field(r, f.cmc); break;
      case M::Colors: array_json(r, f.colors); break;
      case M::ImageUris: links(r, f.has_image_uris, f.images); break;
      default: r.skip_value();
    }
  });
}

void faces(Reader& r, std::vector<CardFace>& out) {
  out.clear();
  if (r.peek() != '[') {
    r.skip_value();
    return;
  }
  r.array([&] {
    CardFace f;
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
      case M::Id: text(r, c.id); break;
      case M::OracleId: text(r, c.oracle_id); break;
      case M::Name: text(r, c.name); break;
      case M::ManaCost: text(r, c.mana_cost); break;
      case M::Cmc: number_field(r, c.cmc); break;
      case M::TypeLine: text(r, c.type_line); break;
      case M::OracleText: text(r, c.oracle_text); break;
      case M::Colors: array_json(r, c.colors); break;
      case M::ColorIdentity: array_json(r, c.color_identity); break;
      case M::Keywords: array_json(r, c.keywords); break;
      case M::Legalities: c.legalities = r.value().dump(); break;
      case M::Layout: text(r, c.layout); break;
      case M::Reserved: flag(r, c.reserved); break;
      case M::EdhrecRank: integer_field(r, c.edhrec_rank); break;
      case M::Power: text(r, c.power); break;
      case M::Toughness: text(r, c.toughness); break;
      case M::Loyalty: text(r, c.loyalty); break;
      case M::AllParts: array_json(r, c.all_parts); break;
      case M::Lang: text(r, c.lang); break;
      case M::Set: text(r, c.set); break;
      case M::SetName: text(r, c.set_name); break;
      case M::CollectorNumber: text(r, c.collector_number); break;
      case M::Rarity: text(r, c.rarity); break;
      case M::ImageUris: links(r, c.has_image_uris, c.images); break;
      case M::ReleasedAt: text(r, c.released_at); break;
      case M::Finishes: array_json(r, c.finishes); break;
      case M::Promo: flag(r, c.promo); break;
      case M::Prices: prices(r, c.prices); break;
      case M::CardFaces: faces(r, c.faces); break;
      default: r.skip_value();
    }
  });
  r.ws();
  if (!r.at_end()) throw Bail{};
}

}  // namespace

void read_card_object(std::string_view text, CardObject& out) {
  out.clear();
  try {
    read_fast(text, out);
    return;
  } catch (const Bail&) {
  }
  Value v;
  try {
    v = Value::parse(text);
  } catch (const Value::exception& e) {  // a syntax error, or a number too large for a double
    throw AppError::serialization(e.what());
  }
  card_object_from_json(v, out);
}

}  // namespace cv::scryfall
