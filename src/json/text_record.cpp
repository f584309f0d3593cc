/*
 * Builds a TextNode tree from JSON text by driving nlohmann's SAX parser with a tracking iterator
 * and a tree builder. The iterator pushes a shared `furthest` pointer forward as the parser reads,
 * and the builder stamps each finished value with the distance from the start of the text to that
 * pointer. Open containers sit on a stack of pointers into the tree, and each key waits in
 * pending_key_ until its value arrives, so repeated keys stay as separate members. The builder
 * refuses binary values and nesting beyond kMaxDepth, and text_position turns an offset into a
 * line and column suffix.
 */
#include "json/text_record.h"

#include <iterator>

namespace cv::json {

namespace {

// open refuses once 128 containers are already open, so the 129th nested bracket fails.
constexpr size_t kMaxDepth = 128;

// A character iterator that tells how far the parser has read, so that each
// value can be given the offset where it ended.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, const char** furthest) : p_(p), furthest_(furthest) {}

  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    // Only iterators given a `furthest` pointer update it. Keeping the maximum means that
    // advancing an older copy never moves the recorded offset backwards.
    if (furthest_ && p_ > *furthest_) *furthest_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  // Equality looks only at the position, so the end iterator, which has no `furthest`, still
  // compares equal when reading reaches it.
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const TrackingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  const char** furthest_ = nullptr;
};

class TreeBuilder {
 public:
  TreeBuilder(const char* begin, const char** furthest) : begin_(begin), furthest_(furthest) {}

  bool null() { return scalar(Value()); }
  bool boolean(bool v) { return scalar(Value(v)); }
  bool number_integer(int64_t v) { return scalar(Value(v)); }
  bool number_unsigned(uint64_t v) { return scalar(Value(v)); }
  // The number's source text is dropped and only the parsed double is kept.
  bool number_float(double v, const std::string&) { return scalar(Value(v)); }
  bool string(std::string& v) { return scalar(Value(std::move(v))); }
  bool binary(Value::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(size_t) { return open(TextNode::Type::Object); }
  bool key(std::string& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(TextNode::Type::Array); }
  bool end_array() { return close(); }

  // Only the first message is kept, and returning false stops the parse.
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  // Requires a root value and no container still open, which rejects a parse that stopped partway
  // through.
  bool done() const { return have_root_ && stack_.empty(); }
  TextNode take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Bytes from the start of the text to the furthest point the parser has advanced to.
  size_t offset() const { return static_cast<size_t>(*furthest_ - begin_); }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Places a new node in its parent (or as the root) and returns it.
  TextNode& place(TextNode node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      have_root_ = true;
      return root_;
    }
    TextNode& parent = *stack_.back();
    if (parent.type == TextNode::Type::Object) {
      // A value inside an object always follows its key, so pending_key_ holds that key here.
      parent.members.emplace_back(std::move(pending_key_), std::move(node));
      return parent.members.back().second;
    }
    parent.items.push_back(std::move(node));
    return parent.items.back();
  }

  bool scalar(Value v) {
    TextNode node;
    node.scalar = std::move(v);
    // A scalar's end is the read position when the parser reports it.
    node.end = offset();
    place(std::move(node));
    return true;
  }

  bool open(TextNode::Type type) {
    // The check runs before the node is placed, so a refused container never enters the tree. The
    // position comes from the text read so far.
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded" + text_position(std::string_view(begin_, offset()), offset()));
    TextNode node;
    node.type = type;
    stack_.push_back(&place(std::move(node)));
    return true;
  }

  bool close() {
    // A container's end is the read position when it closes.
    stack_.back()->end = offset();
    stack_.pop_back();
    return true;
  }

  const char* begin_;
  const char** furthest_;
  TextNode root_;
  bool have_root_ = false;
  // Nodes are only ever appended to the innermost open container, so the
  // pointers to the open ones stay valid.
  std::vector<TextNode*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

std::variant<TextNode, std::string> parse_text_tree(std::string_view text) {
  // The builder and the first iterator share this pointer, so offsets measure how far the iterator
  // has moved.
  const char* furthest = text.data();
  TreeBuilder builder(text.data(), &furthest);
  TrackingIterator first(text.data(), &furthest);
  TrackingIterator last(text.data() + text.size(), nullptr);
  const bool ok = Value::sax_parse(first, last, &builder);
  // If the parser stops without a message, or the tree is unfinished, the generic "invalid JSON"
  // is returned.
  if (!ok || !builder.done()) return builder.error().empty() ? std::string("invalid JSON") : builder.error();
  return builder.take();
}

std::string text_position(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t column = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace cv::json
