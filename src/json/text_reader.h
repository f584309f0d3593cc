#pragma once

// A fast reader of JSON text for the importers of large card lists: it walks
// the text once, hands out views into it and builds values only where it is
// asked to. It takes nothing that the JSON parser refuses; where it is not
// sure (an escape it cannot place, nesting deeper than it keeps, …) it gives
// up with `Bail`, and the caller leaves the text to the parser, which then
// decides and words any error.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/record.h"

namespace cv::json {

// The fast reader gives up; the plain reader then decides, and words any error.
struct Bail {};

namespace text_detail {

// Byte classes inside a string: plain, the quote, the backslash, a control
// character (never allowed raw) and the lead of a multi-byte sequence.
enum : uint8_t { kPlain, kQuote, kEscape, kControl, kMulti };
constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kControl;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kMulti;
  t['"'] = kQuote;
  t['\\'] = kEscape;
  return t;
}
inline constexpr auto kClass = make_classes();

// The first byte from `p` on that is not plain inside a string, or `end`.
inline const char* plain_run_end(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  // Sixteen bytes at a time: as signed bytes, both the control characters
  // and the bytes of multi-byte sequences are less than a space.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    if (const int mask = _mm_movemask_epi8(special)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && kClass[static_cast<unsigned char>(*p)] == kPlain) ++p;
  return p;
}

}  // namespace text_detail

struct NumberText {
  const char* begin;
  const char* end;
  bool is_float;
};

class TextReader {
 public:
  // Containers nested deeper than this make the reader give up.
  static constexpr int kMaxDepth = 256;

  explicit TextReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() const { return p_ == end_; }
  // Where the reader stands in the text; `rewind` goes back to such a place.
  const char* position() const noexcept { return p_; }
  void rewind(const char* at) noexcept { p_ = at; }
  // Whether a key that `key()` gave stands in the text as it reads (it held
  // no escape).
  bool as_written(std::string_view key) const noexcept { return key.data() != scratch_.data(); }

  // Numbers only passed over are checked too: the parser refuses one out of
  // a double's range, and the reader then gives up on it.
  void check_skipped_numbers() noexcept { check_skipped_numbers_ = true; }

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  char peek() const {
    if (p_ >= end_) throw Bail{};
    return *p_;
  }
  void expect(char c) {
    if (p_ >= end_ || *p_ != c) throw Bail{};
    ++p_;
  }

  // An object's members, one call of `on_member(key)` each with the reader
  // standing on the value, which the callback must consume.
  template <class F>
  void object(F&& on_member) {
    expect('{');
    ws();
    if (peek() == '}') {
      ++p_;
      return;
    }
    for (;;) {
      ws();
      std::string_view k = key();
      ws();
      expect(':');
      ws();
      on_member(k);
      ws();
      char c = peek();
      ++p_;
      if (c == ',') continue;
      if (c == '}') return;
      throw Bail{};
    }
  }

  template <class F>
  void array(F&& on_element) {
    expect('[');
    ws();
    if (peek() == ']') {
      ++p_;
      return;
    }
    for (;;) {
      ws();
      on_element();
      ws();
      char c = peek();
      ++p_;
      if (c == ',') continue;
      if (c == ']') return;
      throw Bail{};
    }
  }

  // A key, as a view into the text when it holds no escape.
  std::string_view key() {
    expect('"');
    const char* start = p_;
    for (;;) {
      p_ = text_detail::plain_run_end(p_, end_);
      if (p_ >= end_) throw Bail{};
      uint8_t cls = text_detail::kClass[static_cast<unsigned char>(*p_)];
      if (cls == text_detail::kQuote) {
        return std::string_view(start, static_cast<size_t>(p_++ - start));
      } else if (cls == text_detail::kMulti) {
        utf8();
      } else {
        break;  // an escape (or a fault): decode it the long way
      }
    }
    p_ = start - 1;
    string_into(scratch_);
    return scratch_;
  }

  // A text into `out`; answers whether it held an escape. Without one, the
  // text as it stands, quotes and all, is what the JSON writer makes of it.
  bool string_into(std::string& out) {
    out.clear();
    return read_string(&out);
  }

  void skip_string() { read_string(nullptr); }

  NumberText number() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) throw Bail{};
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      throw Bail{};
    }
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      digits();
      is_float = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      digits();
      is_float = true;
    }
    return {start, p_, is_float};
  }

  void literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) throw Bail{};
    p_ += word.size();
  }

  // Any value, checked and dropped; containers are walked without recursion.
  void skip_value() {
    char stack[kMaxDepth];
    int depth = 0;
    for (;;) {
      ws();
      char c = peek();
      bool opened = false;
      if (c == '"') {
        skip_string();
      } else if (c == '{' || c == '[') {
        ++p_;
        ws();
        char close = c == '{' ? '}' : ']';
        if (peek() == close) {
          ++p_;
        } else {
          if (depth == kMaxDepth) throw Bail{};
          stack[depth++] = c;
          if (c == '{') member_head();
          opened = true;
        }
      } else {
        scalar(c);
      }
      if (opened) continue;
      // A value is complete: close what ends here, or go on to the next member.
      for (;;) {
        if (depth == 0) return;
        ws();
        char d = peek();
        ++p_;
        if (d == ',') {
          if (stack[depth - 1] == '{') member_head();
          break;
        }
        if ((d == '}' && stack[depth - 1] == '{') || (d == ']' && stack[depth - 1] == '[')) {
          --depth;
          continue;
        }
        throw Bail{};
      }
    }
  }

  // Any value, built. Only small members (legalities, colors, parts) come here.
  Value value(int depth = 0) {
    if (depth >= kMaxDepth) throw Bail{};
    ws();
    char c = peek();
    if (c == '"') {
      std::string s;
      string_into(s);
      return Value(std::move(s));
    }
    if (c == '{') {
      Value obj = Value::object();
      object([&](std::string_view k) {
        std::string name(k);  // before the value, whose own keys may reuse the scratch
        Value v = value(depth + 1);
        obj[std::move(name)] = std::move(v);
      });
      return obj;
    }
    if (c == '[') {
      Value arr = Value::array();
      array([&] { arr.push_back(value(depth + 1)); });
      return arr;
    }
    if (c == 't') return literal("true"), Value(true);
    if (c == 'f') return literal("false"), Value(false);
    if (c == 'n') return literal("null"), Value(nullptr);
    NumberText n = number();
    if (!n.is_float) {
      if (*n.begin == '-') {
        int64_t i = 0;
        if (std::from_chars(n.begin, n.end, i).ec == std::errc()) return Value(i);
      } else {
        uint64_t u = 0;
        if (std::from_chars(n.begin, n.end, u).ec == std::errc()) return Value(u);
      }
    }
    return Value(to_double(n));
  }

  static double to_double(const NumberText& n) {
    double d = 0;
    auto r = std::from_chars(n.begin, n.end, d);
    if (r.ec != std::errc() || r.ptr != n.end) throw Bail{};  // out of range: let the plain reader decide
    return d;
  }

 private:
  // A text, checked, its value appended to `out` when given; answers whether
  // it held an escape.
  bool read_string(std::string* out) {
    expect('"');
    const char* run = p_;
    bool escaped = false;
    for (;;) {
      p_ = text_detail::plain_run_end(p_, end_);
      if (p_ >= end_) throw Bail{};
      switch (text_detail::kClass[static_cast<unsigned char>(*p_)]) {
        case text_detail::kQuote:
          if (out) out->append(run, p_);
          ++p_;
          return escaped;
        case text_detail::kEscape:
          if (out) out->append(run, p_);
          escape(out);
          run = p_;
          escaped = true;
          break;
        case text_detail::kMulti:
          utf8();
          break;
        default:
          throw Bail{};
      }
    }
  }

  void digits() {
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') throw Bail{};
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }

  void scalar(char c) {
    if (c == 't') {
      literal("true");
    } else if (c == 'f') {
      literal("false");
    } else if (c == 'n') {
      literal("null");
    } else {
      const NumberText n = number();
      // Up to 19 digits without a fraction or an exponent always fit.
      if (check_skipped_numbers_ && (n.is_float || n.end - n.begin > 19)) to_double(n);
    }
  }

  void member_head() {
    ws();
    skip_string_key();
    ws();
    expect(':');
  }

  void skip_string_key() {
    if (peek() != '"') throw Bail{};
    skip_string();
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw Bail{};
  }

  unsigned code_unit() {
    if (end_ - p_ < 4) throw Bail{};
    unsigned u = 0;
    for (int i = 0; i < 4; ++i) u = (u << 4) | static_cast<unsigned>(hex(p_[i]));
    p_ += 4;
    return u;
  }

  // At a backslash: checks the escape and appends what it stands for.
  void escape(std::string* out) {
    ++p_;
    if (p_ >= end_) throw Bail{};
    char c = *p_++;
    char plain;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        unsigned cp = code_unit();
        if (cp >= 0xDC00 && cp <= 0xDFFF) throw Bail{};
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') throw Bail{};
          p_ += 2;
          unsigned low = code_unit();
          if (low < 0xDC00 || low > 0xDFFF) throw Bail{};
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
        return;
      }
      default:
        throw Bail{};
    }
    if (out) out->push_back(plain);
  }

  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // One well-formed multi-byte UTF-8 sequence (no overlongs, no surrogates,
  // nothing past U+10FFFF), as the JSON reader demands.
  void utf8() {
    auto b = [&](ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
    const ptrdiff_t left = end_ - p_;
    const unsigned char c = b(0);
    int n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (in(c, 0xC2, 0xDF)) {
      n = 2;
    } else if (c == 0xE0) {
      n = 3, lo = 0xA0;
    } else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) {
      n = 3;
    } else if (c == 0xED) {
      n = 3, hi = 0x9F;
    } else if (c == 0xF0) {
      n = 4, lo = 0x90;
    } else if (in(c, 0xF1, 0xF3)) {
      n = 4;
    } else if (c == 0xF4) {
      n = 4, hi = 0x8F;
    } else {
      throw Bail{};
    }
    if (left < n || !in(b(1), lo, hi)) throw Bail{};
    for (int i = 2; i < n; ++i)
      if (!in(b(i), 0x80, 0xBF)) throw Bail{};
    p_ += n;
  }

  const char* p_;
  const char* end_;
  std::string scratch_;
  bool check_skipped_numbers_ = false;
};

// The reader stands on a member's value in each of these: it is read, or
// passed over, and the field holds what it gives.

// A text; none for any other value.
inline void read_text(TextReader& r, std::optional<std::string>& field) {
  if (r.peek() == '"') {
    if (!field) field.emplace();
    r.string_into(*field);
  } else {
    r.skip_value();
    field.reset();
  }
}

// A number as a double; none for any other value.
inline void read_number(TextReader& r, std::optional<double>& field) {
  char c = r.peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    NumberText n = r.number();
    if (n.is_float) {
      field = TextReader::to_double(n);
    } else if (*n.begin == '-') {
      int64_t i = 0;
      field = std::from_chars(n.begin, n.end, i).ec == std::errc() ? static_cast<double>(i) : TextReader::to_double(n);
    } else {
      uint64_t u = 0;
      field = std::from_chars(n.begin, n.end, u).ec == std::errc() ? static_cast<double>(u) : TextReader::to_double(n);
    }
  } else {
    r.skip_value();
    field.reset();
  }
}

// An integer that fits; none for anything else.
inline void read_integer(TextReader& r, std::optional<int64_t>& field) {
  field.reset();
  char c = r.peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    NumberText n = r.number();
    int64_t i = 0;
    if (!n.is_float && std::from_chars(n.begin, n.end, i).ec == std::errc()) field = i;
  } else {
    r.skip_value();
  }
}

// True only for the value true.
inline void read_flag(TextReader& r, bool& field) {
  if (r.peek() == 't') {
    r.literal("true");
    field = true;
  } else {
    r.skip_value();
    field = false;
  }
}

// The value the reader stands on, written back as the JSON writer writes its
// parsed form: compact, object keys in byte order (the last of equal ones
// kept), numbers as the parser keeps them. A text's own value also goes to
// `text` when given. Answers the value's first byte, which tells its type.
char read_value_json(TextReader& r, std::string& json, std::string* text = nullptr);

// An array written back as compact JSON (see `read_value_json`: without
// building the parsed value); none for any other value.
inline void read_array_json(TextReader& r, std::optional<std::string>& field) {
  if (r.peek() == '[') {
    read_value_json(r, field.emplace());
  } else {
    r.skip_value();
    field.reset();
  }
}

// The elements of a text that is one JSON array with nothing but white space
// around it, each as its own text, every one of them checked as the parser
// would; none when the text is anything else or the reader gives up on it
// (the parser then tells which).
std::optional<std::vector<std::string_view>> array_elements(std::string_view text);

}  // namespace cv::json
