/*
 * Parses JSON text through nlohmann's SAX interface into a Value, refusing any object that repeats
 * a key, and records where each element of a top-level array ends. CountingIterator bumps a shared
 * counter each time the parser advances it, and UniqueBuilder reads that counter to stamp
 * duplicate-key failures and element ends. Open containers are tracked as a stack of pointers into
 * the growing Value, and member_ points at the object slot the next value will fill. parse_unique
 * turns any failure into a ReadError, adding a line and column when the builder knows where the
 * failure happened.
 */
#include "json/unique_reader.h"

#include <iterator>
#include <optional>

namespace cv::json {

namespace {

// Walks the text for the parser and counts what it has consumed, which is
// the only way to learn where the SAX parser stands.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  size_t* consumed = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    // Only the first iterator carries the counter, so the count is the number of characters the
    // parser has pulled.
    if (consumed) ++*consumed;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // Equality looks only at the position, so the end iterator, which has no counter, matches when
  // reading reaches it.
  bool operator==(const CountingIterator& other) const { return at == other.at; }
  bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

class UniqueBuilder {
 public:
  explicit UniqueBuilder(const size_t* consumed) : consumed_(consumed) {}

  bool null() { return add(Value(nullptr)); }
  bool boolean(bool v) { return add(Value(v)); }
  bool number_integer(Value::number_integer_t v) { return add(Value(v)); }
  bool number_unsigned(Value::number_unsigned_t v) { return add(Value(v)); }
  bool number_float(Value::number_float_t v, const std::string&) { return add(Value(v)); }
  bool string(std::string& v) { return add(Value(std::move(v))); }
  // A binary value is stored as null rather than refused.
  bool binary(Value::binary_t&) { return add(Value()); }

  bool start_object(size_t) { return open(Value::object()); }
  bool start_array(size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Value& object = *stack_.back();
    // The check runs before the slot is created. For {"a":1,"a":2}, the second "a" finds the first
    // and fails at the count consumed so far.
    if (object.contains(k)) {
      failure_ = "duplicate field `" + k + "`";
      failure_at_ = *consumed_;
      return false;
    }
    // operator[] inserts a null member right away, so a repeat of this key is caught even before
    // its value arrives. place later fills the slot through member_.
    member_ = &object[k];
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at …": keep what follows the tag.
    if (auto tag_end = what.find("] "); what.rfind("[json.exception.", 0) == 0 && tag_end != std::string::npos)
      what.erase(0, tag_end + 2);
    // Parse errors set no failure_at_, so they carry only the parser's own text.
    failure_ = std::move(what);
    return false;
  }

  UniqueDocument take() { return {std::move(root_), std::move(ends_)}; }
  const std::optional<std::string>& failure() const { return failure_; }
  std::optional<size_t> failure_at() const { return failure_at_; }

 private:
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *stack_.back();
    // For an array parent the value is appended; otherwise the parent is an object and the value
    // fills the slot reserved by key.
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  bool add(Value v) {
    place(std::move(v));
    // An end is recorded only for values sitting directly in a top-level array. For [1,[2,3]],
    // ends are recorded after 1 and when the inner array closes, but not for 2 or 3.
    if (stack_.size() == 1 && stack_.back()->is_array()) ends_.push_back(*consumed_);
    return true;
  }

  bool open(Value container) {
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    // Checked after the pop, so closing an element of a top-level array records its end.
    if (stack_.size() == 1 && stack_.back()->is_array()) ends_.push_back(*consumed_);
    return true;
  }

  const size_t* consumed_;
  Value root_;
  std::vector<Value*> stack_;
  Value* member_ = nullptr;
  std::vector<size_t> ends_;
  std::optional<std::string> failure_;
  std::optional<size_t> failure_at_;
};

}  // namespace

std::string position_of(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

UniqueDocument parse_unique(std::string_view text) {
  size_t consumed = 0;
  UniqueBuilder builder(&consumed);
  CountingIterator first{text.data(), &consumed};
  CountingIterator last{text.data() + text.size(), nullptr};
  if (!Value::sax_parse(first, last, &builder)) {
    // Used when the parser failed without reporting a message.
    std::string message = builder.failure().value_or("unreadable JSON");
    if (auto at = builder.failure_at()) message += " " + position_of(text, *at);
    throw ReadError(message);
  }
  return builder.take();
}

}  // namespace cv::json
