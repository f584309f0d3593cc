#include "services/tcgcsv_prices/tcgcsv_client.h"

#include <limits>

#include "base/app_error.h"
#include "base/text/case.h"
#include "json/members.h"

namespace cv::tcgcsv {

namespace {

[[noreturn]] void unexpected(const std::exception& e) {
  throw AppError::invalid_input(std::string("unexpected tcgcsv response: ") + e.what());
}

// Lower is preferred; see `pick_tcgcsv_price`.
int sub_type_rank(std::string_view sub_type) {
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
  std::optional<double> price() const {
    if (market.found()) return market.price;
    if (mid.found()) return mid.price;
    return std::nullopt;
  }
};

// One element of "results" as the readers see it: a product and its price
// row in one (products answers carry no prices, prices answers no names).
struct Element {
  TcgcsvProduct product;
  PriceRow price;
};

// Streams the elements of the top-level "results" array, building only the
// members of `Element` and passing over everything else. Repeated members
// behave as in a parsed document: the last one counts.
class ResultsReader final : public json::Value::json_sax_t {
 public:
  explicit ResultsReader(const std::function<void(const Element&)>& f) : f_(f) {}

  bool null() override { return scalar(Scalar::Other); }
  bool boolean(bool) override { return scalar(Scalar::Other); }
  bool number_integer(number_integer_t v) override {
    number_ = static_cast<double>(v);
    id_.reset();  // negative: no id
    return scalar(Scalar::Number);
  }
  bool number_unsigned(number_unsigned_t v) override {
    number_ = static_cast<double>(v);
    id_ = v <= std::numeric_limits<uint32_t>::max() ? std::optional(static_cast<uint32_t>(v)) : std::nullopt;
    return scalar(Scalar::Number);
  }
  bool number_float(number_float_t v, const string_t&) override {
    number_ = v;
    id_.reset();
    return scalar(Scalar::Number);
  }
  bool string(string_t& v) override {
    text_ = &v;
    return scalar(Scalar::String);
  }
  bool binary(binary_t&) override { return scalar(Scalar::Other); }

  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool start_object(std::size_t) override {
    const Frame parent = top();
    container_value(parent);
    Frame f = Frame::Other;
    if (parent == Frame::None) f = Frame::Root;
    if (parent == Frame::Results) {
      f = Frame::Element;
      element_ = Element{};
    }
    if (parent == Frame::Extended) {
      f = Frame::Entry;
      entry_name_is_number_ = false;
      entry_value_.reset();
    }
    stack_.push_back(f);
    return true;
  }
  bool end_object() override {
    const Frame f = top();
    stack_.pop_back();
    if (f == Frame::Element) f_(element_);
    if (f == Frame::Entry && entry_name_is_number_ && !element_.product.has_number) {
      element_.product.has_number = true;
      element_.product.number = entry_value_;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    const Frame parent = top();
    container_value(parent);
    Frame f = Frame::Other;
    if (parent == Frame::Root && key_ == "results") f = Frame::Results;
    if (parent == Frame::Element && key_ == "extendedData") f = Frame::Extended;
    stack_.push_back(f);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override { unexpected(e); }

 private:
  enum class Frame { None, Root, Results, Element, Extended, Entry, Other };
  enum class Scalar { Number, String, Other };

  Frame top() const { return stack_.empty() ? Frame::None : stack_.back(); }

  // A member of an element is replaced by whatever value comes for it.
  void on_member_value() {
    Element& e = element_;
    if (key_ == "productId") e.product.product_id.reset();
    if (key_ == "name") e.product.name.reset();
    if (key_ == "extendedData") {
      e.product.has_number = false;
      e.product.number.reset();
    }
    if (key_ == "subTypeName") e.price.sub_type.clear();
    if (key_ == "marketPrice") e.price.market.reset();
    if (key_ == "midPrice") e.price.mid.reset();
  }

  // An object or array as the value of a member that is read: not a usable value.
  void container_value(Frame parent) {
    if (parent == Frame::Element) on_member_value();
    if (parent == Frame::Entry && key_ == "name") entry_name_is_number_ = false;
    if (parent == Frame::Entry && key_ == "value") entry_value_.reset();
  }

  bool scalar(Scalar kind) {
    const Frame f = top();
    if (f == Frame::Element) {
      on_member_value();
      Element& e = element_;
      if (kind == Scalar::Number) {
        if (key_ == "productId") e.product.product_id = id_;
        if (key_ == "marketPrice") e.price.market = number_;
        if (key_ == "midPrice") e.price.mid = number_;
      } else if (kind == Scalar::String) {
        if (key_ == "name") e.product.name = *text_;
        if (key_ == "subTypeName") e.price.sub_type = *text_;
      }
    } else if (f == Frame::Entry) {
      if (key_ == "name") entry_name_is_number_ = kind == Scalar::String && *text_ == "Number";
      if (key_ == "value") entry_value_ = kind == Scalar::String ? std::optional(*text_) : std::nullopt;
    }
    return true;
  }

  const std::function<void(const Element&)>& f_;
  std::vector<Frame> stack_;
  std::string key_;
  double number_ = 0;
  std::optional<uint32_t> id_;
  const string_t* text_ = nullptr;
  Element element_;
  bool entry_name_is_number_ = false;
  std::optional<std::string> entry_value_;
};

void for_each_element(std::string_view answer, const std::function<void(const Element&)>& f) {
  ResultsReader reader(f);
  json::Value::sax_parse(answer.begin(), answer.end(), &reader);
}

}  // namespace

TcgcsvOptions TcgcsvOptions::from_environment() {
  TcgcsvOptions o;
  o.base = net::service_base(kBaseVariable, kDefaultBase);
  return o;
}

std::optional<uint32_t> tcgcsv_category(std::string_view game) noexcept {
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
  try {
    return net::HttpClient(std::move(http));
  } catch (const std::exception& e) {
    throw AppError::network(e.what());
  }
}

}  // namespace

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
  if (response.status >= 400 && response.status <= 599)
    throw AppError::invalid_input("tcgcsv request failed: " + net::status_error_text(response));
  return std::move(response.body);
}

std::optional<uint32_t> read_id32(const json::Value* v) noexcept {
  if (!v || !v->is_number_unsigned()) return std::nullopt;  // negatives parse as signed
  const uint64_t id = v->get<uint64_t>();
  if (id > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(id);
}

std::vector<TcgcsvGroup> read_tcgcsv_groups(std::string_view answer) {
  json::Value document;
  try {
    document = json::Value::parse(answer);
  } catch (const json::Value::exception& e) {
    unexpected(e);
  }
  std::vector<TcgcsvGroup> out;
  const json::Value* results = json::member(document, "results");
  if (!results || !results->is_array()) return out;
  for (const json::Value& element : *results) {
    const std::optional<uint32_t> id = read_id32(json::member(element, "groupId"));
    std::optional<std::string> name = json::text_of(element, "name");
    if (!id || !name) continue;
    out.push_back({*id, std::move(*name)});
  }
  return out;
}

void for_each_tcgcsv_product(std::string_view answer, const std::function<void(const TcgcsvProduct&)>& f) {
  for_each_element(answer, [&](const Element& e) { f(e.product); });
}

std::optional<double> pick_tcgcsv_price(const std::vector<PriceRow>& rows) {
  ProductBest best;
  for (const PriceRow& row : rows) best.offer(row);
  return best.price();
}

PriceMap read_tcgcsv_prices(std::string_view answer) {
  std::unordered_map<uint32_t, ProductBest> best;
  for_each_element(answer, [&](const Element& e) {
    if (e.product.product_id) best[*e.product.product_id].offer(e.price);
  });
  PriceMap out;
  out.reserve(best.size());
  for (const auto& [id, b] : best)
    if (auto price = b.price()) out.emplace(id, *price);
  return out;
}

}  // namespace cv::tcgcsv
