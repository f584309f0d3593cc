#pragma once

// How local printings meet TCGplayer products: collector numbers compared
// through a key, set names compared by their words, and each local set
// matched to the product group that carries most of its numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>


namespace cv::tcgcsv {

// The text before the first "/", lower-cased, its letters and digits only,
// leading zeros dropped ("0" when only zeros were left): "025/198" → "25".
std::string normalize_collector_number(std::string_view number);

// The key of a collector number for a game. Yu-Gi-Oh! numbers with a hyphen
// keep their prefix and the digits after it: "LOB-EN001" and "LOB-001" → "lob-1".
std::string tcgcsv_number_key(std::string_view game, std::string_view number);

// The words of a set or group name: the text after its first ":", lower-cased,
// split at non-letters, without the word "set".
std::unordered_set<std::string> set_name_words(std::string_view name);

// Shared words over all words of the two names (0 when either has none).
double set_name_similarity(std::string_view a, std::string_view b);

// Number key to product id of a products answer: the first product with a
// "Number" entry per key wins; products without one, or with an empty key,
// are left out. Throws AppError InvalidInput when the answer is not JSON.
using NumberMap = std::unordered_map<std::string, uint32_t>;
NumberMap read_tcgcsv_product_numbers(std::string_view answer, std::string_view game);

// A group whose products were read.
struct GroupNumbers {
  uint32_t group_id = 0;
  std::string name;
  NumberMap numbers;
};

// The group a set of printings belongs to: among the groups holding at least
// half of the set's distinct keys, the one holding the largest share, then
// the one whose name is most like the set's, then the earlier one. Sets of
// fewer than 4 printings are never matched. Returns an index into `groups`.
inline constexpr size_t kMinPrintingsToMatch = 4;
std::optional<size_t> match_set_to_group(std::string_view set_name, const std::vector<std::string>& keys,
                                         const std::vector<GroupNumbers>& groups);

}  // namespace cv::tcgcsv
