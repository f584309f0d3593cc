#pragma once

// Reading and writing of records: named, fixed lists of members that cross
// the IPC boundary or are stored as JSON text. One declaration per record
// (a `Record<R>` specialisation listing its fields) serves both directions.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/writer.h"

namespace cv::json {

using Value = nlohmann::json;

// A reader's outcome: nullopt on success, else the reader message.
using ReadResult = std::optional<std::string>;

// "null", "boolean `true`", "integer `5`", "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(const Value& v, std::string_view expected);

template <class T>
struct Kind;  // static ReadResult read(const Value&, T&); static void write(Writer&, const T&); expectation()

template <class R>
struct Record;  // static constexpr const char* name; static constexpr auto fields = std::make_tuple(field(...), ...)

template <class R, class T>
struct Field {
  const char* name;
  size_t name_size;  // so that writing a member's name measures nothing
  T R::*ptr;
  bool defaulted;
};

template <class R, class T>
constexpr Field<R, T> field(const char* name, T R::*ptr) {
  return {name, std::char_traits<char>::length(name), ptr, false};
}
// A member that takes its type's default when absent, but refuses null.
template <class R, class T>
constexpr Field<R, T> defaulted(const char* name, T R::*ptr) {
  return {name, std::char_traits<char>::length(name), ptr, true};
}

template <class T>
concept IsRecord = requires { Record<T>::name; Record<T>::fields; };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// --- scalar kinds -----------------------------------------------------------

template <>
struct Kind<std::string> {
  static std::string expectation() { return "a string"; }
  static ReadResult read(const Value& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, expectation());
    out = v.get_ref<const std::string&>();
    return std::nullopt;
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Kind<bool> {
  static std::string expectation() { return "a boolean"; }
  static ReadResult read(const Value& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, expectation());
    out = v.get<bool>();
    return std::nullopt;
  }
  static void write(Writer& w, bool b) { w.boolean(b); }
};

template <>
struct Kind<double> {
  static std::string expectation() { return "f64"; }
  static ReadResult read(const Value& v, double& out) {
    if (v.is_number_unsigned()) {
      out = static_cast<double>(v.get<uint64_t>());
    } else if (v.is_number_integer()) {
      out = static_cast<double>(v.get<int64_t>());
    } else if (v.is_number_float()) {
      out = v.get<double>();
    } else {
      return invalid_type(v, expectation());
    }
    return std::nullopt;
  }
  static void write(Writer& w, double d) { w.number(d); }
};

// Integers: only numbers written without fraction or exponent; out of range
// is an invalid value, a float (even a whole one) an invalid type.
template <class Int>
struct IntKind {
  static ReadResult read_int(const Value& v, Int& out, std::string_view expected) {
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return invalid_value(v, expected);
      out = static_cast<Int>(u);
      return std::nullopt;
    }
    if (v.is_number_integer()) {
      int64_t i = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<Int>) {
        if (i < 0) return invalid_value(v, expected);
      }
      out = static_cast<Int>(i);
      return std::nullopt;
    }
    return invalid_type(v, expected);
  }
};

template <>
struct Kind<int64_t> : IntKind<int64_t> {
  static std::string expectation() { return "i64"; }
  static ReadResult read(const Value& v, int64_t& out) { return read_int(v, out, "i64"); }
  static void write(Writer& w, int64_t i) { w.integer(i); }
};

template <>
struct Kind<uint32_t> : IntKind<uint32_t> {
  static std::string expectation() { return "u32"; }
  static ReadResult read(const Value& v, uint32_t& out) { return read_int(v, out, "u32"); }
  static void write(Writer& w, uint32_t i) { w.uinteger(i); }
};

template <>
struct Kind<uint64_t> : IntKind<uint64_t> {
  static std::string expectation() { return "u64"; }
  static ReadResult read(const Value& v, uint64_t& out) { return read_int(v, out, "u64"); }
  static void write(Writer& w, uint64_t i) { w.uinteger(i); }
};

template <>
struct Kind<uint8_t> : IntKind<uint8_t> {
  static std::string expectation() { return "u8"; }
  static ReadResult read(const Value& v, uint8_t& out) { return read_int(v, out, "u8"); }
  static void write(Writer& w, uint8_t i) { w.uinteger(i); }
};

// A free-form JSON value, written as it is.
template <>
struct Kind<Value> {
  static std::string expectation() { return "any value"; }
  static ReadResult read(const Value& v, Value& out) {
    out = v;
    return std::nullopt;
  }
  static void write(Writer& w, const Value& v) { w.raw(v.dump(-1, ' ', false, Value::error_handler_t::replace)); }
};

// --- composite kinds ----------------------------------------------------------

template <class T>
struct Kind<std::optional<T>> {
  static std::string expectation() { return Kind<T>::expectation(); }
  static ReadResult read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    T inner{};
    if (auto err = Kind<T>::read(v, inner)) return err;
    out = std::move(inner);
    return std::nullopt;
  }
  static void write(Writer& w, const std::optional<T>& o) {
    if (o) {
      Kind<T>::write(w, *o);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Kind<std::vector<T>> {
  static std::string expectation() { return "a sequence"; }
  static ReadResult read(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return invalid_type(v, expectation());
    std::vector<T> items;
    items.reserve(v.size());
    for (const auto& el : v) {
      T item{};
      if (auto err = Kind<T>::read(el, item)) return err;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return std::nullopt;
  }
  static void write(Writer& w, const std::vector<T>& items) {
    w.begin_array();
    for (const auto& item : items) Kind<T>::write(w, item);
    w.end_array();
  }
};

template <class T>
struct Kind<std::map<std::string, T>> {
  static std::string expectation() { return "a map"; }
  static ReadResult read(const Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return invalid_type(v, expectation());
    std::map<std::string, T> m;
    for (auto it = v.begin(); it != v.end(); ++it) {
      T item{};
      if (auto err = Kind<T>::read(it.value(), item)) return err;
      m.emplace(it.key(), std::move(item));
    }
    out = std::move(m);
    return std::nullopt;
  }
  static void write(Writer& w, const std::map<std::string, T>& m) {
    w.begin_object();
    for (const auto& [k, item] : m) {
      w.key(k);
      Kind<T>::write(w, item);
    }
    w.end_object();
  }
};

// --- records ---------------------------------------------------------------------

template <class R, class F>
void for_each_field(F&& f) {
  std::apply([&](const auto&... fields) {
    size_t i = 0;
    (f(fields, i++), ...);
  }, Record<R>::fields);
}

template <class R>
constexpr size_t field_count() {
  return std::tuple_size_v<std::decay_t<decltype(Record<R>::fields)>>;
}

// Calls f(field) for the record's field number i.
template <class R, class F>
void with_field(size_t i, F&& f) {
  for_each_field<R>([&](const auto& field, size_t j) {
    if (j == i) f(field);
  });
}

// Whether the record's field number i takes a default when absent.
template <class R>
bool field_has_default(size_t i) {
  bool has_default = false;
  with_field<R>(i, [&](const auto& field) { has_default = field.defaulted; });
  return has_default;
}

// --- the array form ----------------------------------------------------------------

// "invalid length {given}, expected {record} with {members} elements"
std::string too_few_elements(size_t given, std::string_view record, size_t members);
// "invalid length {given}, expected fewer elements in array"
std::string too_many_elements(size_t given);

// The array form of a record, shared by every reader that has one: element i
// is member i, read in declaration order, and the first element that fails
// ends the read. A member without an element is too few unless it has a
// default; elements left over once every member was read are too many.
// `read_at(i)` reads element i and returns its Fault (empty on success);
// `length_fault(text)` makes a Fault of a length text.
template <class Fault, class HasDefault, class ReadAt, class LengthFault>
Fault read_in_order(size_t given, size_t members, std::string_view record, HasDefault&& has_default, ReadAt&& read_at,
                    LengthFault&& length_fault) {
  for (size_t i = 0; i < members; ++i) {
    if (i < given) {
      if (Fault fault = read_at(i)) return fault;
    } else if (!has_default(i)) {
      return length_fault(too_few_elements(given, record, members));
    }
  }
  if (given > members) return length_fault(too_many_elements(given));
  return Fault{};
}

template <IsRecord R>
struct Kind<R> {
  static std::string expectation() { return std::string("struct ") + Record<R>::name; }

  static ReadResult read(const Value& v, R& out) {
    if (v.is_array()) return read_array(v, out);
    if (v.is_object()) return read_object(v, out);
    return invalid_type(v, expectation());
  }

  static void write(Writer& w, const R& r) {
    w.begin_object();
    for_each_field<R>([&](const auto& f, size_t) {
      w.member_key(std::string_view(f.name, f.name_size));
      using T = std::decay_t<decltype(r.*(f.ptr))>;
      Kind<T>::write(w, r.*(f.ptr));
    });
    w.end_object();
  }

 private:
  template <class FieldT>
  static ReadResult read_member(const Value& v, R& r, const FieldT& f) {
    using T = std::decay_t<decltype(r.*(f.ptr))>;
    return Kind<T>::read(v, r.*(f.ptr));
  }

  static ReadResult read_array(const Value& v, R& out) {
    R r{};
    ReadResult err = read_in_order<ReadResult>(
        v.size(), field_count<R>(), expectation(),
        field_has_default<R>,
        [&](size_t i) {
          ReadResult e;
          with_field<R>(i, [&](const auto& f) { e = read_member(v[i], r, f); });
          return e;
        },
        [](std::string text) { return ReadResult(std::move(text)); });
    if (err) return err;
    out = std::move(r);
    return std::nullopt;
  }

  static ReadResult read_object(const Value& v, R& out) {
    R r{};
    std::array<bool, field_count<R>()> met{};
    // The parsed object holds its members in byte order of their names.
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      ReadResult err;
      for_each_field<R>([&](const auto& f, size_t i) {
        if (err || met[i] || key != f.name) return;
        met[i] = true;
        err = read_member(it.value(), r, f);
      });
      if (err) return err;
    }
    ReadResult missing;
    for_each_field<R>([&](const auto& f, size_t i) {
      using T = std::decay_t<decltype(r.*(f.ptr))>;
      if (!missing && !met[i] && !f.defaulted && !is_optional<T>::value)
        missing = std::string("missing field `") + f.name + "`";
    });
    if (missing) return missing;
    out = std::move(r);
    return std::nullopt;
  }
};

// Writes any value of a known kind as JSON text.
template <class T>
std::string to_json(const T& value) {
  Writer w;
  Kind<T>::write(w, value);
  return w.take();
}

// The same with the buffer sized up front; the text does not depend on it.
template <class T>
std::string to_json(const T& value, size_t expected_size) {
  Writer w(expected_size);
  Kind<T>::write(w, value);
  return w.take();
}

template <class T>
ReadResult read(const Value& v, T& out) {
  return Kind<T>::read(v, out);
}

}  // namespace cv::json
