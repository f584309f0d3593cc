/*
 * Pulls result elements out of a tcgcsv answer through two front ends feeding the same
 * ElementBuilder: QuickScan, a hand-written scan that gives up on anything it does not handle as
 * the library would, and SaxAdapter over the JSON library's SAX parser. ElementBuilder keeps a
 * frame stack to recognise the root object, its "results" array, each element, the element's
 * "extendedData" array and its entries, and hands an element on when its object closes.
 * read_results tries the quick scan first and falls back to the library parser; the quick path
 * buffers its elements, so a give-up halfway delivers nothing.
 */
#include "services/tcgcsv_prices/results_reader.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <vector>

#include "base/app_error.h"
#include "base/text/utf8.h"
#include "json/record.h"

namespace cv::tcgcsv {

namespace {

// Builds elements from reading events, whichever reader sends them.
class ElementBuilder {
 public:
  // Holds f by reference, so the callback must outlive the builder.
  explicit ElementBuilder(const ElementFn& f) : f_(f) {}

  // key_ is the last key seen at any depth; a value's meaning comes from key_ together with the
  // top frame.
  void key(std::string_view k) { key_.assign(k); }

  // Only these texts are kept; the quick reader need not unescape the others.
  bool wants_text() const {
    // Elements keep name and subTypeName, entries keep name and value; every other string reaches
    // text() as empty.
    const Frame f = top();
    if (f == Frame::Element) return key_ == "name" || key_ == "subTypeName";
    return f == Frame::Entry && (key_ == "name" || key_ == "value");
  }

  void text(std::string_view v) {
    const Frame f = top();
    if (f == Frame::Element) {
      on_member_value();
      if (key_ == "name") element_.product.name = std::string(v);
      if (key_ == "subTypeName") element_.price.sub_type = std::string(v);
    } else if (f == Frame::Entry) {
      // Any other string clears the flag, so an entry counts as Number only if its last "name" is
      // exactly "Number".
      if (key_ == "name") entry_is_number_ = v == "Number";
      if (key_ == "value") entry_value_ = std::string(v);
    }
  }

  // `id` is set for a non-negative integer within 32 bits.
  void number(double value, std::optional<uint32_t> id) {
    // productId takes id, which is empty for a negative, fractional or over-32-bit value, so such
    // a productId is left unset.
    const Frame f = top();
    if (f == Frame::Element) {
      on_member_value();
      if (key_ == "productId") element_.product.product_id = id;
      if (key_ == "marketPrice") element_.price.market = value;
      if (key_ == "midPrice") element_.price.mid = value;
    } else {
      // A number in an entry clears that entry's name or value; numbers in Other frames are
      // ignored.
      other_scalar();
    }
  }

  // null, true or false: no usable value.
  void other_scalar() {
    const Frame f = top();
    if (f == Frame::Element) on_member_value();
    if (f == Frame::Entry) entry_member_unusable();
  }

  // The object first counts as its member's value, so an object under "name" or "productId"
  // empties that field. The top level becomes Root, an object in results becomes an Element with
  // fresh state, one in extendedData becomes an Entry with fresh state, and anything else is
  // Other, whose contents touch nothing.
  void begin_object() {
    const Frame parent = top();
    container_value(parent);
    Frame f = Frame::Other;
    if (parent == Frame::None) f = Frame::Root;
    if (parent == Frame::Results) {
      f = Frame::Element;
      element_ = ResultElement{};
    }
    if (parent == Frame::Extended) {
      f = Frame::Entry;
      entry_is_number_ = false;
      entry_value_.reset();
    }
    stack_.push_back(f);
  }
  void end_object() {
    const Frame f = top();
    stack_.pop_back();
    // The element is handed over as it closes, so f sees elements in document order; objects
    // nested in Other frames never call it.
    if (f == Frame::Element) f_(element_);
    // Only the first Number entry counts; if its value was not a string, has_number is set and
    // number stays empty.
    if (f == Frame::Entry && entry_is_number_ && !element_.product.has_number) {
      element_.product.has_number = true;
      element_.product.number = entry_value_;
    }
  }
  void begin_array() {
    const Frame parent = top();
    container_value(parent);
    Frame f = Frame::Other;
    // Only "results" directly in the root object and "extendedData" directly in an element get
    // their own frames; any other array, including a top-level one, is Other.
    if (parent == Frame::Root && key_ == "results") f = Frame::Results;
    if (parent == Frame::Element && key_ == "extendedData") f = Frame::Extended;
    stack_.push_back(f);
  }
  // Pops without checking the frame; both readers only send balanced events.
  void end_array() { stack_.pop_back(); }

  size_t depth() const { return stack_.size(); }

 private:
  enum class Frame { None, Root, Results, Element, Extended, Entry, Other };

  Frame top() const { return stack_.empty() ? Frame::None : stack_.back(); }

  // A member of an element is replaced by whatever value comes for it.
  void on_member_value() {
    // Clears the field named by key_ before any new value is stored, so a repeated key keeps its
    // last value and an unusable one leaves the field empty: "marketPrice": 1.5 then
    // "marketPrice": null leaves market unset.
    ResultElement& e = element_;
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
  void entry_member_unusable() {
    if (key_ == "name") entry_is_number_ = false;
    if (key_ == "value") entry_value_.reset();
  }
  // An object or array as a member's value: not a usable value.
  void container_value(Frame parent) {
    if (parent == Frame::Element) on_member_value();
    if (parent == Frame::Entry) entry_member_unusable();
  }

  const ElementFn& f_;
  std::vector<Frame> stack_;
  std::string key_;
  ResultElement element_;
  bool entry_is_number_ = false;
  std::optional<std::string> entry_value_;
};

// --- the plain reader: the JSON library's events --------------------------------

class SaxAdapter final : public json::Value::json_sax_t {
 public:
  explicit SaxAdapter(ElementBuilder& b) : b_(b) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t v) override {  // only negative integers come here
    b_.number(static_cast<double>(v), std::nullopt);
    return true;
  }
  // Values up to 4294967295 also give an id; larger ones give only their double.
  bool number_unsigned(number_unsigned_t v) override {
    b_.number(static_cast<double>(v), v <= std::numeric_limits<uint32_t>::max()
                                          ? std::optional(static_cast<uint32_t>(v))
                                          : std::nullopt);
    return true;
  }
  // A float never gives an id, so "productId": 12.0 stays unset, as in the quick reader.
  bool number_float(number_float_t v, const string_t&) override {
    b_.number(v, std::nullopt);
    return true;
  }
  bool string(string_t& v) override {
    b_.text(v);
    return true;
  }
  bool binary(binary_t&) override { return scalar(); }
  bool key(string_t& k) override {
    b_.key(k);
    return true;
  }
  bool start_object(std::size_t) override {
    b_.begin_object();
    return true;
  }
  bool end_object() override {
    b_.end_object();
    return true;
  }
  bool start_array(std::size_t) override {
    b_.begin_array();
    return true;
  }
  bool end_array() override {
    b_.end_array();
    return true;
  }
  // Throwing instead of returning false lets the library's message travel as an InvalidInput
  // error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw AppError::invalid_input(std::string("unexpected tcgcsv response: ") + e.what());
  }

 private:
  bool scalar() {
    b_.other_scalar();
    return true;
  }
  ElementBuilder& b_;
};

// --- the quick reader: a scan over the text -------------------------------------

struct GiveUp {};

class QuickScan {
 public:
  QuickScan(std::string_view s, ElementBuilder& b) : p_(s.data()), end_(s.data() + s.size()), b_(b) {}

  void document() {
    space();
    value();
    space();
    // Anything but white space after the top-level value gives up.
    if (p_ != end_) throw GiveUp{};
  }

 private:
  // depth() counts every open container, so the 65th nested level gives up.
  static constexpr size_t kMaxDepth = 64;

  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  char peek() const {
    if (p_ == end_) throw GiveUp{};
    return *p_;
  }
  void expect(char c) {
    if (peek() != c) throw GiveUp{};
    ++p_;
  }

  // A string's text without its quotes, when it has no escapes; `escaped`
  // tells when it has (it is then passed over, not returned whole).
  std::string_view string(bool& escaped) {
    // Returns a view into the answer, valid as long as the answer is; escapes are checked for form
    // but never decoded.
    expect('"');
    const char* start = p_;
    escaped = false;
    for (;;) {
      if (p_ == end_) throw GiveUp{};
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      // Control characters must be escaped inside JSON strings.
      if (c < 0x20) throw GiveUp{};
      if (c == '\\') {
        escaped = true;
        if (++p_ == end_) throw GiveUp{};
        const char e = *p_;
        if (e == 'u') {
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            if (++p_ == end_ || !std::isxdigit(static_cast<unsigned char>(*p_))) throw GiveUp{};
            // Four hex digits accumulate base 16: "00e9" gives 0xE9.
            code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(*p_))
                                                          ? *p_ - '0'
                                                          : (std::tolower(static_cast<unsigned char>(*p_)) - 'a' + 10));
          }
          // Surrogate pairs must pair up; the library words what is wrong with them.
          if (code >= 0xD800 && code <= 0xDFFF) throw GiveUp{};
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          throw GiveUp{};
        }
      }
      ++p_;
    }
    std::string_view text(start, static_cast<size_t>(p_ - start));
    ++p_;
    return text;
  }

  // JSON number grammar: optional '-', a lone 0 or a run of digits, optional fraction and
  // exponent. peek already ensured a character is there. "007" reads "0" and leaves "07", on which
  // the caller gives up.
  void number() {
    const char* start = p_;
    bool negative = false, whole = true;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || !std::isdigit(static_cast<unsigned char>(*p_))) throw GiveUp{};
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
    }
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (p_ == end_ || !std::isdigit(static_cast<unsigned char>(*p_))) throw GiveUp{};
      while (p_ != end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !std::isdigit(static_cast<unsigned char>(*p_))) throw GiveUp{};
      while (p_ != end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
    }
    std::optional<uint32_t> id;
    // Only plain non-negative integers get an id; "4294967296" is out of range for uint32, so id
    // stays empty while the double still reads.
    if (whole && !negative) {
      uint32_t v = 0;
      auto [ptr, ec] = std::from_chars(start, p_, v);
      if (ec == std::errc() && ptr == p_) id = v;
    }
    double value = 0;
    // The whole span must parse as a double, or the scan gives up.
    auto [ptr, ec] = std::from_chars(start, p_, value);
    // Out of a double's range the library decides (it refuses such numbers).
    if (ec != std::errc() || ptr != p_) throw GiveUp{};
    b_.number(value, id);
  }

  // The first letter chose the word; true, false and null all report as a scalar with no usable
  // value.
  void literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) throw GiveUp{};
    p_ += word.size();
    b_.other_scalar();
  }

  void value() {
    switch (peek()) {
      case '{': {
        if (b_.depth() >= kMaxDepth) throw GiveUp{};
        ++p_;
        b_.begin_object();
        space();
        if (peek() == '}') {
          ++p_;
        } else {
          for (;;) {
            space();
            bool escaped = false;
            const std::string_view k = string(escaped);
            if (escaped) throw GiveUp{};  // no member the readers use has one
            b_.key(k);
            space();
            expect(':');
            space();
            value();
            space();
            if (peek() == ',') {
              ++p_;
              continue;
            }
            expect('}');
            break;
          }
        }
        b_.end_object();
        return;
      }
      case '[': {
        if (b_.depth() >= kMaxDepth) throw GiveUp{};
        ++p_;
        b_.begin_array();
        space();
        if (peek() == ']') {
          ++p_;
        } else {
          for (;;) {
            space();
            value();
            space();
            if (peek() == ',') {
              ++p_;
              continue;
            }
            expect(']');
            break;
          }
        }
        b_.end_array();
        return;
      }
      case '"': {
        // Asked before the string is read; reading it changes neither key_ nor the frame.
        const bool wanted = b_.wants_text();
        bool escaped = false;
        const std::string_view t = string(escaped);
        if (escaped && wanted) throw GiveUp{};
        if (wanted) {
          b_.text(t);
        } else {
          b_.text(std::string_view());  // its value is not kept, only that it came
        }
        return;
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        // Anything else goes to number(), whose digit check gives up on characters that cannot
        // start a value.
        return number();
    }
  }

  const char* p_;
  const char* end_;
  ElementBuilder& b_;
};

}  // namespace

// Returns false without calling f when the text is not UTF-8 or the scan gives up; elements are
// passed to f only after a complete scan.
bool read_results_quick(std::string_view answer, const ElementFn& f) {
  // The library refuses text that is not UTF-8; so does the scan, by giving up.
  if (!text::is_valid_utf8(answer)) return false;
  std::vector<ResultElement> elements;
  const ElementFn keep = [&](const ResultElement& e) { elements.push_back(e); };
  ElementBuilder builder(keep);
  try {
    QuickScan(answer, builder).document();
  } catch (const GiveUp&) {
    return false;
  }
  for (const ResultElement& e : elements) f(e);
  return true;
}

// f is called as each element closes, so elements read before a parse error may already have been
// delivered when InvalidInput is thrown.
void read_results_plain(std::string_view answer, const ElementFn& f) {
  ElementBuilder builder(f);
  SaxAdapter adapter(builder);
  json::Value::sax_parse(answer.begin(), answer.end(), &adapter);
}

void read_results(std::string_view answer, const ElementFn& f) {
  // The plain reader runs only after the quick one returned false, which happens before f is
  // called, so each element reaches f once.
  if (!read_results_quick(answer, f)) read_results_plain(answer, f);
}

}  // namespace cv::tcgcsv
