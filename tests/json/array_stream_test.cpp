/*
 * Tests the streaming array reader. scan_array looks at a JSON source, either in-memory text or a
 * file, and reports whether the named member holds an array; an empty name means the top-level
 * value. The scan gives the array's length, or a description of what stands there instead.
 * for_each_element then hands each element over as a Value. Every result is checked against
 * parsing the whole document with Value::parse, including nested members of the same name and
 * duplicate keys. Invalid text must fail with a SyntaxError that carries the parser's exact
 * message.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "json/array_stream.h"
#include "support/temp_dir.h"

namespace {

using cv::json::ArrayScan;
using cv::json::JsonSource;
using cv::json::Value;

// Scans once, then streams with that scan. The number of elements visited must equal the length
// the scan reported, and the elements come back as dumped text.
std::vector<std::string> elements(const JsonSource& source, std::string_view member) {
  const ArrayScan scan = cv::json::scan_array(source, member);
  std::vector<std::string> out;
  cv::json::for_each_element(source, member, scan, [&](Value& v) { out.push_back(v.dump()); });
  EXPECT_EQ(out.size(), scan.length);
  return out;
}

// The elements read one by one are those of the parsed document, whatever
// stands around them.
TEST(ArrayStream, ElementsAreThoseOfTheParsedDocument) {
  const struct {
    const char* text;
    const char* member;
  } cases[] = {
      {R"({"data":[{"id":1,"sets":[{"a":[1,{"b":null}]}]},"x",3.5,[],{},[[true]]]})", "data"},
      {R"({"meta":{"data":[9]},"data":[1,2],"more":[{"data":[7]}]})", "data"},
      {R"({"data":[1],"data":[{"k":"last wins"}]})", "data"},
      {R"([{"id":"a","nested":{"deep":[1,2,{"x":"y"}]}},{"id":"b"}])", ""},
      {R"(  [ ]  )", ""},
      {R"({"data":[{"name":"Ünïcödé \"quoted\" \\ and \u00e9"}]})", "data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Value whole = Value::parse(c.text);
    // An empty member name selects the document itself as the array, as in the top-level list
    // cases.
    const Value& array = *c.member ? whole[c.member] : whole;
    std::vector<std::string> expected;
    // The expected elements come from the fully parsed document. For the duplicate "data" case the
    // parser keeps the last array, so the stream must yield {"k":"last wins"} and not 1.
    for (const Value& e : array) expected.push_back(e.dump());
    EXPECT_EQ(elements(JsonSource::text(c.text), c.member), expected);
  }
}

TEST(ArrayStream, WhatStandsThereInsteadOfAnArray) {
  const struct {
    const char* text;
    const char* member;
    const char* found;
  } cases[] = {
      {R"({"other":[]})", "data", ""},
      {R"({"data":{"a":1}})", "data", "map"},
      {R"({"data":"none"})", "data", "string \"none\""},
      {R"({"data":[],"data":null})", "data", "null"},
      {R"({"object":"error","status":404})", "", "map"},
      {R"(42)", "", "integer `42`"},
      {R"([1,2])", "data", ""},  // a member of an object only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ArrayScan scan = cv::json::scan_array(JsonSource::text(c.text), c.member);
    EXPECT_FALSE(scan.is_array);
    // found is empty when the member is absent or the root is not an object. Otherwise it
    // describes the value, such as "map" or "integer `42`".
    EXPECT_EQ(scan.found, c.found);
    // When there is no array, the callback is never called.
    EXPECT_TRUE(elements(JsonSource::text(c.text), c.member).empty());
  }
}

TEST(ArrayStream, TextThatIsNotJsonFailsWithTheReadersOwnMessage) {
  // These include a cut-off array, trailing text, non-JSON, empty text and a number too large for
  // a double.
  for (const char* text : {R"({"data":[1,2)", R"({"data":[1,2]} trailing)", "<html>oops</html>", "",
                           R"({"data":[1e999]})"}) {
    SCOPED_TRACE(text);
    std::string whole_error;
    try {
      [[maybe_unused]] const Value whole = Value::parse(text);
    } catch (const Value::exception& e) {
      whole_error = e.what();
    }
    // Each text must first be refused by the parser, so the message comparison below has something
    // to compare against.
    ASSERT_FALSE(whole_error.empty());
    try {
      cv::json::scan_array(JsonSource::text(text), "data");
      ADD_FAILURE() << "read as JSON";
    } catch (const cv::json::SyntaxError& e) {
      EXPECT_EQ(std::string(e.what()), whole_error);
    }
  }
}

TEST(ArrayStream, ReadsAFileTheSameWay) {
  cv::test::TempDir dir;
  const std::string text = R"({"data":[{"id":1},{"id":2,"card_sets":[{"set_code":"LOB-EN001"}]}]})";
  std::ofstream(dir / "list.json", std::ios::binary) << text;
  EXPECT_EQ(elements(JsonSource::file(dir / "list.json"), "data"),
            (std::vector<std::string>{R"({"id":1})", R"({"card_sets":[{"set_code":"LOB-EN001"}],"id":2})"}));
  // A file that does not exist must throw a runtime_error.
  EXPECT_THROW(cv::json::scan_array(JsonSource::file(dir / "missing.json"), "data"), std::runtime_error);
}

}  // namespace
