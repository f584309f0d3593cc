/*
 * Computes a deck's statistics and passes its legality to a rule set picked by game. It also holds
 * the helpers the rule sets share. `validate_deck` walks the rows once, adding up card counts,
 * type counts, the mana curve, colour pips or inks, colour identity and price. It then derives the
 * average mana value, lower-cases the format and dispatches to the Magic, Pokémon, Yu-Gi-Oh! or
 * Lorcana rules. The colour and legality texts stored with cards are parsed through per-thread
 * memos, whose returned references stay valid only until that memo is next cleared.
 */
#include <cmath>
#include <set>
#include <unordered_map>

#include "base/text/case.h"
#include "services/deck_validation/deck_stats.h"
#include "services/deck_validation/rule_support.h"

namespace cv::deck_validation {

namespace detail {

namespace {

// Cards of a catalogue share a few colour lists and legality objects, and a
// deck is validated again after every edit: each distinct text is parsed
// once per thread and kept, up to a bound.
template <class T, class Parse>
const std::optional<T>& remembered(std::unordered_map<std::string, std::optional<T>>& memo, const std::string& text,
                                   Parse parse) {
  // When the bound is reached the whole memo is dropped rather than one entry. That is why a
  // returned reference lasts only until the next call on this thread.
  constexpr size_t kMaxRemembered = 4096;
  auto it = memo.find(text);
  if (it != memo.end()) return it->second;
  if (memo.size() >= kMaxRemembered) memo.clear();
  // Failed parses are stored as none too, so a malformed text is not parsed again on every
  // validation.
  return memo.emplace(text, parse(text)).first->second;
}

std::optional<std::vector<std::string>> parse_string_array(const std::string& text) {
  const json::Value v = json::Value::parse(text, nullptr, false);
  // Anything that is not an array gives none.
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // One non-string element rejects the whole array: ["W", 1] gives none, not ["W"].
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<json::Value> parse_string_object(const std::string& text) {
  json::Value v = json::Value::parse(text, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  // As with arrays, one non-string value such as {"standard": 1} rejects the whole object.
  for (const auto& [key, value] : v.items())
    if (!value.is_string()) return std::nullopt;
  return v;
}

}  // namespace

const std::optional<std::vector<std::string>>& string_array(const std::optional<std::string>& text) {
  // An absent text returns this static none, so that reference never dangles.
  static const std::optional<std::vector<std::string>> none;
  // Each thread has its own memo, so the cache needs no lock.
  thread_local std::unordered_map<std::string, std::optional<std::vector<std::string>>> memo;
  return text ? remembered(memo, *text, parse_string_array) : none;
}

const std::optional<json::Value>& string_object(const std::optional<std::string>& text) {
  static const std::optional<json::Value> none;
  thread_local std::unordered_map<std::string, std::optional<json::Value>> memo;
  return text ? remembered(memo, *text, parse_string_object) : none;
}

std::string lower_type_line(const DeckCard& row) {
  return row.card.type_line ? text::lower_for_ascii_search(*row.card.type_line) : std::string();
}

int64_t board_sum(const std::vector<DeckCard>& rows, std::string_view board) {
  int64_t sum = 0;
  for (const DeckCard& row : rows)
    if (row.category == board) sum = saturating_add(sum, row.quantity);
  return sum;
}

// An empty format counts as casual.
bool is_casual(std::string_view format) { return format.empty() || format == "casual"; }

DeckValidation casual_verdict(const std::string& format, std::vector<std::string> prefix) {
  DeckValidation v;
  v.format = format;
  v.messages = std::move(prefix);
  // The casual notice comes after any prefix messages.
  v.messages.emplace_back(kCasualMessage);
  v.is_legal = true;
  return v;
}

void close_verdict(DeckValidation& v, std::string_view closing) {
  // A legal deck that already carries a message keeps it without the closing line, and an illegal
  // deck never gets one.
  if (v.is_legal && v.messages.empty()) v.messages.emplace_back(closing);
}

}  // namespace detail

using namespace detail;

namespace {

// For example, 3.14159 becomes 314.159, rounds to 314 and returns 3.14.
double round_cents(double v) { return std::round(v * 100.0) / 100.0; }

// floor(cmc) as an unsigned index: negative or not a number gives 0, capped at 7.
size_t curve_slot(double cmc) {
  // The negated test also catches NaN. Values from 0 up to 1 land in slot 0 as well.
  if (!(cmc >= 1.0)) return 0;
  if (cmc >= 7.0) return 7;
  // For example, 3.5 gives slot 3.
  return static_cast<size_t>(std::floor(cmc));
}

// Each W, U, B, R, G or C character adds q to its colour, and every other character is ignored.
// With q = 3, "{2}{W}{W}" adds 6 to w, and "{W/U}" adds to both w and u.
void count_pips(const std::string& mana_cost, int64_t q, ColorCounts& c) {
  for (char ch : mana_cost) {
    switch (ch) {
      case 'W': c.w = saturating_add(c.w, q); break;
      case 'U': c.u = saturating_add(c.u, q); break;
      case 'B': c.b = saturating_add(c.b, q); break;
      case 'R': c.r = saturating_add(c.r, q); break;
      case 'G': c.g = saturating_add(c.g, q); break;
      case 'C': c.c = saturating_add(c.c, q); break;
      default: break;
    }
  }
}

}  // namespace

DeckStats validate_deck(const std::vector<DeckCard>& rows, std::string_view format, std::string_view game) {
  DeckStats s;
  std::set<std::string> identity;
  int64_t non_land = 0;
  double mana_sum = 0;
  double value = 0;
  const bool magic = game == "mtg";

  for (const DeckCard& row : rows) {
    // Token rows are left out of every figure, price included.
    if (row.category == "token") continue;
    const int64_t q = row.quantity < 1 ? 0 : row.quantity;
    s.total_cards = saturating_add(s.total_cards, q);
    // Commander rows count as main deck. Other boards add only to the totals, type counts,
    // identity and value.
    const bool main_deck = row.category == "mainboard" || row.category == "commander";
    if (main_deck) s.mainboard_cards = saturating_add(s.mainboard_cards, q);

    const std::string type = lower_type_line(row);
    // Land is tested first, so a "Land Creature" counts only as a land.
    const bool land = contains(type, "land");
    if (land) {
      s.land_count = saturating_add(s.land_count, q);
    } else if (contains(type, "creature")) {
      s.creature_count = saturating_add(s.creature_count, q);
    } else {
      s.noncreature_count = saturating_add(s.noncreature_count, q);
    }

    // Identity comes from every non-token board. The ordered set removes duplicates and yields the
    // letters sorted.
    if (const auto& colours = string_array(row.card.color_identity))
      for (const auto& c : *colours) identity.insert(c);

    if (main_deck) {
      if (magic) {
        if (row.card.mana_cost) count_pips(*row.card.mana_cost, q, s.color_distribution);
      } else if (const auto& inks = string_array(row.card.colors)) {
        for (const auto& ink : *inks) s.ink_distribution[ink] = saturating_add(s.ink_distribution[ink], q);
      }
      if (!land) {
        const size_t slot = curve_slot(row.card.cmc);
        s.mana_curve[slot] = saturating_add(s.mana_curve[slot], q);
        non_land = saturating_add(non_land, q);
        // The raw cmc is used, so a 10-drop adds 10 to the average though its curve slot is 7.
        mana_sum += row.card.cmc * static_cast<double>(q);
      }
    }
    if (row.card.usd) value += static_cast<double>(q) * *row.card.usd;
  }

  // For example, two 2-drops and one 5-drop give 9 / 3 = 3.00. No non-land main-deck cards gives
  // 0.
  s.average_mana_value = non_land < 1 ? 0.0 : round_cents(mana_sum / static_cast<double>(non_land));
  s.estimated_value_usd = round_cents(value);
  s.color_identity.assign(identity.begin(), identity.end());

  // The format is lowered once here, so every rule set compares lower-case text.
  const std::string f = text::unicode_lower(format);
  if (magic) {
    s.legality = validate_magic(rows, f, s.land_count);
    s.power = estimate_bracket(rows, s.average_mana_value);
  } else if (game == "pokemon") {
    s.legality = validate_pokemon(rows, f);
  } else if (game == "yugioh") {
    s.legality = validate_yugioh(rows, f);
  } else {
    // Any other game name, unknown ones included, is checked by the Lorcana rules.
    s.legality = validate_lorcana(rows, f);
  }
  return s;
}

// Absent, unparsable or empty legality text gives Unknown. A format that is missing or whose value
// is anything but "legal" (e.g. "banned") gives NotLegal. `get_ref` is sound because
// `string_object` accepted only string values.
LegalityStatus legality_status(const std::optional<std::string>& legalities, std::string_view format) {
  const auto& object = string_object(legalities);
  if (!object || object->empty()) return LegalityStatus::Unknown;
  const auto it = object->find(format);
  return it != object->end() && it->get_ref<const std::string&>() == "legal" ? LegalityStatus::Legal
                                                                              : LegalityStatus::NotLegal;
}

// Example: names A, B, C, D with max 2 give "A, B, …and 2 more". With max 0 and three names the
// result is ", …and 3 more".
std::string join_limited(const std::vector<std::string>& names, size_t max) {
  std::string out;
  const size_t shown = names.size() <= max ? names.size() : max;
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  if (shown < names.size()) out += ", …and " + std::to_string(names.size() - shown) + " more";
  return out;
}

}  // namespace cv::deck_validation
