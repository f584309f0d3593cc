/*
 * Turns one card object of a ygoprodeck answer into the fields that are stored for it: passcode,
 * type line, images, price, legalities, rarity slug, value text, level, colors and attributes.
 * Each function reads the parsed value independently and shares no state with the others. A
 * missing member or one of the wrong type yields none, an empty value or a fixed default instead
 * of throwing. The legalities, colors and attributes come back as JSON text built with
 * json::Writer.
 */
#include "services/ygoprodeck/card_fields.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "json/writer.h"
#include "base/text/number.h"

namespace cv::ygoprodeck {

namespace {

const json::Value* first_element(const json::Value& card, std::string_view name) noexcept {
  const json::Value* list = member(card, name);
  // Null when the member is missing, is not an array, or is empty.
  if (!list || !list->is_array() || list->empty()) return nullptr;
  return &(*list)[0];
}

std::optional<std::string> text_member(const json::Value& obj, std::string_view name) {
  const json::Value* v = member(obj, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool is_ascii_alnum(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::optional<int64_t> ygo_passcode(const json::Value& card) noexcept {
  const json::Value* id = member(card, "id");
  if (!id) return std::nullopt;
  // Unsigned is checked first: values above the int64 maximum are refused, so they never turn
  // negative.
  if (id->is_number_unsigned()) {
    const auto v = id->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (id->is_number_integer()) return id->get<int64_t>();
  return std::nullopt;
}

std::string ygo_type_line(const json::Value& card) {
  std::string line = text_member(card, "type").value_or(std::string());
  const auto race = text_member(card, "race");
  // A type of "Effect Monster" with a race of "Dragon" gives "Effect Monster — Dragon"; an empty
  // or missing race adds nothing.
  if (race && !race->empty()) line += " — " + *race;
  return line;
}

YgoImages ygo_images(const json::Value& card) {
  YgoImages out;
  if (const json::Value* first = first_element(card, "card_images")) {
    out.small = text_member(*first, "image_url_small");
    out.normal = text_member(*first, "image_url");
  }
  return out;
}

std::optional<double> ygo_price(const json::Value& card) {
  const json::Value* first = first_element(card, "card_prices");
  if (!first) return std::nullopt;
  const json::Value* raw = member(*first, "tcgplayer_price");
  if (!raw) return std::nullopt;
  std::optional<double> price;
  if (raw->is_string()) {
    price = text::parse_finite_decimal(raw->get_ref<const std::string&>());
  } else if (raw->is_number()) {
    price = raw->get<double>();
  }
  // "1.23" and 1.23 both give 1.23; 0, a negative value, NaN or unparsable text give none.
  if (!price || !(*price > 0) || !std::isfinite(*price)) return std::nullopt;
  return price;
}

std::string ygo_legalities(const json::Value& card) {
  std::optional<std::string> status;
  if (const json::Value* banlist = member(card, "banlist_info")) status = text_member(*banlist, "ban_tcg");

  const char* advanced = "legal";
  const char* limit = nullptr;          // advanced_limit
  const char* traditional_limit = nullptr;
  // "Forbidden" gives advanced banned with limit 0 and traditional_limit 1; "Limited" gives 1 and
  // 1; "Semi-Limited" gives 2 and 2; any other status, or none, writes no limits.
  if (status == "Forbidden") {
    advanced = "banned";
    limit = "0";
    traditional_limit = "1";
  } else if (status == "Limited") {
    limit = traditional_limit = "1";
  } else if (status == "Semi-Limited") {
    limit = traditional_limit = "2";
  }
  json::Writer w;
  w.begin_object();
  w.key("advanced").string(advanced);
  if (limit) w.key("advanced_limit").string(limit);
  w.key("traditional").string("legal");
  if (traditional_limit) w.key("traditional_limit").string(traditional_limit);
  w.end_object();
  return w.take();
}

std::string rarity_slug(std::string_view rarity) {
  std::string out;
  bool gap = false;
  // Each run of non-alphanumeric bytes (non-ASCII bytes included) becomes a single dash, and none
  // is added at either end: " Ultra  Rare!" gives "ultra-rare".
  for (unsigned char c : rarity) {
    if (is_ascii_alnum(c)) {
      if (gap && !out.empty()) out += '-';
      gap = false;
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else {
      gap = true;
    }
  }
  return out.empty() ? "unknown" : out;
}

std::optional<std::string> json_value_text(const json::Value& card, std::string_view name) {
  const json::Value* v = member(card, name);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  // A number keeps its JSON spelling, so 2500 gives "2500".
  if (v->is_number()) return v->dump();
  return std::nullopt;
}

double ygo_cmc(const json::Value& card) noexcept {
  // "level" wins whenever it is numeric; "linkval" is used only otherwise, and 0 when neither is
  // numeric.
  for (const char* name : {"level", "linkval"}) {
    const json::Value* v = member(card, name);
    if (v && v->is_number()) return v->get<double>();
  }
  return 0.0;
}

std::string ygo_colors(const json::Value& card) {
  const auto attribute = text_member(card, "attribute");
  // A missing or empty attribute gives an empty array, and otherwise a one-element array.
  if (!attribute || attribute->empty()) return "[]";
  json::Writer w;
  w.begin_array().string(*attribute).end_array();
  return w.take();
}

std::string ygo_attributes(const json::Value& card) {
  // In ascending key order, as every object stored from service data.
  static constexpr const char* kMembers[] = {"archetype", "atk",   "attribute", "banlist_info", "def",
                                             "level",     "linkval", "race",    "scale",        "type"};
  json::Writer w;
  w.begin_object();
  for (const char* name : kMembers) {
    w.key(name);
    const json::Value* v = member(card, name);
    // Every key is always written, as null when the member is missing or when "attribute" is not a
    // string, so each card's object has the same shape.
    if (!v || (std::string_view(name) == "attribute" && !v->is_string())) {
      w.null();
    } else {
      // nlohmann keeps object members in byte order of their keys.
      w.raw(v->dump());
    }
  }
  w.end_object();
  return w.take();
}

}  // namespace cv::ygoprodeck
