#pragma once

// The JSON reading rules that both play wires share (peer messages and relay
// frames): one complete value with blanks around it, at most 127 levels of
// nesting, and every member of an object kept in text order, repeated names
// included, so that a reader can refuse a member that occurs twice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::netplay {

struct WireValue {
  enum class Type : uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };
  Type type = Type::Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  std::string s;  // the string, or the text of a number with fraction or exponent
  std::vector<WireValue> items;
  std::vector<std::pair<std::string, WireValue>> members;
};

// nullopt when the text breaks the rules; `error` (when given) then says why.
std::optional<WireValue> parse_wire_value(std::string_view text, std::string* error = nullptr);

}  // namespace cv::netplay
