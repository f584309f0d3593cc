#include <gtest/gtest.h>

#include <string>

#include "base/text/json_string.h"

namespace {

TEST(JsonString, QuotesAndEscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/\u00e9\u2014", "\"\x7f/\u00e9\u2014\""},  // DEL, slash and UTF-8 pass unchanged
      {"\"x\"", R"("\"x\"")"},                          // escapes at both ends
  };
  for (const Case& c : cases) {
    std::string out = "[";
    cv::text::append_json_quoted(out, c.text);
    EXPECT_EQ(out, "[" + c.quoted) << c.quoted;
  }
}

}  // namespace
