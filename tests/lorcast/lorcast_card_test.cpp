/*
 * Checks that read_lorcast_card, which fills a LorcastCard straight from a card's JSON text, gives
 * the same card as lorcast_card_from_json, which reads a parsed Value. describe turns every member
 * into one text, so a single string comparison covers all fields at once. Both readers are run
 * over every card of the sample bulk list and an edge-case fixture. They are also run over
 * hand-written cards with duplicate keys, wrong types, escapes, extreme numbers and non-object
 * tops. On invalid text the fast reader must throw SyntaxError carrying the parser's exact
 * message.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "json/array_stream.h"
#include "json/text_reader.h"
#include "services/lorcast/lorcast_card.h"
#include "sync/sync_fixture.h"

namespace {

using namespace cv::test;
using cv::json::Value;
using cv::lorcast::LorcastCard;
using cv::test::show;

// Every member the import reads, in one text, so that two readings compare whole.
std::string describe(const LorcastCard& c) {
  std::ostringstream s;
  // The single-value text members go through show, one per line, so a missing value and an empty
  // one can be told apart only as show writes them.
  for (const auto* t : {&c.id, &c.lang, &c.name, &c.version, &c.ink, &c.text, &c.layout, &c.released_at, &c.rarity,
                        &c.collector_number, &c.set_code, &c.set_name, &c.image_small, &c.image_normal, &c.keywords,
                        &c.legalities, &c.strength, &c.willpower})
    s << show(*t) << "\n";
  // The three numeric optionals share one line, separated by spaces.
  s << show(c.cost) << " " << show(c.usd) << " " << show(c.usd_foil) << "\n";
  // Each element is followed by "|", so an empty list prints "" while a list holding one empty
  // string prints "|".
  for (const auto* list : {&c.inks, &c.types, &c.classifications}) {
    for (const auto& e : *list) s << e << "|";
    s << "\n";
  }
  // The members that keep raw JSON text are written as they are, so the two readers must agree on
  // their exact serialisation, including key order and number form.
  for (const auto* t : {&c.classifications_json, &c.flavor_text_json, &c.ink_json, &c.inkwell_json, &c.lore_json,
                        &c.move_cost_json, &c.strength_json, &c.willpower_json})
    s << *t << "\n";
  return s.str();
}

// Reads from the card's text alone, without a parsed Value.
std::string fast(std::string_view text) {
  LorcastCard c;
  cv::lorcast::read_lorcast_card(text, c);
  return describe(c);
}

// Reads from an already parsed Value.
std::string plain(const Value& v) {
  LorcastCard c;
  cv::lorcast::lorcast_card_from_json(v, c);
  return describe(c);
}

TEST(LorcastCard, TheFastReadingAgreesWithTheParsedValueOnEveryCardOfTheLists) {
  // The expected counts pin the sizes of both lists, so a shortened file fails instead of
  // comparing fewer cards.
  for (const auto& [file, count] :
       {std::pair{shared_data("lorcast/bulk_cards_sample_sets_5_6_7_10.json"), size_t{871}},
        std::pair{std::filesystem::path(CORVALUNDE_FIXTURES) / "lorcast" / "edge_cards.json", size_t{7}}}) {
    const std::string text = slurp(file);
    const Value parsed = Value::parse(text);
    // Splits the top-level list into per-card text slices. The i-th slice is read by the fast
    // reader and compared with the i-th parsed element.
    const auto elements = cv::json::array_elements(text);
    ASSERT_TRUE(elements) << file;
    ASSERT_EQ(elements->size(), count);
    // ASSERT stops at the first card that differs and prints that card's slice.
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(fast((*elements)[i]), plain(parsed[i])) << (*elements)[i];
  }
}

TEST(LorcastCard, AwkwardButValidCardsReadAlike) {
  // Besides odd objects, the list ends with tops that are not objects at all ("7", a string, null,
  // an array), which both readers must treat alike.
  const std::string cases[] = {
      R"({"i\u0064":"escaped key","name":"N\u00e9e \"q\" \/ \ud83d\ude00","version":"","text":"a\nb\u0001"})",
      R"({"flavor_text":"\"x\"\t\/\u00e9\u001f","ink":"\u0041mber","classifications":["A\u00e9",1,null,"B"]})",
      R"({"strength":2.50,"willpower":-0,"lore":1e2,"move_cost":18446744073709551616,"inkwell":false})",
      R"({"cost":-0,"strength":"7","willpower":true,"lore":"2","move_cost":[1],"inkwell":{"b":1,"a":2}})",
      R"({"cost":1E2})",
      R"({"cost":"3","inks":"Amber","ink":["Steel"],"type":"Character","classifications":{"z":1,"a":[]}})",
      R"({"inks":["Amber",5,"Steel"],"type":["Ally",null,"Relic"],"keywords":{"a":1},"legalities":[1,{"b":2,"a":1}]})",
      R"({"keywords":["Singer 5",{"z":{},"a":null}],"legalities":null,"layout":5,"rarity":["x"]})",
      R"({"id":"a","id":5,"lang":"fr","lang":"en","ink":"Amber","ink":null,"inks":["X"],"inks":null})",
      R"({"set":{"code":"x","name":"y"},"set":{"code":"z"}})",
      R"({"set":{"code":"x","name":"y","code":7,"id":"s"},"released_at":"2030","released_at":null})",
      R"({"set":"5","image_uris":5,"prices":[{"usd":"1"}]})",
      R"({"image_uris":{"digital":{"small":"s","normal":"n"},"digital":{"small":"t"}}})",
      R"({"image_uris":{"digital":{"small":"s","large":"l"},"print":{"normal":"p"}},"image_uris":{"x":1}})",
      R"({"image_uris":{"digital":{"small":"s","normal":"n"},"digital":[]}})",
      R"({"prices":{"usd":"1.5","usd_foil":2,"usd":"x"},"prices":{"usd_foil":"0.25"}})",
      R"({"prices":{"usd":"+1.5e1","usd_foil":1e300},"tcgplayer_id":123,"illustrators":["a","b"]})",
      R"({"prices":{"usd":null,"usd_foil":"inf"}})",
      "{ \"id\" :\t\"spaced\" ,\r\n\"cost\" : 1.25 , \"type\" : [ \"A\" , \"B\" ] }",
      "{\"name\":\"\xE2\x80\x94 \xF0\x9F\x98\x80 \xC3\xA9\"}",
      R"({"x":[[[[[[[[[[]]]]]]]]]],"id":"deep"})",
      // Values the attributes copy, written back as the parsed value is.
      R"({"legalities":{"core":"legal","b":{"z":[1,"\u00e9"],"a":-0}},"lore":-12,"inkwell":-0.0})",
      R"({"legalities":{"a":1,"a":2},"move_cost":123456789012345678901,"flavor_text":"caf\u00e9 \u00E9\/"})",
      R"({"legalities":{"b\u0061":1,"a":[{"y":1,"x":2}]},"classifications":["a\"b",{"y":1,"x":2},[],-0,1.0]})",
      R"({"keywords":[ "Singer 5" , "Ward" ],"legalities":{ "core" : "legal" },"lore":1.5e1,"move_cost":-9223372036854775808})",
      R"({"ink":"A\tB","strength":"\u0037","willpower":1E+2,"lore":9223372036854775807,"inkwell":18446744073709551615})",
      "{}",
      "7",
      R"("a card")",
      "null",
      R"([{"id":"in a list"}])",
  };
  for (const auto& text : cases) EXPECT_EQ(fast(text), plain(Value::parse(text))) << text;
}

TEST(LorcastCard, TextThatIsNoJsonFailsWithTheParsersMessage) {
  // These are a trailing comma, an unclosed object, an overflowing number and an invalid byte
  // sequence inside a string.
  for (const std::string text : {R"({"id":"x",})", R"({"id":"x")", R"({"cost":1e400})", "{\"id\":\"\xC0\x80\"}"}) {
    std::string expected;
    try {
      [[maybe_unused]] const Value parsed = Value::parse(text);
    } catch (const Value::exception& e) {
      expected = e.what();
    }
    // The parser must refuse the text first, so the expected message is known.
    ASSERT_FALSE(expected.empty()) << text;
    try {
      LorcastCard c;
      cv::lorcast::read_lorcast_card(text, c);
      ADD_FAILURE() << "read: " << text;
    } catch (const cv::json::SyntaxError& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
}

}  // namespace
