#pragma once

// The elements of a tcgcsv answer's "results" array, read as a stream that
// builds only the members the jobs use: a big group's products answer runs
// to megabytes of descriptions that are never kept.
//
// A quick scan over the text handles what tcgcsv sends; anything it does not
// handle (escapes in a kept text, deep nesting, text that is not JSON) is
// read again by the JSON library's event reader, which also words the errors.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cv::tcgcsv {

// What the jobs read of one element of a products answer.
struct TcgcsvProduct {
  std::optional<uint32_t> product_id;  // a non-negative integer within 32 bits
  std::optional<std::string> name;     // when a string
  bool has_number = false;             // an "extendedData" entry is named "Number"
  std::optional<std::string> number;   // the first such entry's value, when a string
};

// One price row of a product (one per sub-type).
struct PriceRow {
  std::string sub_type;
  std::optional<double> market;
  std::optional<double> mid;
};

// An element as both readers see it (products answers carry no prices,
// prices answers no names). Repeated members count as in a parsed document:
// the last one.
struct ResultElement {
  TcgcsvProduct product;
  PriceRow price;
};

using ElementFn = std::function<void(const ResultElement&)>;

// Calls `f` for each element, in order; a missing "results", or one that is
// not an array, holds none. Throws AppError InvalidInput
// "unexpected tcgcsv response: {}" when the text is not JSON.
void read_results(std::string_view answer, const ElementFn& f);

// The two readers on their own, for tests: the quick one returns false,
// having called nothing, when it gives up.
bool read_results_quick(std::string_view answer, const ElementFn& f);
void read_results_plain(std::string_view answer, const ElementFn& f);

}  // namespace cv::tcgcsv
