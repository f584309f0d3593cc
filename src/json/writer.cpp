/*
 * Builds JSON text by appending to one string in call order. Each value or opener first calls
 * separate(), which writes a comma only when need_comma_ says an earlier sibling is already there.
 * Openers and key writers clear the flag, so the first member, or the value after a colon, gets no
 * comma. Closers and values set the flag. Nothing here checks that begin and end calls balance or
 * that keys and values alternate inside objects; the caller must keep that order.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/text/json_string.h"

namespace cv::json {

// std::to_chars with no format gives the shortest text that reads back as the same double, and 64
// chars holds any such text.
std::string shortest_double(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Every writer except the closers and member_key calls this first, so the flag always describes
// the last thing written.
void Writer::separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

Writer& Writer::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_ += '}';
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  text::append_json_quoted(out_, name);
  out_ += ':';
  need_comma_ = false;
  return *this;
}

// Grows the string once and fills it in place. For example, with need_comma_ true and name "id",
// it adds six chars: ,"id": . The name is copied byte for byte, so a quote or backslash in it
// would break the output.
Writer& Writer::member_key(std::string_view name) {
  // Comma, quotes and colon in one step: an opened deck writes thousands.
  const size_t at = out_.size();
  out_.resize(at + name.size() + 3 + (need_comma_ ? 1 : 0));
  char* p = out_.data() + at;
  if (need_comma_) *p++ = ',';
  *p++ = '"';
  std::memcpy(p, name.data(), name.size());
  p[name.size()] = '"';
  p[name.size() + 1] = ':';
  need_comma_ = false;
  return *this;
}

// Leaves need_comma_ true through separate(), so the next sibling gets its comma.
Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::integer(int64_t v) {
  separate();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
  return *this;
}

Writer& Writer::uinteger(uint64_t v) {
  separate();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
  return *this;
}

Writer& Writer::number(double v) {
  // JSON has no literal for NaN or infinity, so such a value falls back to null().
  if (!std::isfinite(v)) return null();
  separate();
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
  return *this;
}

Writer& Writer::string(std::string_view v) {
  separate();
  text::append_json_quoted(out_, v);
  return *this;
}

// The text is appended unchecked, so it must already be one complete JSON value.
Writer& Writer::raw(std::string_view json_text) {
  separate();
  out_ += json_text;
  return *this;
}

}  // namespace cv::json
