/*
 * Streams one JSON array through nlohmann's SAX interface, tracking nesting depth. The wanted
 * value is the top-level value, or each value of the named top-level member. For it,
 * ElementHandler records whether it is an array and counts its elements. `scan_array` makes one
 * pass and keeps the last occurrence. `for_each_element` makes a second pass and delivers only
 * that occurrence. Each element is built in `element_` through a stack of pointers into it and
 * handed to the callback when it closes.
 */
#include "json/array_stream.h"

#include <fstream>
#include <optional>
#include <vector>

namespace cv::json {

namespace {

// Follows the reader's events, counting (and, when asked, building) the
// elements of the wanted array; everything else is only walked through.
class ElementHandler {
 public:
  ElementHandler(std::string_view member, std::optional<uint64_t> deliver, const std::function<void(Value&)>* each)
      : member_(member), deliver_(deliver), each_(each) {}

  ArrayScan scan() const {
    // `occurrence` is the index of the last value the member had, so a repeated member counts as
    // its last one; if none was seen, it stays 0 and `is_array` stays false.
    return {last_is_array_, last_length_, occurrences_ == 0 ? 0 : occurrences_ - 1, last_found_};
  }
  const std::string& error() const noexcept { return error_; }

  bool null() { return scalar(Value()); }
  bool boolean(bool v) { return scalar(Value(v)); }
  bool number_integer(Value::number_integer_t v) { return scalar(Value(v)); }
  bool number_unsigned(Value::number_unsigned_t v) { return scalar(Value(v)); }
  bool number_float(Value::number_float_t v, const std::string&) { return scalar(Value(v)); }
  bool string(std::string& v) { return scalar(Value(std::move(v))); }
  bool binary(Value::binary_t&) { return true; }  // no JSON text holds one

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Inside an element being built, a key names its next member; at depth 1 outside one, it marks
  // whether the next value is the wanted member.
  bool key(std::string& k) {
    if (!stack_.empty()) {
      key_ = std::move(k);
    } else if (depth_ == 1 && !member_.empty()) {
      member_next_ = k == member_;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

 private:
  // A value (scalar or container) starts outside any element being built.
  void value_starts(const Value& value) {
    const bool wanted = member_.empty() ? depth_ == 0 : depth_ == 1 && member_next_;
    member_next_ = false;
    if (!wanted) return;
    const bool is_array = value.is_array();
    const uint64_t occurrence = occurrences_++;
    last_is_array_ = is_array;
    last_length_ = 0;
    last_found_ = is_array ? std::string() : describe(value);
    if (is_array) {
      in_target_ = true;
      delivering_ = deliver_ && *deliver_ == occurrence;
      // The array's elements open at one level deeper than the array itself.
      target_depth_ = depth_ + 1;
    }
  }

  // True when a value at this point is an element of the wanted array.
  bool at_element() const { return in_target_ && stack_.empty() && depth_ == target_depth_; }

  void add_to_container(Value v, bool container) {
    // `placed` points into `parent`, which `stack_` points to in turn; it stays valid because only
    // the innermost open container ever grows.
    Value& parent = *stack_.back();
    Value* placed;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      placed = &parent.back();
    } else {
      placed = &(parent[key_] = std::move(v));
    }
    if (container) stack_.push_back(placed);
  }

  bool scalar(Value v) {
    if (!stack_.empty()) {
      add_to_container(std::move(v), false);
    } else if (at_element()) {
      ++last_length_;
      if (delivering_) (*each_)(v);
    } else {
      value_starts(v);
    }
    return true;
  }

  bool open(Value container) {
    if (!stack_.empty()) {
      add_to_container(std::move(container), true);
    } else if (at_element()) {
      ++last_length_;
      if (delivering_) {
        element_ = std::move(container);
        stack_.push_back(&element_);
      }
    } else {
      value_starts(container);
    }
    ++depth_;
    return true;
  }

  bool close() {
    // Depth drops first, so the wanted array's own closing bracket meets `depth_ == target_depth_
    // - 1`.
    --depth_;
    if (!stack_.empty()) {
      stack_.pop_back();
      // An empty stack means the outermost element being built has closed, so it is complete and
      // goes to `each_`.
      if (stack_.empty()) (*each_)(element_);
    } else if (in_target_ && depth_ == target_depth_ - 1) {
      in_target_ = false;
      delivering_ = false;
    }
    return true;
  }

  std::string_view member_;
  std::optional<uint64_t> deliver_;
  const std::function<void(Value&)>* each_;

  int depth_ = 0;
  bool member_next_ = false;
  uint64_t occurrences_ = 0;
  bool last_is_array_ = false;
  uint64_t last_length_ = 0;
  std::string last_found_;
  bool in_target_ = false;
  bool delivering_ = false;
  int target_depth_ = 0;

  Value element_;
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
};

void run(const JsonSource& source, ElementHandler& handler) {
  bool ok;
  if (source.is_file()) {
    std::ifstream in;
    // A 1 MiB stream buffer, installed before the file is opened; it lives until the parse ends.
    std::vector<char> buffer(1 << 20);
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    in.open(source.path(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + source.path().string());
    ok = Value::sax_parse(in, &handler);
  } else {
    ok = Value::sax_parse(source.in_memory(), &handler);
  }
  // Only `parse_error` records a message, so only a syntax error throws here.
  if (!ok && !handler.error().empty()) throw SyntaxError(handler.error());
}

}  // namespace

ArrayScan scan_array(const JsonSource& source, std::string_view member) {
  ElementHandler handler(member, std::nullopt, nullptr);
  run(source, handler);
  return handler.scan();
}

void for_each_element(const JsonSource& source, std::string_view member, const ArrayScan& scan,
                      const std::function<void(Value&)>& each) {
  // With no array found there is nothing to deliver, and the text is not read a second time.
  if (!scan.is_array) return;
  ElementHandler handler(member, scan.occurrence, &each);
  run(source, handler);
}

}  // namespace cv::json
