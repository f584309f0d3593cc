#include "base/text/json_string.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace cv::text {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

// The high bit of every byte of `v` that is zero, and of no other byte.
constexpr uint64_t zero_bytes(uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); }

// The high bit of every byte that must be escaped: a control character, '"' or '\\'.
constexpr uint64_t escape_bytes(uint64_t w) {
  return zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) | zero_bytes(w & (kOnes * 0xE0));
}

bool must_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char letter = 0;
  switch (c) {
    case '"': letter = '"'; break;
    case '\\': letter = '\\'; break;
    case '\b': letter = 'b'; break;
    case '\f': letter = 'f'; break;
    case '\n': letter = 'n'; break;
    case '\r': letter = 'r'; break;
    case '\t': letter = 't'; break;
    default: break;
  }
  out.push_back('\\');
  if (letter) {
    out.push_back(letter);
    return;
  }
  out.append("u00", 3);
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

}  // namespace

void append_json_quoted(std::string& out, std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  out.reserve(out.size() + n + 2);
  out.push_back('"');
  // Runs of bytes that need no escape are copied whole; the bytes that do
  // (many in stored JSON texts such as legalities) are found eight at a time.
  size_t run = 0;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      for (uint64_t mask = escape_bytes(word); mask != 0; mask &= mask - 1) {
        const size_t at = i + static_cast<size_t>(std::countr_zero(mask) >> 3);
        out.append(p + run, at - run);
        append_escape(out, static_cast<unsigned char>(p[at]));
        run = at + 1;
      }
    }
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (!must_escape(c)) continue;
    out.append(p + run, i - run);
    append_escape(out, c);
    run = i + 1;
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

}  // namespace cv::text
