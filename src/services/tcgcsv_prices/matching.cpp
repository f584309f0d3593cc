/*
 * Turns collector numbers and set names into comparable forms and picks, for one local set, the
 * product group whose number keys cover it best. Keys from tcgcsv_number_key are used on both
 * sides: in the per-group NumberMap built by read_tcgcsv_product_numbers and in the local keys
 * given to match_set_to_group, so both sides must be keyed for the same game. Name similarity only
 * breaks ties between groups with equal overlap.
 */
#include "services/tcgcsv_prices/matching.h"

#include <optional>

#include "base/text/case.h"
#include "base/text/words.h"
#include "services/tcgcsv_prices/tcgcsv_client.h"

namespace cv::tcgcsv {

namespace {

// With no '/' find returns npos and substr clamps the count, so "42" stays "42" while "025/198"
// gives "025".
std::string_view before_slash(std::string_view s) { return s.substr(0, s.find('/')); }

std::string drop_leading_zeros(std::string s) {
  // Empty stays empty rather than becoming "0", so an empty number yields an empty key that
  // callers drop; all zeros collapse to "0": "000" gives "0", "0070" gives "70".
  if (s.empty()) return s;
  const size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : s.substr(first);
}

}  // namespace

std::string normalize_collector_number(std::string_view number) {
  // Trimming first would change nothing: white space is not kept anyway.
  return drop_leading_zeros(text::alphanumeric_only(text::unicode_lower(before_slash(number))));
}

std::string tcgcsv_number_key(std::string_view game, std::string_view number) {
  if (game != "yugioh") return normalize_collector_number(number);
  const std::string lower = text::unicode_lower(before_slash(number));
  const size_t hyphen = lower.find('-');
  if (hyphen == std::string::npos) return normalize_collector_number(lower);
  // Only ASCII digits after the first hyphen count, so "LOB-EN001" keeps "001", then "1", giving
  // "lob-1"; "ABC-EN" gives "abc-" with an empty digit part.
  std::string digits;
  for (char c : std::string_view(lower).substr(hyphen + 1))
    if (c >= '0' && c <= '9') digits += c;
  return text::alphanumeric_only(std::string_view(lower).substr(0, hyphen)) + "-" + drop_leading_zeros(digits);
}

std::unordered_set<std::string> set_name_words(std::string_view name) {
  const size_t colon = name.find(':');
  // Only the first ':' counts; everything before it is dropped, so "Series: Base" keeps " Base".
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  std::unordered_set<std::string> words;
  text::collect_name_words(text::unicode_lower(name), words);
  return words;
}

double set_name_similarity(std::string_view a, std::string_view b) {
  const auto wa = set_name_words(a);
  const auto wb = set_name_words(b);
  if (wa.empty() || wb.empty()) return 0;
  size_t shared = 0;
  for (const auto& w : wa) shared += wb.count(w);
  // Shared words over the union: {a,b,c} and {b,c,d} share 2, union 3+3-2=4, giving 0.5; both sets
  // are non-empty here, so the divisor is at least 1.
  return static_cast<double>(shared) / static_cast<double>(wa.size() + wb.size() - shared);
}

NumberMap read_tcgcsv_product_numbers(std::string_view answer, std::string_view game) {
  NumberMap out;
  for_each_tcgcsv_product(answer, [&](const TcgcsvProduct& product) {
    if (!product.product_id || !product.number) return;
    std::string key = tcgcsv_number_key(game, *product.number);
    if (!key.empty()) out.emplace(std::move(key), *product.product_id);
  });
  return out;
}

std::optional<size_t> match_set_to_group(std::string_view set_name, const std::vector<std::string>& keys,
                                         const std::vector<GroupNumbers>& groups) {
  // keys.size() counts duplicates, while overlap below is taken over distinct keys, so four
  // printings with one number pass this check.
  if (keys.size() < kMinPrintingsToMatch) return std::nullopt;
  const std::unordered_set<std::string> distinct(keys.begin(), keys.end());
  std::optional<size_t> best;
  double best_overlap = 0;
  double best_similarity = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    size_t found = 0;
    for (const std::string& key : distinct) found += groups[g].numbers.count(key);
    // Share of the set's distinct keys found in the group: 3 of 4 gives 0.75; a group under 0.5 is
    // never a candidate.
    const double overlap = static_cast<double>(found) / static_cast<double>(distinct.size());
    if (overlap < 0.5) continue;
    if (best && overlap < best_overlap) continue;
    // The name only decides between equal overlaps; work it out only then.
    const double similarity = set_name_similarity(set_name, groups[g].name);
    // An equal overlap with no higher similarity keeps the earlier group, so exact ties go to the
    // lowest index.
    if (best && overlap == best_overlap && similarity <= best_similarity) continue;
    best = g;
    best_overlap = overlap;
    best_similarity = similarity;
  }
  return best;
}

}  // namespace cv::tcgcsv
