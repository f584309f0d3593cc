/*
 * Builds the readers' error texts. `describe` names a JSON value's type and, for scalars, its
 * value. The other functions wrap that, or an element count, in fixed wording such as "invalid
 * type: …, expected …".
 */
#include "json/record.h"
#include "base/text/json_string.h"

#include <cmath>

namespace cv::json {

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // Unsigned and signed integers are read with their own type, so the whole range of each prints
    // exactly.
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Value::value_t::number_float: {
      double d = v.get<double>();
      std::string s = shortest_double(d);
      // A finite float whose shortest form has no point or exponent gets ".0" appended (5.0 shown
      // as "5" becomes "5.0"), so it never reads like an integer.
      if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case Value::value_t::string: {
      std::string out = "string ";
      // Quoted as JSON, with escapes, so control characters and quotes in the value stay readable
      // in the message.
      text::append_json_quoted(out, v.get_ref<const std::string&>());
      return out;
    }
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string too_few_elements(size_t given, std::string_view record, size_t members) {
  return "invalid length " + std::to_string(given) + ", expected " + std::string(record) + " with " +
         std::to_string(members) + " elements";
}

std::string too_many_elements(size_t given) {
  return "invalid length " + std::to_string(given) + ", expected fewer elements in array";
}

}  // namespace cv::json
