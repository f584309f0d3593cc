/*
 * Parses JSON text into a WireValue tree through a SAX builder, so an object's members stay a list
 * in text order and repeated names are kept. DomBuilder keeps a stack of pointers to the
 * containers that are open. Each new value is attached to the innermost one, or becomes the root
 * when none is open. parse_wire_value runs a strict parse and turns any failure into nullopt with
 * the builder's first message.
 */
#include "netplay/wire_value.h"

#include "json/record.h"

namespace cv::netplay {

namespace {

using Type = WireValue::Type;

// open fails once 127 containers are open, so the 128th nested level is refused.
constexpr size_t kMaxDepth = 127;

WireValue scalar(Type t) {
  WireValue w;
  w.type = t;
  return w;
}

class DomBuilder {
 public:
  explicit DomBuilder(WireValue& root) : root_(root) {}

  bool null() { return attach(scalar(Type::Null)) != nullptr; }
  bool boolean(bool v) {
    WireValue w = scalar(Type::Bool);
    w.b = v;
    return attach(std::move(w)) != nullptr;
  }
  bool number_integer(int64_t v) {
    WireValue w = scalar(Type::Int);
    w.i = v;
    return attach(std::move(w)) != nullptr;
  }
  bool number_unsigned(uint64_t v) {
    WireValue w = scalar(Type::Uint);
    w.u = v;
    return attach(std::move(w)) != nullptr;
  }
  // Keeps the number's text rather than the double, so "1.50" stays exactly as it was written.
  bool number_float(double, const std::string& text) {
    WireValue w = scalar(Type::Float);
    w.s = text;
    return attach(std::move(w)) != nullptr;
  }
  bool string(std::string& v) {
    WireValue w = scalar(Type::String);
    w.s = std::move(v);
    return attach(std::move(w)) != nullptr;
  }
  // Returning false ends the parse, so any binary value fails it.
  bool binary(json::Value::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Type::Object); }
  bool key(std::string& k) {
    // Held until the next value attaches and moves it into the member.
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Type::Array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // A container's children are added only while it is the innermost open
  // one, so the pointers on the stack stay valid.
  WireValue* attach(WireValue&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    WireValue& parent = *stack_.back();
    if (parent.type == Type::Array) {
      parent.items.push_back(std::move(v));
      return &parent.items.back();
    }
    // A repeated name is appended as a further member and never merged.
    parent.members.emplace_back(std::move(key_), std::move(v));
    return &parent.members.back().second;
  }
  bool open(Type type) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    // The container is attached to its parent before it is pushed, so it becomes the innermost
    // open one.
    stack_.push_back(attach(scalar(type)));
    return true;
  }

  WireValue& root_;
  std::vector<WireValue*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

std::optional<WireValue> parse_wire_value(std::string_view text, std::string* error) {
  WireValue root;
  DomBuilder builder(root);
  // Strict mode fails on any non-blank text after the first complete value.
  if (!json::Value::sax_parse(text, &builder, json::Value::input_format_t::json, true)) {
    // Falls back to "invalid JSON" when the builder recorded no message, for example after a
    // rejected binary value.
    if (error) *error = builder.error().empty() ? "invalid JSON" : builder.error();
    return std::nullopt;
  }
  return root;
}

}  // namespace cv::netplay
