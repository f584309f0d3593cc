#pragma once

// The members of a Lorcast card object that the catalogue keeps. The import
// reads them straight from the list's text and passes over the rest without
// building it; the reading over a parsed value is the plain one that the
// fast one must agree with, and its fallback.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace cv::lorcast {

// Texts are set only when the member is a JSON string; a member named twice
// counts with its last value, as in a parsed object.
struct LorcastCard {
  std::optional<std::string> id, lang, name, version, ink, text, layout, released_at, rarity, collector_number;
  std::optional<std::string> set_code, set_name;         // at /set/code and /set/name
  std::optional<std::string> image_small, image_normal;  // at /image_uris/digital/small and …/normal
  std::optional<double> cost;                            // when a number
  std::optional<double> usd, usd_foil;                   // `lorcast_price` of /prices/usd and /prices/usd_foil
  std::vector<std::string> inks, types, classifications;  // the text elements of `inks`, `type`, `classifications`
  std::optional<std::string> keywords;    // compact JSON, when an array
  std::optional<std::string> legalities;  // compact JSON, whatever its type
  std::optional<std::string> strength, willpower;  // `json_scalar_text`
  // The members that the attributes copy unchanged, as compact JSON; null
  // when missing.
  std::string classifications_json = "null", flavor_text_json = "null", ink_json = "null", inkwell_json = "null",
              lore_json = "null", move_cost_json = "null", strength_json = "null", willpower_json = "null";

  bool operator==(const LorcastCard&) const = default;
};

// A number in its JSON form, a text as it is; none for anything else.
std::optional<std::string> json_scalar_text(const json::Value* value);
// A decimal text or a JSON number; none for anything else.
std::optional<double> lorcast_price(const json::Value* value);

// The plain reading of a parsed card; anything but an object reads as a card
// without members.
void lorcast_card_from_json(const json::Value& card, LorcastCard& out);

// Reads one card's text into `out`. Throws json::SyntaxError with the JSON
// reader's message when the text is not JSON.
void read_lorcast_card(std::string_view text, LorcastCard& out);

}  // namespace cv::lorcast
