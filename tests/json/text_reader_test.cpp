/*
 * Holds array_elements to the parser. Given a JSON text, array_elements returns the raw text slice
 * of each element when the whole text is one array, and nullopt otherwise. Arrays it takes must
 * split into slices that each parse equal to the parser's element at the same index. Every text
 * the parser refuses must be declined, whether the fault sits in a first element, a later element
 * or the array framing. Texts the parser accepts but that are awkward to read quickly may be
 * declined; if they are taken, they must split as the parser reads them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/text_reader.h"

namespace {

using cv::json::Value;

// Whether the parser takes the text as one array; the elements it then holds.
std::optional<std::vector<Value>> parsed_array(const std::string& text) {
  // Parses with no callback and exceptions off, so a refused text yields a discarded value instead
  // of throwing.
  const Value v = Value::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return std::nullopt;
  return std::vector<Value>(v.begin(), v.end());
}

// Parses each slice alone and compares it with the parser's element at the same position. A count
// mismatch stops the check before indexing.
void expect_elements_of_the_parser(const std::string& text, const std::vector<std::string_view>& elements) {
  const auto parsed = parsed_array(text);
  ASSERT_TRUE(parsed) << "taken, but the parser refuses it";
  ASSERT_EQ(elements.size(), parsed->size());
  for (size_t i = 0; i < elements.size(); ++i) EXPECT_EQ(Value::parse(elements[i]), (*parsed)[i]) << elements[i];
}

TEST(TextReader, AnArrayIsSplitIntoTheParsersElements) {
  const struct {
    std::string text;
    std::vector<std::string_view> elements;
  } cases[] = {
      {"[]", {}},
      {" \t\r\n[ ] \n", {}},
      {R"([1,"x",null])", {"1", R"("x")", "null"}},
      {R"([ {"a" : [1, {"b":-0.5e-3}]} ,"\u00e9\ud83d\ude00 \"q\" \\ \/",[[],{}], true ])",
       {R"({"a" : [1, {"b":-0.5e-3}]})", R"("\u00e9\ud83d\ude00 \"q\" \\ \/")", "[[],{}]", "true"}},
      {"[\"\xE2\x80\x94 \xF0\x9F\x98\x80\",12345678901234567890123,1.7976931348623157e308]",
       {"\"\xE2\x80\x94 \xF0\x9F\x98\x80\"", "12345678901234567890123", "1.7976931348623157e308"}},
      {R"([{"id":"a","id":"b"}])", {R"({"id":"a","id":"b"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto elements = cv::json::array_elements(c.text);
    ASSERT_TRUE(elements);
    // The slices are compared as raw text, so they keep the original spacing and escapes, for
    // example the spaces around " : " in the fourth case.
    EXPECT_EQ(*elements, c.elements);
    expect_elements_of_the_parser(c.text, *elements);
  }
}

// Nothing the parser refuses gets through: the import then leaves the text
// to the parser, whose message it shows.
TEST(TextReader, EveryTextTheParserRefusesIsDeclined) {
  const std::string elements[] = {
      R"({"id":"x",})",       R"({"id":"x" "y"})",      "\"a\x01\"",          "\"\xC0\x80\"",
      "\"\xED\xA0\x80\"",     "\"\xF4\x90\x80\x80\"",   "\"\xE2\x80\"",       "\"\xFF\"",
      R"("\uDC00")",          R"("\uD800x")",           R"("\uD800\u0041")",  R"("\q")",
      R"("\u12G4")",          "01",                     "1.",                 "-",
      "1e",                   "+1",                     ".5",                 "1e400",
      "-1e400",               R"({"skipped":1e400})",   std::string(400, '9'), std::string(310, '1') + ".5",
      "tru",
      "True",                 "nul",                    "[1,2,]",             R"({"a":{"b":1,}})",
      R"({"a":1 "b":2})",     "/*c*/1",                 R"({"id"})",          "{1:2}",
      "NaN",                  "'x'",
  };
  std::vector<std::string> texts;
  for (const auto& e : elements) {
    // Each bad element is tried both alone and after a valid object, so the reader must also
    // refuse faults that appear past the first element.
    texts.push_back("[" + e + "]");
    texts.push_back(R"([{"id":"ok"},)" + e + "]");
  }
  // These texts fail on framing alone, or are valid JSON but not an array, such as "{}", "\"[]\"",
  // "1" and "null".
  for (const char* t : {"", " ", "[", "]", "[1", "[1,", "[1,]", "[,1]", "[1 2]", "[1] x", "[1][2]", "[1]]",
                        R"([{"id":"a"},{"id":)", R"([{"id":"a"},{"id":"b")", "{}", R"({"cards":[]})", "\"[]\"",
                        "1", "null"})
    texts.push_back(t);
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // Checks the premise first: the parser must really refuse the text.
    ASSERT_FALSE(parsed_array(text)) << "the parser takes it as an array";
    EXPECT_EQ(cv::json::array_elements(text), std::nullopt);
  }
}

// Texts the parser takes but the reader may leave to it; what the reader
// does take, it must split as the parser reads it.
TEST(TextReader, WhatTheReaderTakesOfAwkwardTextsIsThatOfTheParser) {
  const std::string texts[] = {
      "\xEF\xBB\xBF[1]",
      "[" + std::string(300, '[') + std::string(300, ']') + "]",
      "[1e-400,4.9e-324]",
      R"([{"x":1e-400},{"\u0069d":"escaped key"}])",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    ASSERT_TRUE(parsed_array(text));
    // Declining is allowed here; only a result that was taken is checked against the parser.
    if (const auto elements = cv::json::array_elements(text)) expect_elements_of_the_parser(text, *elements);
  }
}

}  // namespace
