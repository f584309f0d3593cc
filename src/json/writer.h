#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::json {

// A single-pass JSON writer: results are written straight into one buffer,
// members in declaration order, with no blanks.
class Writer {
 public:
  Writer() { out_.reserve(128); }
  // For a large answer whose size is known roughly: one allocation up front
  // instead of a chain of copies into ever larger, freshly mapped buffers.
  explicit Writer(size_t expected_size) { out_.reserve(expected_size); }

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);
  // A record member's name: a literal of the code, written without escaping.
  Writer& member_key(std::string_view name);

  Writer& null();
  Writer& boolean(bool v);
  Writer& integer(int64_t v);
  Writer& uinteger(uint64_t v);
  // Shortest round-trip text; a value that is not finite is written as null.
  Writer& number(double v);
  Writer& string(std::string_view v);
  // Inserts already written JSON text as one value.
  Writer& raw(std::string_view json_text);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool need_comma_ = false;
};

// The shortest decimal text that reads back as the same double.
std::string shortest_double(double v);

}  // namespace cv::json
