#pragma once

// The client side of tcgcsv, which republishes TCGplayer's catalogue as JSON
// files per category and product group: the category of each game, the
// three requests, and the readers of its answers, with the rule that picks
// one price per product.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/record.h"
#include "net/http_client.h"
#include "services/tcgcsv_prices/results_reader.h"

namespace cv::tcgcsv {

inline constexpr const char* kBaseVariable = "CORVALUNDE_TCGCSV";
inline constexpr std::string_view kDefaultBase = "https://tcgcsv.com";
inline constexpr std::string_view kUserAgent = "Corvalunde/0.5 (+local)";

struct TcgcsvOptions {
  // What stands in front of "/tcgplayer/…": scheme, host, optional port and prefix.
  std::string base = std::string(kDefaultBase);
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // The largest answer read; the largest real one (a big Magic group's
  // products) is a few megabytes.
  uint64_t max_body_bytes = 64ull << 20;

  // The defaults, with the base from CORVALUNDE_TCGCSV when that is set.
  static TcgcsvOptions from_environment();
};

// TCGplayer's category of a game key (compared exactly): mtg 1, yugioh 2,
// pokemon 3, lorcana 71.
std::optional<uint32_t> tcgcsv_category(std::string_view game) noexcept;

// One blocking client for one run of a job; requests run one at a time.
// Each returns the answer's text and throws AppError: Network for a transport
// failure (an answer over the size cap included), InvalidInput
// "tcgcsv request failed: {}" for a 4xx or 5xx status.
class TcgcsvClient {
 public:
  // Throws AppError Network when the HTTP client cannot be built.
  explicit TcgcsvClient(TcgcsvOptions options);

  std::string groups(uint32_t category) const;
  std::string products(uint32_t category, uint32_t group_id) const;
  std::string prices(uint32_t category, uint32_t group_id) const;

 private:
  std::string get(const std::string& url) const;

  TcgcsvOptions options_;
  net::HttpClient http_;
};

// A non-negative JSON integer that fits in 32 bits. Wider values are refused
// rather than cut to their low bits, which would name another group or product.
std::optional<uint32_t> read_id32(const json::Value* v) noexcept;

struct TcgcsvGroup {
  uint32_t group_id = 0;
  std::string name;
};

// The groups of a groups answer, in answer order; an element without a usable
// "groupId" or a string "name" is skipped. Throws AppError InvalidInput
// "unexpected tcgcsv response: {}" when the text is not JSON.
std::vector<TcgcsvGroup> read_tcgcsv_groups(std::string_view answer);

// Calls `f` for each element of the answer's "results", in order; a missing
// "results", or one that is not an array, holds none. Throws AppError
// InvalidInput "unexpected tcgcsv response: {}" when the text is not JSON.
void for_each_tcgcsv_product(std::string_view answer, const std::function<void(const TcgcsvProduct&)>& f);

// The product's one price: the market price of the best-ranked row that has a
// market price above 0 (normal, holofoil, reverse holofoil, unlimited, other,
// first edition; the earlier row among equals), else the mid price chosen the
// same way, else none.
std::optional<double> pick_tcgcsv_price(const std::vector<PriceRow>& rows);

using PriceMap = std::unordered_map<uint32_t, double>;

// Product id to its picked price, for every product of a prices answer that
// has one. Elements without a usable "productId" are skipped. Throws like
// `for_each_tcgcsv_product`.
PriceMap read_tcgcsv_prices(std::string_view answer);

}  // namespace cv::tcgcsv
