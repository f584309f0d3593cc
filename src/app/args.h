#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/record.h"

namespace cv {

// What the page sent with a call: a JSON value, or a raw byte body.
struct Payload {
  json::Value value = json::Value::object();
  bool bytes = false;
};

// An argument refusal; its text is the whole answer to the call.
class ArgsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a command's arguments from its payload by their camelCase keys.
// Every failure throws `ArgsError` with "invalid args `key` for command `cmd`: reason".
class Args {
 public:
  Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

  // A required argument of any readable kind (text, i64, bool, lists, records).
  template <class T>
  T get(std::string_view key) const {
    const json::Value& v = require(key);
    T out{};
    if (auto err = json::Kind<T>::read(v, out)) fail(key, *err);
    return out;
  }

  // An optional argument: an absent key or null give nullopt.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    T out{};
    if (auto err = json::Kind<T>::read(*v, out)) fail(key, *err);
    return out;
  }

  const std::string& command() const { return command_; }

 private:
  const json::Value& require(std::string_view key) const;
  const json::Value* find(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, const std::string& reason) const;

  std::string command_;
  const Payload& payload_;
};

}  // namespace cv
