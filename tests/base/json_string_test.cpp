#include <gtest/gtest.h>

#include <random>

#include "base/text/json_string.h"

namespace cv::text {
namespace {

// One byte at a time, as JSON asks: the standard the quoter must agree with.
std::string quoted_plainly(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\b') out += "\\b";
    else if (c == '\f') out += "\\f";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20) out += std::string("\\u00") + kHex[c >> 4] + kHex[c & 0xF];
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

TEST(JsonQuoting, EscapesEveryByteWhereverItStands) {
  // Each byte value at every offset of a 19-byte text, so that it falls in
  // the eight-byte runs and in the tail.
  for (int value = 0; value < 256; ++value) {
    for (size_t at = 0; at < 19; ++at) {
      std::string s(19, 'a');
      s[at] = static_cast<char>(value);
      std::string out = "x";
      append_json_quoted(out, s);
      ASSERT_EQ(out, "x" + quoted_plainly(s)) << value << " at " << at;
    }
  }
  std::mt19937 rng(7);
  const std::string alphabet = std::string("ab\"\\\n\x01\x1f\x7f\xc3\xa9 ", 12);
  for (int n = 0; n < 2000; ++n) {
    std::string s(rng() % 40, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    std::string out;
    append_json_quoted(out, s);
    ASSERT_EQ(out, quoted_plainly(s));
  }
}

TEST(JsonQuoting, TextsThatAreAllEscapesGrowToTheirWorstCase) {
  // Six bytes for each control character, two for each quote: the room the
  // quoter sets aside must be enough, and nothing may be left over.
  for (const char c : {'\x01', '"', '\\', '\n'}) {
    for (size_t n = 0; n < 70; ++n) {
      const std::string s(n, c);
      std::string out = "[1,";
      append_json_quoted(out, s);
      ASSERT_EQ(out, "[1," + quoted_plainly(s)) << int(c) << " x " << n;
    }
  }
}

}  // namespace
}  // namespace cv::text
