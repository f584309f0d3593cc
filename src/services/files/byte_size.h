#pragma once

#include <cstdint>

#include "json/record.h"

namespace cv::files {

// A size or count that is unsigned 64-bit on the wire (written as a plain
// decimal number), for results such as a file's size in bytes.
struct ByteSize {
  uint64_t value = 0;
  friend bool operator==(const ByteSize&, const ByteSize&) = default;
};

}  // namespace cv::files

namespace cv::json {

template <>
struct Kind<files::ByteSize> : IntKind<uint64_t> {
  static std::string expectation() { return "u64"; }
  static ReadResult read(const Value& v, files::ByteSize& out) { return read_int(v, out.value, "u64"); }
  static void write(Writer& w, const files::ByteSize& s) { w.uinteger(s.value); }
};

}  // namespace cv::json
