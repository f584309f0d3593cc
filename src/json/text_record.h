#pragma once

// Records read straight from stored JSON text (deck snapshots, deck codes):
// the member rules of IPC argument records, except that members are met in
// the order of the text, a member given twice is refused with "duplicate
// field `{}`", and every message ends with " at line {} column {}".

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.h"

namespace cv::json {

// One parsed value of the text. Objects keep their members in text order,
// repeats included; `end` is the byte offset just past the value.
struct TextNode {
  enum class Type { Scalar, Array, Object };
  Type type = Type::Scalar;
  Value scalar;
  std::vector<TextNode> items;
  std::vector<std::pair<std::string, TextNode>> members;
  size_t end = 0;
};

// Parses one JSON value followed by nothing but white space, nested at most
// 128 deep. On failure returns the parser's message (with its position).
std::variant<TextNode, std::string> parse_text_tree(std::string_view text);

// " at line L column C" for a byte offset of `text`.
std::string text_position(std::string_view text, size_t offset);

namespace text_detail {

struct Failure {
  std::string message;
  size_t offset = 0;
};
using NodeResult = std::optional<Failure>;

inline Value container_stand_in(const TextNode& n) {
  return n.type == TextNode::Type::Array ? Value::array() : Value::object();
}

template <class T>
struct NodeReader {
  static NodeResult read(const TextNode& n, T& out) {
    if (n.type != TextNode::Type::Scalar) return Failure{invalid_type(container_stand_in(n), Kind<T>::expectation()), n.end};
    if (auto err = Kind<T>::read(n.scalar, out)) return Failure{*err, n.end};
    return std::nullopt;
  }
};

template <class T>
struct NodeReader<std::optional<T>> {
  static NodeResult read(const TextNode& n, std::optional<T>& out) {
    if (n.type == TextNode::Type::Scalar && n.scalar.is_null()) {
      out.reset();
      return std::nullopt;
    }
    T inner{};
    if (auto err = NodeReader<T>::read(n, inner)) return err;
    out = std::move(inner);
    return std::nullopt;
  }
};

template <class T>
struct NodeReader<std::vector<T>> {
  static NodeResult read(const TextNode& n, std::vector<T>& out) {
    if (n.type != TextNode::Type::Array) {
      const Value v = n.type == TextNode::Type::Object ? Value::object() : n.scalar;
      return Failure{invalid_type(v, "a sequence"), n.end};
    }
    std::vector<T> items;
    items.reserve(n.items.size());
    for (const TextNode& el : n.items) {
      T item{};
      if (auto err = NodeReader<T>::read(el, item)) return err;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return std::nullopt;
  }
};

template <IsRecord R>
struct NodeReader<R> {
  static NodeResult read(const TextNode& n, R& out) {
    if (n.type == TextNode::Type::Array) return read_array(n, out);
    if (n.type == TextNode::Type::Object) return read_object(n, out);
    return Failure{invalid_type(n.scalar, Kind<R>::expectation()), n.end};
  }

 private:
  template <class FieldT>
  static NodeResult read_member(const TextNode& n, R& r, const FieldT& f) {
    using T = std::decay_t<decltype(r.*(f.ptr))>;
    return NodeReader<T>::read(n, r.*(f.ptr));
  }

  static NodeResult read_array(const TextNode& n, R& out) {
    R r{};
    NodeResult err = read_in_order<NodeResult>(
        n.items.size(), field_count<R>(), std::string("struct ") + Record<R>::name,
        field_has_default<R>,
        [&](size_t i) {
          NodeResult e;
          with_field<R>(i, [&](const auto& f) { e = read_member(n.items[i], r, f); });
          return e;
        },
        [&](std::string text) { return NodeResult(Failure{std::move(text), n.end}); });
    if (err) return err;
    out = std::move(r);
    return std::nullopt;
  }

  static NodeResult read_object(const TextNode& n, R& out) {
    R r{};
    std::array<bool, field_count<R>()> met{};
    for (const auto& [key, value] : n.members) {
      NodeResult err;
      for_each_field<R>([&](const auto& f, size_t i) {
        if (err || key != f.name) return;
        if (met[i]) {
          err = Failure{std::string("duplicate field `") + f.name + "`", value.end};
          return;
        }
        met[i] = true;
        err = read_member(value, r, f);
      });
      if (err) return err;
    }
    NodeResult missing;
    for_each_field<R>([&](const auto& f, size_t i) {
      using T = std::decay_t<decltype(r.*(f.ptr))>;
      if (!missing && !met[i] && !f.defaulted && !is_optional<T>::value)
        missing = Failure{std::string("missing field `") + f.name + "`", n.end};
    });
    if (missing) return missing;
    out = std::move(r);
    return std::nullopt;
  }
};

}  // namespace text_detail

// Reads a value of a known kind from JSON text. Returns the reader's message
// (with its position) on failure; `out` is then left unchanged.
template <class T>
std::optional<std::string> read_text(std::string_view text, T& out) {
  auto tree = parse_text_tree(text);
  if (auto* err = std::get_if<std::string>(&tree)) return *err;
  T value{};
  if (auto err = text_detail::NodeReader<T>::read(std::get<TextNode>(tree), value))
    return err->message + text_position(text, err->offset);
  out = std::move(value);
  return std::nullopt;
}

}  // namespace cv::json
