/*
 * Builds and sends the three tcgcsv requests and reads their answers. TcgcsvClient turns transport
 * failures and 4xx or 5xx statuses into AppError, and each request returns the raw text.
 * read_tcgcsv_groups parses a groups answer as a whole document. Products and prices answers go
 * through read_results instead, and prices are reduced to one per product by ProductBest, which
 * ranks sub-types the same way pick_tcgcsv_price does.
 */
#include "services/tcgcsv_prices/tcgcsv_client.h"

#include <limits>

#include "base/app_error.h"
#include "base/text/case.h"
#include "json/members.h"

namespace cv::tcgcsv {

namespace {

// Lower is preferred; see `pick_tcgcsv_price`.
int sub_type_rank(std::string_view sub_type) {
  // Lower-casing first makes the comparison ignore case. "Normal" gives 0, "Unlimited Holofoil"
  // gives 3, "Foil" gives 4, and "1st Edition Holofoil" gives 5, because it matches neither an
  // exact name nor "unlimited".
  const std::string s = text::unicode_lower(sub_type);
  if (s == "normal") return 0;
  if (s == "holofoil") return 1;
  if (s == "reverse holofoil") return 2;
  if (s.find("unlimited") != std::string::npos) return 3;
  if (s.find("1st edition") == std::string::npos) return 4;
  return 5;
}

// The best candidate so far of one pass: the lowest rank wins, the first row
// among equal ranks.
struct Best {
  int rank = std::numeric_limits<int>::max();
  double price = 0;
  void offer(int r, std::optional<double> p) {
    // Missing and non-positive prices are ignored (a NaN fails `> 0` as well). The strict `<`
    // keeps the earlier row when ranks are equal.
    if (p && *p > 0 && r < rank) {
      rank = r;
      price = *p;
    }
  }
  bool found() const { return rank != std::numeric_limits<int>::max(); }
};

// Both passes of the pick side by side, one row at a time, so a product's
// rows need not be gathered first.
struct ProductBest {
  Best market;
  Best mid;
  void offer(const PriceRow& row) {
    const int rank = sub_type_rank(row.sub_type);
    market.offer(rank, row.market);
    mid.offer(rank, row.mid);
  }
  // A market price from any row beats every mid price. For example, Holofoil (market 0, mid 5)
  // followed by Normal (no market, mid 3) yields 3, because neither market counts and Normal
  // outranks Holofoil on mid.
  std::optional<double> price() const {
    if (market.found()) return market.price;
    if (mid.found()) return mid.price;
    return std::nullopt;
  }
};

}  // namespace

TcgcsvOptions TcgcsvOptions::from_environment() {
  TcgcsvOptions o;
  o.base = net::service_base(kBaseVariable, kDefaultBase);
  return o;
}

std::optional<uint32_t> tcgcsv_category(std::string_view game) noexcept {
  // The match is exact, so "MTG" or "Pokemon" gives no category.
  if (game == "mtg") return 1;
  if (game == "yugioh") return 2;
  if (game == "pokemon") return 3;
  if (game == "lorcana") return 71;
  return std::nullopt;
}

namespace {

net::HttpClient make_http(const TcgcsvOptions& options) {
  net::HttpOptions http;
  http.user_agent = std::string(kUserAgent);
  http.total_timeout = options.timeout;
  http.max_body_bytes = options.max_body_bytes;
  // Failures while constructing the HTTP client reach callers only as AppError Network.
  try {
    return net::HttpClient(std::move(http));
  } catch (const std::exception& e) {
    throw AppError::network(e.what());
  }
}

}  // namespace

// `options_` is declared before `http_`, so it is set first, and make_http reads the member rather
// than the moved-from parameter.
TcgcsvClient::TcgcsvClient(TcgcsvOptions options) : options_(std::move(options)), http_(make_http(options_)) {}

std::string TcgcsvClient::groups(uint32_t category) const {
  return get(options_.base + "/tcgplayer/" + std::to_string(category) + "/groups");
}

std::string TcgcsvClient::products(uint32_t category, uint32_t group_id) const {
  return get(options_.base + "/tcgplayer/" + std::to_string(category) + "/" + std::to_string(group_id) +
             "/products");
}

std::string TcgcsvClient::prices(uint32_t category, uint32_t group_id) const {
  return get(options_.base + "/tcgplayer/" + std::to_string(category) + "/" + std::to_string(group_id) + "/prices");
}

std::string TcgcsvClient::get(const std::string& url) const {
  net::HttpResponse response;
  try {
    response = http_.get(url);
  } catch (const std::exception& e) {
    throw AppError::network(e.what());
  }
  // Only 400 to 599 counts as a failure; any other status that reaches here returns its body as
  // the answer.
  if (response.status >= 400 && response.status <= 599)
    throw AppError::invalid_input("tcgcsv request failed: " + net::status_error_text(response));
  return std::move(response.body);
}

std::optional<uint32_t> read_id32(const json::Value* v) noexcept {
  if (!v || !v->is_number_unsigned()) return std::nullopt;  // negatives parse as signed
  const uint64_t id = v->get<uint64_t>();
  // For example, 4294967296 is refused here, while 4294967295 is kept.
  if (id > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(id);
}

std::vector<TcgcsvGroup> read_tcgcsv_groups(std::string_view answer) {
  json::Value document;
  try {
    document = json::Value::parse(answer);
  } catch (const json::Value::exception& e) {
    throw AppError::invalid_input(std::string("unexpected tcgcsv response: ") + e.what());
  }
  std::vector<TcgcsvGroup> out;
  const json::Value* results = json::member(document, "results");
  if (!results || !results->is_array()) return out;
  for (const json::Value& element : *results) {
    const std::optional<uint32_t> id = read_id32(json::member(element, "groupId"));
    std::optional<std::string> name = json::text_of(element, "name");
    // An element needs both an id and a name, so a group with only one of them is left out.
    if (!id || !name) continue;
    out.push_back({*id, std::move(*name)});
  }
  return out;
}

void for_each_tcgcsv_product(std::string_view answer, const std::function<void(const TcgcsvProduct&)>& f) {
  read_results(answer, [&](const ResultElement& e) { f(e.product); });
}

std::optional<double> pick_tcgcsv_price(const std::vector<PriceRow>& rows) {
  ProductBest best;
  for (const PriceRow& row : rows) best.offer(row);
  return best.price();
}

PriceMap read_tcgcsv_prices(std::string_view answer) {
  std::unordered_map<uint32_t, ProductBest> best;
  read_results(answer, [&](const ResultElement& e) {
    // Rows for the same product are merged wherever they appear in the answer, and each row goes
    // straight into its product's running best.
    if (e.product.product_id) best[*e.product.product_id].offer(e.price);
  });
  PriceMap out;
  out.reserve(best.size());
  // A product whose rows have no positive market or mid price gets no entry.
  for (const auto& [id, b] : best)
    if (auto price = b.price()) out.emplace(id, *price);
  return out;
}

}  // namespace cv::tcgcsv
