#pragma once

// The elements of one array of a JSON text, one at a time, read as a stream:
// memory holds a single element, whatever the size of the text. Card lists of
// tens of megabytes come this way; parsed whole, they took several times
// their size.
//
// The array is a member of the top-level object (`member` = its name), or
// the top-level value itself (`member` empty). When the object names the
// member more than once, the last one counts, as in a parsed document.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/record.h"

namespace cv::json {

// The text is not JSON; `what()` is the JSON reader's own message, the same
// as parsing the text whole would give.
class SyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A JSON text in a file or in memory.
class JsonSource {
 public:
  static JsonSource file(std::filesystem::path path) { return JsonSource(std::move(path), {}); }
  static JsonSource text(std::string_view text) { return JsonSource({}, text); }

  const std::filesystem::path& path() const noexcept { return path_; }
  std::string_view in_memory() const noexcept { return text_; }
  bool is_file() const noexcept { return !path_.empty(); }

 private:
  JsonSource(std::filesystem::path path, std::string_view text) : path_(std::move(path)), text_(text) {}
  std::filesystem::path path_;
  std::string_view text_;
};

struct ArrayScan {
  bool is_array = false;   // the member is there and holds an array
  uint64_t length = 0;     // its elements
  uint64_t occurrence = 0;  // which of the member's values (from 0) it is
  // What stands there instead of an array, in the words of `describe`
  // ("map", "string \"x\"", …); empty when the member is missing.
  std::string found;
};

// Reads the whole text once: checks that it is JSON and finds the array.
// Throws SyntaxError, or std::runtime_error when a file cannot be read.
ArrayScan scan_array(const JsonSource& source, std::string_view member);

// Hands each element of the array that `scan` (of the same text) found to
// `each`, in order; nothing when there is no such array. Exceptions of
// `each` pass through and stop the reading. Throws as `scan_array`.
void for_each_element(const JsonSource& source, std::string_view member, const ArrayScan& scan,
                      const std::function<void(Value&)>& each);

}  // namespace cv::json
