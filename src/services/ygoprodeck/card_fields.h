#pragma once

// What one YGOPRODeck card object gives each catalogue column. The service is
// read leniently: a member of an unexpected type counts as missing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/members.h"
#include "json/record.h"

namespace cv::ygoprodeck {

using json::member;

// The member `id` when it is an integer that fits a signed 64-bit value.
std::optional<int64_t> ygo_passcode(const json::Value& card) noexcept;

// `type`, with " — " and `race` after it when `race` is a non-empty text.
std::string ygo_type_line(const json::Value& card);

struct YgoImages {
  std::optional<std::string> small;
  std::optional<std::string> normal;
};
// `image_url_small` and `image_url` of the first `card_images` element.
YgoImages ygo_images(const json::Value& card);

// `tcgplayer_price` of the first `card_prices` element, a decimal text or a
// number, when it is a finite number above 0.
std::optional<double> ygo_price(const json::Value& card);

// The TCG ban status as an object of texts: advanced, advanced_limit,
// traditional, traditional_limit (the limits only for a restricted card).
std::string ygo_legalities(const json::Value& card);

// Lower-case ASCII letters and digits, other runs turned into one hyphen;
// "unknown" when nothing is left: "(Super Rare)" → "super-rare".
std::string rarity_slug(std::string_view rarity);

// A number as its JSON text, a text as it stands, anything else none.
std::optional<std::string> json_value_text(const json::Value& card, std::string_view name);

// `level`, else `linkval`, else 0.
double ygo_cmc(const json::Value& card) noexcept;

// A one-element array of the card's `attribute` (a JSON text, escaped like
// any other), or [] when it has none. Also the colour identity.
std::string ygo_colors(const json::Value& card);

// The game statistics kept in `attributes`: ten members in key order, each
// copied from the card as it stands, null when missing.
std::string ygo_attributes(const json::Value& card);

}  // namespace cv::ygoprodeck
