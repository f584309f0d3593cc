#pragma once

// Lenient reads of outside services' JSON: a member that is missing or of
// another type reads as absent instead of failing the whole card.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace cv::json {

inline const Value* member(const Value& v, std::string_view name) noexcept {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

inline std::optional<std::string> text_at(const Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

inline std::optional<std::string> text_of(const Value& v, std::string_view name) { return text_at(member(v, name)); }

// A number member as a double; none for anything else.
inline std::optional<double> number_of(const Value& v, std::string_view name) {
  const Value* m = member(v, name);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

// An array member written back as compact JSON; none for anything else.
inline std::optional<std::string> array_json_of(const Value& v, std::string_view name) {
  const Value* m = member(v, name);
  if (!m || !m->is_array()) return std::nullopt;
  return m->dump();
}

// The text elements of an array, in order; nothing for a non-array.
inline std::vector<std::string> strings_of(const Value* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const Value& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

inline Value strings_to_json_array(const std::vector<std::string>& strings) {
  Value out = Value::array();
  for (const auto& s : strings) out.push_back(s);
  return out;
}

inline Value copy_or_null(const Value& v, std::string_view name) {
  const Value* m = member(v, name);
  return m ? *m : Value();
}

inline std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace cv::json
