/*
 * Tests the functions that turn one YGOPRODeck card object into catalogue fields: rarity slug,
 * legalities, price, type line, cmc, images, stat texts, passcode, colours and the attributes
 * blob. Each function takes a parsed Value and returns text, a number or an optional. Where a
 * member is missing or has an unexpected type, most of them fall back to a default instead of
 * throwing.
 */
#include <gtest/gtest.h>

#include "services/ygoprodeck/card_fields.h"

namespace {

using cv::json::Value;
namespace ygo = cv::ygoprodeck;

TEST(ygo_fields, RaritySlugs) {
  // The slug is lower case. Each run of characters that are not ASCII letters or digits, including
  // any non-ASCII byte, becomes one hyphen, with none left at either end. A result with nothing
  // left is "unknown"; for example, "Prismätic" gives "prism-tic" and "★" gives "unknown".
  const std::pair<const char*, const char*> cases[] = {
      {"Ultra Rare", "ultra-rare"},
      {"(Super Rare)", "super-rare"},
      {"Ghost/Gold Rare", "ghost-gold-rare"},
      {"  Quarter Century Secret Rare!! ", "quarter-century-secret-rare"},
      {"Rare 2", "rare-2"},
      {"Collector’s Rare", "collector-s-rare"},  // a non-ASCII apostrophe separates too
      {"Prismätic", "prism-tic"},
      {"", "unknown"},
      {"()", "unknown"},
      {"★", "unknown"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ygo::rarity_slug(in), out) << in;
}

TEST(ygo_fields, LegalitiesFollowTheTcgListOnly) {
  // Only ban_tcg counts, and it must match exactly. Forbidden bans advanced with limit 0 while
  // traditional stays legal at 1. Limited gives 1 and Semi-Limited gives 2 in both formats. Any
  // other value, a missing member, or a banlist_info that is not an object leaves both formats
  // legal with no limit members.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"banlist_info":{"ban_tcg":"Forbidden"}})",
       R"({"advanced":"banned","advanced_limit":"0","traditional":"legal","traditional_limit":"1"})"},
      {R"({"banlist_info":{"ban_tcg":"Limited","ban_ocg":"Forbidden"}})",
       R"({"advanced":"legal","advanced_limit":"1","traditional":"legal","traditional_limit":"1"})"},
      {R"({"banlist_info":{"ban_tcg":"Semi-Limited"}})",
       R"({"advanced":"legal","advanced_limit":"2","traditional":"legal","traditional_limit":"2"})"},
      {R"({"banlist_info":{"ban_ocg":"Forbidden","ban_goat":"Limited"}})", R"({"advanced":"legal","traditional":"legal"})"},
      {R"({"banlist_info":{"ban_tcg":"forbidden"}})", R"({"advanced":"legal","traditional":"legal"})"},
      {R"({"banlist_info":{"ban_tcg":2}})", R"({"advanced":"legal","traditional":"legal"})"},
      {R"({"banlist_info":["Forbidden"]})", R"({"advanced":"legal","traditional":"legal"})"},
      {R"({})", R"({"advanced":"legal","traditional":"legal"})"},
  };
  for (const auto& [card, out] : cases) EXPECT_EQ(ygo::ygo_legalities(Value::parse(card)), out) << card;
}

TEST(ygo_fields, PriceIsTheFirstPositiveTcgplayerPrice) {
  // Only the first card_prices entry is looked at: a first entry of "0" gives nothing even when
  // the second holds 9.99. Its tcgplayer_price may be a number or whole numeric text, including a
  // leading '+' or an exponent. Trailing space, '$', empty text, inf and nan are refused, and zero
  // or negative values give nothing.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {R"({"card_prices":[{"tcgplayer_price":"1.26"}]})", 1.26},
      {R"({"card_prices":[{"tcgplayer_price":0.5}]})", 0.5},
      {R"({"card_prices":[{"tcgplayer_price":3}]})", 3.0},
      {R"({"card_prices":[{"tcgplayer_price":"+2.5"}]})", 2.5},
      {R"({"card_prices":[{"tcgplayer_price":"1e1"}]})", 10.0},
      {R"({"card_prices":[{"tcgplayer_price":"0.00"}]})", std::nullopt},
      {R"({"card_prices":[{"tcgplayer_price":"-1.5"}]})", std::nullopt},
      {R"({"card_prices":[{"tcgplayer_price":-4}]})", std::nullopt},
      {R"({"card_prices":[{"tcgplayer_price":"inf"}]})", std::nullopt},
      {R"({"card_prices":[{"tcgplayer_price":"nan"}]})", std::nullopt},
      {R"({"card_prices":[{"tcgplayer_price":"1.26 "}]})", std::nullopt},
      {R"({"card_prices":[{"tcgplayer_price":"$1"}]})", std::nullopt},
      {R"({"card_prices":[{"tcgplayer_price":""}]})", std::nullopt},
      {R"({"card_prices":[{"tcgplayer_price":null}]})", std::nullopt},
      {R"({"card_prices":[{"ebay_price":"2.00"}]})", std::nullopt},
      {R"({"card_prices":[{"tcgplayer_price":"0"},{"tcgplayer_price":"9.99"}]})", std::nullopt},
      {R"({"card_prices":[]})", std::nullopt},
      {R"({"card_prices":{"tcgplayer_price":"1.00"}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [card, out] : cases) EXPECT_EQ(ygo::ygo_price(Value::parse(card)), out) << card;
}

TEST(ygo_fields, TypeLineCmcImagesAndStatTexts) {
  // Type and race are joined by an em dash. An empty or missing race leaves the type alone, and a
  // non-text type gives empty text before the dash.
  EXPECT_EQ(ygo::ygo_type_line(Value::parse(R"({"type":"Effect Monster","race":"Dragon"})")), "Effect Monster — Dragon");
  EXPECT_EQ(ygo::ygo_type_line(Value::parse(R"({"type":"Effect Monster","race":""})")), "Effect Monster");
  EXPECT_EQ(ygo::ygo_type_line(Value::parse(R"({"type":"Normal Monster"})")), "Normal Monster");
  EXPECT_EQ(ygo::ygo_type_line(Value::parse(R"({"type":7,"race":"Fiend"})")), " — Fiend");

  EXPECT_EQ(ygo::ygo_cmc(Value::parse(R"({"level":4})")), 4.0);
  EXPECT_EQ(ygo::ygo_cmc(Value::parse(R"({"linkval":3})")), 3.0);
  // With a text level and a linkval of 2 the result is 2, and a card with neither member gives 0.
  EXPECT_EQ(ygo::ygo_cmc(Value::parse(R"({"level":"4","linkval":2})")), 2.0);
  EXPECT_EQ(ygo::ygo_cmc(Value::parse(R"({"type":"Spell Card"})")), 0.0);

  // Only the first card_images entry is read. A non-text URL gives nullopt for that size, and an
  // empty array gives nullopt for both.
  auto images = ygo::ygo_images(Value::parse(
      R"({"card_images":[{"image_url":"https://i/n.jpg","image_url_small":"https://i/s.jpg"},{"image_url":"x"}]})"));
  EXPECT_EQ(images.normal, "https://i/n.jpg");
  EXPECT_EQ(images.small, "https://i/s.jpg");
  images = ygo::ygo_images(Value::parse(R"({"card_images":[{"image_url":"https://i/n.jpg","image_url_small":5}]})"));
  EXPECT_EQ(images.normal, "https://i/n.jpg");
  EXPECT_EQ(images.small, std::nullopt);
  EXPECT_EQ(ygo::ygo_images(Value::parse(R"({"card_images":[]})")).normal, std::nullopt);

  const Value card = Value::parse(R"({"atk":2500,"def":"?","level":4.5,"scale":null,"race":["x"]})");
  // Numbers and strings come back as text, with the integer 2500 written without a decimal part.
  // Null, arrays and missing members give nullopt.
  EXPECT_EQ(ygo::json_value_text(card, "atk"), "2500");
  EXPECT_EQ(ygo::json_value_text(card, "def"), "?");
  EXPECT_EQ(ygo::json_value_text(card, "level"), "4.5");
  EXPECT_EQ(ygo::json_value_text(card, "scale"), std::nullopt);
  EXPECT_EQ(ygo::json_value_text(card, "race"), std::nullopt);
  EXPECT_EQ(ygo::json_value_text(card, "missing"), std::nullopt);
}

TEST(ygo_fields, PasscodeMustBeASigned64BitInteger) {
  // The id must be a JSON integer that fits in int64. 2^63 overflows and is refused, as are 5.0,
  // text, null, a missing id and a non-object card.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {R"({"id":86120751})", 86120751},
      {R"({"id":0})", 0},
      {R"({"id":-5})", -5},
      {R"({"id":9223372036854775807})", INT64_MAX},
      {R"({"id":9223372036854775808})", std::nullopt},
      {R"({"id":5.0})", std::nullopt},
      {R"({"id":5.5})", std::nullopt},
      {R"({"id":"5"})", std::nullopt},
      {R"({"id":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& [card, out] : cases) EXPECT_EQ(ygo::ygo_passcode(Value::parse(card)), out) << card;
}

// The attribute is service text: written as a JSON string, whatever it holds,
// so the stored colours always read back as the attribute itself. Pasted
// into a template, a quote or backslash gave text that is not JSON at all.
TEST(ygo_fields, ColoursAreWrittenAsJsonWhateverTheAttributeHolds) {
  const std::pair<Value, std::string> cases[] = {
      {Value::parse(R"({"attribute":"DARK"})"), R"(["DARK"])"},
      {Value::parse(R"({"attribute":"DA\"RK"})"), R"(["DA\"RK"])"},
      {Value::parse(R"({"attribute":"LIGHT\\"})"), R"(["LIGHT\\"])"},
      {Value::parse(R"({"attribute":"WIND\nFIRE"})"), R"(["WIND\nFIRE"])"},
      {Value::parse(R"({"attribute":"\"],[\"DIVINE"})"), R"(["\"],[\"DIVINE"])"},
      {Value::parse(R"({"attribute":"ÉTHER"})"), R"(["ÉTHER"])"},
      {Value::parse(R"({"attribute":""})"), "[]"},
      {Value::parse(R"({"attribute":null})"), "[]"},
      {Value::parse(R"({"attribute":5})"), "[]"},
      {Value::parse(R"({})"), "[]"},
  };
  // The round-trip check runs only for a non-empty text attribute, since every other case writes
  // an empty array.
  for (const auto& [card, out] : cases) {
    const std::string colors = ygo::ygo_colors(card);
    EXPECT_EQ(colors, out) << card.dump();
    const Value back = Value::parse(colors);
    if (card.contains("attribute") && card["attribute"].is_string() && !card["attribute"].get<std::string>().empty()) {
      EXPECT_EQ(back, Value::array({card["attribute"]})) << card.dump();
    }
  }
}

TEST(ygo_fields, AttributesCopyTenMembersInKeyOrder) {
  // Ten members are written with keys sorted, and nested objects are sorted too, so ban_goat comes
  // before ban_tcg. A missing member such as linkval is written as null, while id and linkmarkers
  // are not copied.
  EXPECT_EQ(ygo::ygo_attributes(Value::parse(
                R"({"id":1,"type":"Pendulum Effect Monster","race":"Spellcaster","attribute":"DARK","atk":null,)"
                R"("def":1.5,"level":7,"scale":8,"archetype":"Magician","linkmarkers":["Top"],)"
                R"("banlist_info":{"ban_tcg":"Limited","ban_goat":"Banned"}})")),
            R"({"archetype":"Magician","atk":null,"attribute":"DARK","banlist_info":{"ban_goat":"Banned","ban_tcg":"Limited"},)"
            R"("def":1.5,"level":7,"linkval":null,"race":"Spellcaster","scale":8,"type":"Pendulum Effect Monster"})");
  // A non-text attribute is dropped; other members keep whatever type they have.
  EXPECT_EQ(ygo::ygo_attributes(Value::parse(R"({"attribute":["DARK"],"race":7,"type":{"b":1,"a":"x\"y"}})")),
            R"({"archetype":null,"atk":null,"attribute":null,"banlist_info":null,"def":null,"level":null,)"
            R"("linkval":null,"race":7,"scale":null,"type":{"a":"x\"y","b":1}})");
}

}  // namespace
