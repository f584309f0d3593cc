#include "base/text/fold.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <stdexcept>

namespace cv::text {
namespace {

// Latin letters that lose their marks, indexed from U+00DF (ß) to U+017E (ž).
// Only lower-case letters: capitals are lower-cased before the look-up.
constexpr char32_t kFoldFirst = 0x00DF;
constexpr char32_t kFoldLast = 0x017E;

constexpr auto kFoldTable = [] {
  std::array<std::string_view, kFoldLast - kFoldFirst + 1> t{};
  auto set = [&t](std::string_view to, std::initializer_list<char32_t> from) {
    for (char32_t c : from) t[c - kFoldFirst] = to;
  };
  set("a", {0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x0101, 0x0103, 0x0105});
  set("ae", {0x00E6});
  set("c", {0x00E7, 0x0107, 0x010D});
  set("d", {0x00F0, 0x010F});
  set("e", {0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0113, 0x0115, 0x0117, 0x0119, 0x011B});
  set("i", {0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x012B, 0x012D, 0x012F, 0x0131});
  set("l", {0x0142});
  set("n", {0x00F1, 0x0144, 0x0148});
  set("o", {0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F8, 0x014D, 0x0151});
  set("oe", {0x0153});
  set("r", {0x0159});
  set("s", {0x015B, 0x015F, 0x0161});
  set("ss", {0x00DF});
  set("t", {0x0163, 0x0165});
  set("th", {0x00FE});
  set("u", {0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x016B, 0x016F, 0x0171});
  set("y", {0x00FD, 0x00FF});
  set("z", {0x017A, 0x017C, 0x017E});
  return t;
}();

// Look-alike classes; every other byte maps to itself. Only ASCII has classes,
// so working on UTF-8 bytes never touches a multi-byte sequence.
constexpr auto kOcrClass = [] {
  std::array<char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<char>(i);
  auto set = [&t](char to, std::string_view from) {
    for (char c : from) t[static_cast<unsigned char>(c)] = to;
  };
  set('1', "!1il|");
  set('5', "$5s");
  set('c', "([c{");
  set('t', "+t");
  set('0', "0doq");
  set('2', "2z");
  set('6', "69g");
  set('8', "8b");
  set('e', "ef");
  set('u', "uv");
  return t;
}();

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

void append_utf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  std::size_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(buf, n);
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// ICU's case mapping copies ill-formed bytes through; replacing them first
// keeps ocrfold's reading of bad input the same as fold's.
bool is_well_formed(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string replace_ill_formed(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(p, i, n, c);
    append_utf8(out, c);
  }
  return out;
}

// Full lower-casing of the whole text with the root locale, so the result
// never depends on the user's locale (no Turkish dotless i).
void lower_text(std::string_view s, std::string& out) {
  if (s.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long to fold");
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr,
                            status);
  // Well-formed input within ICU's length limit can only fail for want of memory.
  if (U_FAILURE(status)) throw std::bad_alloc();
}

}  // namespace

void fold(std::string_view utf8, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      out.push_back(ascii_lower(static_cast<char>(p[i])));
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT_OR_FFFD(p, i, n, c);
    // The one unconditional lower-case mapping to more than one character.
    if (c == 0x0130) {
      out.append("i\xCC\x87");
      continue;
    }
    c = u_tolower(c);
    if (c >= static_cast<UChar32>(kFoldFirst) && c <= static_cast<UChar32>(kFoldLast)) {
      if (std::string_view to = kFoldTable[c - kFoldFirst]; !to.empty()) {
        out.append(to);
        continue;
      }
    }
    append_utf8(out, c);
  }
}

std::string fold(std::string_view utf8) {
  std::string out;
  fold(utf8, out);
  return out;
}

void ocrfold(std::string_view utf8, std::string& out) {
  out.clear();
  if (is_ascii(utf8)) {
    out.resize(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) out[i] = ascii_lower(utf8[i]);
  } else if (is_well_formed(utf8)) {
    lower_text(utf8, out);
  } else {
    lower_text(replace_ill_formed(utf8), out);
  }

  // The three pair replacements and the classing in one pass, in place. The
  // pairs draw on disjoint letters and their replacements (m, w, d) belong to
  // none of them, so no replacement can make or break another's match and one
  // left-to-right scan equals the three scans in turn. "cl" becomes d, whose
  // class is 0.
  const std::size_t n = out.size();
  std::size_t w = 0;
  for (std::size_t r = 0; r < n;) {
    const char c = out[r];
    const char next = r + 1 < n ? out[r + 1] : '\0';
    if (c == 'r' && next == 'n') {
      out[w++] = 'm';
      r += 2;
    } else if (c == 'v' && next == 'v') {
      out[w++] = 'w';
      r += 2;
    } else if (c == 'c' && next == 'l') {
      out[w++] = '0';
      r += 2;
    } else {
      out[w++] = kOcrClass[static_cast<unsigned char>(c)];
      ++r;
    }
  }
  out.resize(w);
}

std::string ocrfold(std::string_view utf8) {
  std::string out;
  ocrfold(utf8, out);
  return out;
}

}  // namespace cv::text
