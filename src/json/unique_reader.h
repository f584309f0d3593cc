#pragma once

// Reading of outside replies whose objects must not name a member twice.
// nlohmann keeps the last of two equal keys without a word, so these texts
// are read through SAX, which sees every key as it comes.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace cv::json {

// Its message ends in "at line L column C" where the reader can place the fault.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UniqueDocument {
  Value value;
  // For a top-level array: where each element ends (a byte offset into the text).
  std::vector<size_t> element_ends;
};

// One JSON value with white space around it and nothing else; an object that
// repeats a member is refused ("duplicate field `name` at line L column C").
// Throws ReadError.
UniqueDocument parse_unique(std::string_view text);

// "at line L column C" for a byte offset into `text` (both counted from 1).
std::string position_of(std::string_view text, size_t offset);

// A body that holds one JSON array of records of kind T, read element by
// element in order; the first element that does not read fails the whole
// list with its reader message and position. Throws ReadError.
template <class T>
std::vector<T> read_unique_list(std::string_view text) {
  UniqueDocument doc = parse_unique(text);
  if (!doc.value.is_array())
    throw ReadError(invalid_type(doc.value, "a sequence") + " " + position_of(text, text.size()));
  std::vector<T> out;
  out.reserve(doc.value.size());
  for (size_t i = 0; i < doc.value.size(); ++i) {
    T item{};
    if (auto err = Kind<T>::read(doc.value[i], item)) throw ReadError(*err + " " + position_of(text, doc.element_ends[i]));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace cv::json
