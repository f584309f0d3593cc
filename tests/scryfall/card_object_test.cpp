/*
 * Checks that the direct text reader read_card_object fills a CardObject exactly as
 * card_object_from_json does from a fully parsed JSON value. It also checks that malformed text
 * fails with the JSON library's own message, and that price strings parse by the expected rules.
 * describe renders every member of a CardObject into one string, so that a single string
 * comparison covers all fields, faces, images and prices. The texts under test are real sample
 * files, awkward but valid objects, and invalid objects.
 */
#include <gtest/gtest.h>

#include "base/text/number.h"

#include <sstream>

#include "base/app_error.h"
#include "services/scryfall/card_object.h"
#include "services/sync/bulk_reader.h"
#include "sync/sync_fixture.h"

namespace {

using namespace cv::test;
using cv::AppError;
using cv::json::Value;
using cv::scryfall::CardFace;
using cv::scryfall::CardObject;
using cv::scryfall::ImageLinks;
using cv::test::show;

// The three image links joined by bars, so that a missing link shows in place rather than shifting
// the others.
std::string show(const ImageLinks& l) { return show(l.small) + "|" + show(l.normal) + "|" + show(l.art_crop); }

// Every member the import reads, in one text, so that two readings compare whole.
std::string describe(const CardObject& c) {
  std::ostringstream s;
  // A braced list of pointers needs one element type, so all these members share one type and one
  // show overload.
  for (const auto* t : {&c.id, &c.oracle_id, &c.name, &c.mana_cost, &c.type_line, &c.oracle_text, &c.layout, &c.power,
                        &c.toughness, &c.loyalty, &c.lang, &c.set, &c.set_name, &c.collector_number, &c.rarity,
                        &c.released_at, &c.colors, &c.color_identity, &c.keywords, &c.all_parts, &c.finishes,
                        &c.legalities})
    s << show(*t) << "\n";
  // The three flags are streamed as adjacent 0/1 digits.
  s << show(c.cmc) << " " << show(c.edhrec_rank) << " " << c.reserved << c.promo << c.has_image_uris << " "
    << show(c.images) << "\n";
  const auto& p = c.prices;
  s << show(p.usd) << " " << show(p.usd_foil) << " " << show(p.usd_etched) << " " << show(p.eur) << " "
    << show(p.eur_foil) << " " << show(p.tix) << "\n";
  // Faces are written in order, each with its is_object flag, so a reader that dropped or
  // reordered a face would differ.
  for (const CardFace& f : c.faces) {
    s << "face " << f.is_object;
    for (const auto* t : {&f.oracle_id, &f.name, &f.mana_cost, &f.type_line, &f.oracle_text, &f.power, &f.toughness,
                          &f.loyalty, &f.colors})
      s << " " << show(*t);
    s << " " << show(f.cmc) << " " << f.has_image_uris << " " << show(f.images) << "\n";
  }
  return s.str();
}

// Reads the object straight from its text.
std::string fast(std::string_view text) {
  CardObject c;
  cv::scryfall::read_card_object(text, c);
  return describe(c);
}

// Parses the text into a full JSON value first, then converts; the reference that fast must match.
std::string plain(std::string_view text) {
  CardObject c;
  cv::scryfall::card_object_from_json(Value::parse(text), c);
  return describe(c);
}

TEST(CardObject, TheFastReadingAgreesWithTheParsedValueOnEveryRealCard) {
  size_t seen = 0;
  for (const char* name : {"scryfall/default_cards_sample.jsonl.gz", "scryfall/cards_all_layouts.json"}) {
    // BulkReader and ObjectSplitter yield each object's text from either transport, the gzipped
    // lines or the JSON array.
    cv::sync::BulkReader reader(shared_data(name));
    cv::sync::ObjectSplitter objects(reader);
    while (auto text = objects.next()) {
      // ASSERT stops at the first disagreement and shows the start of the object that caused it.
      ASSERT_EQ(fast(*text), plain(*text)) << text->substr(0, 200);
      ++seen;
    }
  }
  // Every object is counted, including non-English ones, across both files.
  EXPECT_EQ(seen, 274u + 85u);
}

TEST(CardObject, AwkwardButValidTextsReadAlike) {
  // Valid edge cases: escaped key and string text, duplicate keys, members of the wrong type,
  // integers at and past the 64-bit limits, exponent forms, extra whitespace, raw multibyte text,
  // and nesting 40 and 300 levels deep.
  const std::string cases[] = {
      R"({"i\u0064":"x","name":"\u00e9\ud83d\ude00 caf\u00E9 \/ \b\f\n\r\t \\ \""})",
      R"({"id":"a","id":"b","image_uris":{"small":"s"},"image_uris":null})",
      R"({"image_uris":null,"image_uris":{"small":"s","small":7,"normal":"n"}})",
      R"({"edhrec_rank":9223372036854775807,"cmc":-0})",
      R"({"edhrec_rank":9223372036854775808,"cmc":18446744073709551616})",
      R"({"edhrec_rank":-5,"cmc":1E2,"reserved":false,"promo":true})",
      R"({"edhrec_rank":5e0,"reserved":"true","promo":1})",
      R"({"legalities":{"b":1,"a":[true,null,1.5e3,-0,0.1,12345678901234567890123]},"colors":"G"})",
      R"({"legalities":"odd","keywords":[],"all_parts":[{"z":1,"a":{"y":[],"b":{}}}],"finishes":null})",
      R"({"prices":{"usd":"1e2","eur":"-0.5","tix":".5","usd_foil":"5.","eur_foil":"inf","usd_etched":"0x10"}})",
      R"({"prices":[{"usd":"1"}],"card_faces":{"name":"not a list"}})",
      R"({"card_faces":["text",{"name":"F","cmc":3,"image_uris":null,"colors":["R"]},7,null]})",
      R"({"x":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],"id":"deep"})",
      "{ \"id\" :\t\"spaced\" ,\r\n\"cmc\" : 1.25 }",
      "{\"name\":\"\xE2\x80\x94 \xF0\x9F\x98\x80 \xC3\xA9\"}",
      std::string("{\"x\":") + std::string(300, '[') + std::string(300, ']') + ",\"id\":\"very deep\"}",
  };
  for (const auto& text : cases) EXPECT_EQ(fast(text), plain(text)) << text;
}

TEST(CardObject, InvalidTextsFailWithTheJsonReadersOwnMessage) {
  // Texts the JSON grammar rejects, among them trailing commas, unescaped control bytes, malformed
  // encodings and escapes, number forms without a digit where one is needed, an exponent too large
  // for a double, misspelled literals, comments, trailing text and non-string keys.
  const std::string cases[] = {
      R"({"id":"x",})",
      R"({"id":"x" "y"})",
      "{\"id\":\"a\x01\"}",
      "{\"id\":\"\xC0\x80\"}",
      "{\"id\":\"\xED\xA0\x80\"}",
      "{\"id\":\"\xF4\x90\x80\x80\"}",
      "{\"id\":\"\xE2\x80\"}",
      R"({"id":"\uDC00"})",
      R"({"id":"\uD800x"})",
      R"({"id":"\uD800\u0041"})",
      R"({"id":"\q"})",
      R"({"id":"\u12G4"})",
      R"({"cmc":01})",
      R"({"cmc":1.})",
      R"({"cmc":-})",
      R"({"cmc":1e})",
      R"({"cmc":+1})",
      R"({"cmc":.5})",
      R"({"cmc":1e400})",
      R"({"reserved":tru})",
      R"({"reserved":True})",
      R"({"a":[1,2,]})",
      R"({"a":{"b":1,}})",
      R"({"purchase_uris":{"x":[1,{"y":nul}]}})",
      R"({"legalities":{"a":1 "b":2}})",
      R"({"id":"x"/*c*/})",
      R"({"id":"x"} )" "x",
      R"({"id"})",
      R"({1:2})",
  };
  for (const auto& text : cases) {
    std::string expected;
    try {
      // The expected message is taken from the JSON library itself. A text it accepts would be a
      // wrong case, so it is reported and skipped.
      Value parsed = Value::parse(text);
      ADD_FAILURE() << "the JSON reader accepts " << text << " as " << parsed.dump();
      continue;
    } catch (const Value::exception& e) {
      expected = std::string("serialization error: ") + e.what();
    }
    try {
      CardObject c;
      cv::scryfall::read_card_object(text, c);
      ADD_FAILURE() << "read: " << text;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Serialization);
      // The fast reader's error must be a Serialization error whose text is the library's message
      // after the serialization prefix.
      EXPECT_EQ(e.display(), expected);
    }
  }
}

TEST(CardObject, PriceTexts) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // parse_finite_decimal accepts a sign, a bare leading or trailing dot and an exponent. It
  // rejects empty text, surrounding spaces, commas, inf and NaN, hex, a currency sign, a lone dot
  // or exponent, and values too large for a finite double.
  const Case cases[] = {{"0.25", 0.25}, {"12", 12.0},    {"1e2", 100.0}, {"-0.5", -0.5},      {"+3", 3.0},
                        {".5", 0.5},    {"5.", 5.0},     {"", {}},       {" 1", {}},          {"1 ", {}},
                        {"1,5", {}},    {"inf", {}},     {"NaN", {}},    {"0x10", {}},        {"1e", {}},
                        {".", {}},      {"1e999", {}},   {"$1", {}}};
  for (const auto& c : cases) EXPECT_EQ(cv::text::parse_finite_decimal(c.text), c.value) << c.text;

  // scryfall_price reads only string members. A JSON number, null, a non-numeric string, an absent
  // key and a null object all give no price.
  const Value prices = Value::parse(R"({"usd":"0.25","usd_foil":null,"eur":0.2,"tix":"x"})");
  EXPECT_EQ(cv::scryfall::scryfall_price(&prices, "usd"), 0.25);
  EXPECT_EQ(cv::scryfall::scryfall_price(&prices, "usd_foil"), std::nullopt);
  EXPECT_EQ(cv::scryfall::scryfall_price(&prices, "eur"), std::nullopt);
  EXPECT_EQ(cv::scryfall::scryfall_price(&prices, "tix"), std::nullopt);
  EXPECT_EQ(cv::scryfall::scryfall_price(&prices, "eur_foil"), std::nullopt);
  EXPECT_EQ(cv::scryfall::scryfall_price(nullptr, "usd"), std::nullopt);
}

}  // namespace
