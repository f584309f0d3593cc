#include "base/text/json_string.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cv::text {

namespace {

// The bytes that must be escaped (a control character, '"' or '\\') are
// found a block at a time: `escape_mask` has bit `k << kBitShift` set for
// each such byte k of the block at `p`.
#if defined(__SSE2__)
constexpr size_t kBlock = 16;
constexpr int kBitShift = 0;

uint64_t escape_mask(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);  // x <= 0x1F
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}
#else
constexpr size_t kBlock = std::endian::native == std::endian::little ? 8 : 0;
constexpr int kBitShift = 3;

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

// The high bit of every byte of `v` that is zero, and of no other byte.
constexpr uint64_t zero_bytes(uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); }

uint64_t escape_mask(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) | zero_bytes(w & (kOnes * 0xE0));
}
#endif

size_t block_count(size_t n) { return kBlock ? n / kBlock : 0; }

// The mask of the last, partial block: its bytes padded with blanks, which
// need no escape. Answers 0 where there are no blocks.
uint64_t tail_mask(const char* p, size_t n) {
  if constexpr (kBlock == 0) {
    return 0;
  } else {
    char padded[kBlock ? kBlock : 1];
    std::memset(padded, ' ', sizeof padded);
    if (n) std::memcpy(padded, p, n);
    return escape_mask(padded);
  }
}

bool must_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Writes the escape of `c` at `at` and answers the byte after it.
char* put_escape(char* at, unsigned char c) {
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
  *at++ = '\\';
  if (letter) {
    *at++ = letter;
    return at;
  }
  std::memcpy(at, "u00", 3);
  at[3] = kHex[c >> 4];
  at[4] = kHex[c & 0xF];
  return at + 5;
}

// How many bytes of `s` need an escape; each takes at most six bytes.
size_t escape_count(const char* p, size_t n) {
  size_t count = 0;
  const size_t blocks = block_count(n);
  // Bit by bit: escapes are few, and without a population-count instruction
  // in the target's baseline std::popcount is a library call.
  const auto add = [&count](uint64_t mask) {
    for (; mask != 0; mask &= mask - 1) ++count;
  };
  for (size_t b = 0; b < blocks; ++b) add(escape_mask(p + b * kBlock));
  if constexpr (kBlock != 0) {
    add(tail_mask(p + blocks * kBlock, n - blocks * kBlock));
  } else {
    for (size_t i = 0; i < n; ++i) count += must_escape(static_cast<unsigned char>(p[i]));
  }
  return count;
}

}  // namespace

void append_json_quoted(std::string& out, std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  const size_t start = out.size();
  // Room for the worst case first, so that the escapes, which are many in
  // stored JSON texts such as legalities, are written through a pointer
  // rather than appended one by one; the string is cut to length after.
  out.resize(start + n + 2 + 5 * escape_count(p, n));
  char* at = out.data() + start;
  *at++ = '"';
  // Runs of bytes that need no escape are copied whole; the bytes that do
  // are found a block at a time.
  size_t run = 0;
  const auto escape_at = [&](size_t i) {
    std::memcpy(at, p + run, i - run);
    at = put_escape(at + (i - run), static_cast<unsigned char>(p[i]));
    run = i + 1;
  };
  const auto escape_block = [&](size_t first, uint64_t mask) {
    for (; mask != 0; mask &= mask - 1) escape_at(first + static_cast<size_t>(std::countr_zero(mask) >> kBitShift));
  };
  const size_t blocks = block_count(n);
  for (size_t b = 0; b < blocks; ++b) escape_block(b * kBlock, escape_mask(p + b * kBlock));
  if constexpr (kBlock != 0) {
    escape_block(blocks * kBlock, tail_mask(p + blocks * kBlock, n - blocks * kBlock));
  } else {
    for (size_t i = 0; i < n; ++i)
      if (must_escape(static_cast<unsigned char>(p[i]))) escape_at(i);
  }
  if (n != run) std::memcpy(at, p + run, n - run);  // an empty view may hold no pointer
  at += n - run;
  *at++ = '"';
  out.resize(static_cast<size_t>(at - out.data()));
}

}  // namespace cv::text
