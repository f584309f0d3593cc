#pragma once

// The members of a Scryfall card object that the catalogue keeps, read from
// the object's text. The import reads a whole bulk file through this, so it
// reads only these members and passes over the rest without building them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace cv::scryfall {

struct ImageLinks {
  std::optional<std::string> small;
  std::optional<std::string> normal;
  std::optional<std::string> art_crop;
};

struct CardFace {
  bool is_object = false;
  std::optional<std::string> oracle_id, name, mana_cost, type_line, oracle_text, power, toughness, loyalty;
  std::optional<double> cmc;
  std::optional<std::string> colors;  // compact JSON, when an array
  bool has_image_uris = false;        // the member is there, whatever its value
  ImageLinks images;
};

struct PriceSet {
  std::optional<double> usd, usd_foil, usd_etched, eur, eur_foil, tix;
};

// Texts are set only when the member is a JSON string, numbers only when it is
// a number of the right kind; the JSON columns hold the member written back as
// compact JSON with object keys in byte order. Repeated members: the last wins.
struct CardObject {
  std::optional<std::string> id, oracle_id, name, mana_cost, type_line, oracle_text, layout, power, toughness,
      loyalty, lang, set, set_name, collector_number, rarity, released_at;
  std::optional<double> cmc;
  std::optional<int64_t> edhrec_rank;  // only an integer that fits
  bool reserved = false;               // only the JSON value true
  bool promo = false;
  std::optional<std::string> colors, color_identity, keywords, all_parts, finishes;  // when arrays
  std::optional<std::string> legalities;                                             // whatever its type
  bool has_image_uris = false;
  ImageLinks images;
  PriceSet prices;  // all none unless `prices` is an object
  std::vector<CardFace> faces;  // the elements of `card_faces`, when it is an array

  void clear();
};

// A price member of a `prices` object: a text that parses completely as a
// decimal number. A missing member, null, a JSON number and other texts give none.
std::optional<double> scryfall_price(const json::Value* prices, std::string_view member);

// Reads one object's text into `out`. Throws AppError Serialization with the
// JSON reader's error text when the text is not valid JSON.
void read_card_object(std::string_view text, CardObject& out);

// The same from an already parsed value: the plain reading that the fast one
// above must agree with, and its fallback for what it does not handle.
void card_object_from_json(const json::Value& value, CardObject& out);

}  // namespace cv::scryfall
