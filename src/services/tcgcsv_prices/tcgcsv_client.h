#pragma once

// The client side of tcgcsv, which republishes TCGplayer's catalogue as JSON
// files per category and product group: the category of each game, the
// three requests, and the readers of group lists and price lists with the
// rule that picks one price per product.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/record.h"
#include "net/http_client.h"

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
class TcgcsvClient {
 public:
  // Throws AppError Network when the HTTP client cannot be built.
  explicit TcgcsvClient(TcgcsvOptions options);

  // Each throws AppError: Network for a transport failure (an answer over the
  // size cap included), InvalidInput "tcgcsv request failed: {}" for a 4xx or
  // 5xx status and "unexpected tcgcsv response: {}" for a body that is not JSON.
  json::Value groups(uint32_t category) const;
  json::Value products(uint32_t category, uint32_t group_id) const;
  json::Value prices(uint32_t category, uint32_t group_id) const;

 private:
  json::Value get_json(const std::string& url) const;

  TcgcsvOptions options_;
  net::HttpClient http_;
};

// The "results" array of an answer; an empty array when it is missing or not an array.
const json::Value& results_of(const json::Value& document) noexcept;

// A non-negative JSON integer that fits in 32 bits. Wider values are refused
// rather than cut to their low bits, which would name another group or product.
std::optional<uint32_t> read_id32(const json::Value* v) noexcept;

struct TcgcsvGroup {
  uint32_t group_id = 0;
  std::string name;
};

// The groups of a groups answer, in answer order; an element without a usable
// "groupId" or a string "name" is skipped.
std::vector<TcgcsvGroup> read_tcgcsv_groups(const json::Value& document);

// One price row of a product (one per sub-type).
struct PriceRow {
  std::string sub_type;
  std::optional<double> market;
  std::optional<double> mid;
};

// The product's one price: the market price of the best-ranked row that has a
// market price above 0 (normal, holofoil, reverse holofoil, unlimited, other,
// first edition; the earlier row among equals), else the mid price chosen the
// same way, else none.
std::optional<double> pick_tcgcsv_price(const std::vector<PriceRow>& rows);

using PriceMap = std::unordered_map<uint32_t, double>;

// Product id to its picked price, for every product of a prices answer that
// has one. Elements without a usable "productId" are skipped.
PriceMap read_tcgcsv_prices(const json::Value& document);

}  // namespace cv::tcgcsv
