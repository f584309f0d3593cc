/*
 * Maps a language name or locale written by a collection app to the catalogue's language code
 * through a fixed table of lower-case keys, returning any other text exactly as given.
 */
#include "services/collection/languages.h"

#include <array>
#include <utility>

#include "base/text/case.h"

namespace cv::collection {

namespace {

// Scryfall's language codes, by the names and locales apps write for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kLanguages{{
    {"english", "en"},
    {"spanish", "es"},
    {"french", "fr"},
    {"german", "de"},
    {"italian", "it"},
    {"portuguese", "pt"},
    {"portuguese (brazil)", "pt"},
    {"japanese", "ja"},
    {"korean", "ko"},
    {"russian", "ru"},
    {"chinese simplified", "zhs"},
    {"simplified chinese", "zhs"},
    {"chinese (simplified)", "zhs"},
    {"zh_cn", "zhs"},
    {"zh-cn", "zhs"},
    {"zh-hans", "zhs"},
    {"chinese traditional", "zht"},
    {"traditional chinese", "zht"},
    {"chinese (traditional)", "zht"},
    {"zh_tw", "zht"},
    {"zh-tw", "zht"},
    {"zh-hant", "zht"},
    {"hebrew", "he"},
    {"latin", "la"},
    {"ancient greek", "grc"},
    {"arabic", "ar"},
    {"sanskrit", "sa"},
    {"phyrexian", "ph"},
    {"quenya", "qya"},
    {"pt_br", "pt"},
    {"pt-br", "pt"},
}};

// Only space, tab, CR and LF are trimmed, and only at the ends.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// The key is trimmed and lower-cased, then compared in table order: " Zh_CN " becomes "zh_cn",
// which gives "zhs".
std::string language_code(std::string_view language) {
  const std::string key = text::unicode_lower(trim(language));
  for (const auto& [name, code] : kLanguages)
    if (key == name) return std::string(code);
  // Input that matches nothing keeps its original spacing and case, so " DE " comes back as " DE
  // ".
  return std::string(language);
}

}  // namespace cv::collection
