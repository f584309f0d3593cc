// The rule sets of Pokémon, Yu-Gi-Oh! and Lorcana (Lorcana's also serve any
// other game key). Copy findings are reported in byte order of the card
// name, so the same deck always reads the same.

#include <algorithm>
#include <map>
#include <set>

#include "base/text/case.h"
#include "services/deck_validation/deck_stats.h"
#include "services/deck_validation/rule_support.h"
#include "services/collection/card_list_text.h"

namespace cv::deck_validation {

using namespace detail;

namespace {

// Wraps card and format names in typographic quotes for messages.
std::string curly(std::string_view name) { return "“" + std::string(name) + "”"; }

// too_many("X", 5, 4) gives "Too many copies of “X” (5/4).".
std::string too_many(std::string_view name, int64_t count, int64_t limit) {
  return "Too many copies of " + curly(name) + " (" + std::to_string(count) + "/" + std::to_string(limit) + ").";
}

// Copies per card name over the rows on `board`, in byte order of the name.
std::map<std::string, int64_t> copies_on(const std::vector<DeckCard>& rows, std::string_view board) {
  std::map<std::string, int64_t> copies;
  for (const DeckCard& row : rows)
    if (row.category == board) copies[row.card.name] = saturating_add(copies[row.card.name], row.quantity);
  return copies;
}

// An optional sign, then one or more ASCII digits, within int64_t.
std::optional<int64_t> parse_limit(std::string_view s) { return collection::parse_whole_integer(s); }

}  // namespace

// Pokémon needs exactly 60 mainboard cards, with separate messages for too many and too few.
// Copies are limited to 4 except basic energy. Legality is checked only in standard, expanded and
// unlimited, and only when some mainboard card has a known status there.
DeckValidation validate_pokemon(const std::vector<DeckCard>& rows, const std::string& format) {
  if (is_casual(format)) return casual_verdict(format);
  const int64_t main = board_sum(rows, "mainboard");
  DeckValidation v;
  v.format = format;
  v.is_legal = main == 60;
  if (main > 60) {
    v.messages.push_back("Pokémon decks may have at most 60 cards (currently " + std::to_string(main) + ").");
  } else if (main < 60) {
    v.messages.push_back("Pokémon decks need at least 60 cards (currently " + std::to_string(main) + ").");
  }

  // The first row of a name decides whether it is a basic energy.
  std::map<std::string, bool> basic_energy;
  for (const DeckCard& row : rows) {
    if (row.category != "mainboard" || basic_energy.count(row.card.name)) continue;
    const std::string type = lower_type_line(row);
    basic_energy[row.card.name] = contains(type, "basic") && contains(type, "energy");
  }
  for (const auto& [name, count] : copies_on(rows, "mainboard")) {
    // Every name from copies_on has an entry in basic_energy, because both loops walk the same
    // mainboard rows.
    if (basic_energy[name] || count <= 4) continue;
    v.over_limit.push_back(name);
    v.messages.push_back(too_many(name, count, 4));
    v.is_legal = false;
  }

  const bool checked_format = format == "standard" || format == "expanded" || format == "unlimited";
  bool has_data = false;
  bool has_main = false;
  // Stops at the first mainboard row with a known status. has_main keeps an empty deck from
  // getting the no-data note.
  for (const DeckCard& row : rows) {
    if (row.category != "mainboard") continue;
    has_main = true;
    if (legality_status(row.card.legalities, format) != LegalityStatus::Unknown) {
      has_data = true;
      break;
    }
  }
  // Any other format, or a deck with no status data, gets only the note, which leaves is_legal
  // unchanged.
  if (has_data && checked_format) {
    // The set removes duplicate rows and orders names for a stable message.
    std::set<std::string> not_legal;
    for (const DeckCard& row : rows)
      if (row.category == "mainboard" && legality_status(row.card.legalities, format) == LegalityStatus::NotLegal)
        not_legal.insert(row.card.name);
    if (!not_legal.empty()) {
      const std::vector<std::string> names(not_legal.begin(), not_legal.end());
      v.messages.push_back(std::to_string(names.size()) + " card" + (names.size() == 1 ? " is" : "s are") +
                           " not legal in " + format + " (rotated or banned): " + join_limited(names, 6) + ".");
      v.is_legal = false;
    }
  } else if (has_main) {
    v.messages.push_back("No legality data for " + curly(format) + " — only deck size and copy limits were checked.");
  }
  close_verdict(v);
  return v;
}

// Substring tests on the lowered type line, so these letters anywhere in it count.
bool is_extra_deck_type(const std::optional<std::string>& type_line) {
  if (!type_line) return false;
  const std::string t = text::lower_for_ascii_search(*type_line);
  return contains(t, "fusion") || contains(t, "synchro") || contains(t, "xyz") || contains(t, "link");
}

// When present, a "<format>_limit" entry wins over the status entry. For format "tcg",
// "tcg_limit": "1" gives 1, and an unparsable limit gives nothing. Without it, "banned" gives 0
// and "restricted" gives 2; any other status or no entry gives nothing, which the caller turns
// into 3.
std::optional<int64_t> yugioh_copy_limit(const std::optional<std::string>& legalities, std::string_view format) {
  const auto& object = string_object(legalities);
  if (!object) return std::nullopt;
  if (!object->empty()) {
    const auto limit = object->find(std::string(format) + "_limit");
    if (limit != object->end()) return parse_limit(limit->get_ref<const std::string&>());
  }
  const auto status = object->find(format);
  if (status == object->end()) return std::nullopt;
  const std::string& s = status->get_ref<const std::string&>();
  if (s == "banned") return 0;
  if (s == "restricted") return 2;
  return std::nullopt;
}

// Checks deck sizes, misplaced Extra and Main Deck cards, non-deck cards and copy limits. Each
// finding goes through the lambda, which appends the message and clears is_legal.
DeckValidation validate_yugioh(const std::vector<DeckCard>& rows, const std::string& format) {
  if (is_casual(format)) return casual_verdict(format);
  const int64_t main = board_sum(rows, "mainboard");
  const int64_t extra = board_sum(rows, "extra");
  const int64_t side = board_sum(rows, "sideboard");
  DeckValidation v;
  v.format = format;
  auto finding = [&](std::string message) {
    v.messages.push_back(std::move(message));
    v.is_legal = false;
  };
  if (main < 40 || main > 60) finding("The Main Deck must be 40–60 cards (currently " + std::to_string(main) + ").");
  if (extra > 15) finding("The Extra Deck may have at most 15 cards (currently " + std::to_string(extra) + ").");
  if (side > 15) finding("The Side Deck may have at most 15 cards (currently " + std::to_string(side) + ").");
  // One finding per offending row, so two rows of the same misplaced name report twice.
  for (const DeckCard& row : rows)
    if (row.category == "mainboard" && is_extra_deck_type(row.card.type_line))
      finding(curly(row.card.name) + " is an Extra Deck card but is in the Main Deck.");
  for (const DeckCard& row : rows)
    if (row.category == "extra" && !is_extra_deck_type(row.card.type_line))
      finding(curly(row.card.name) + " is a Main Deck card but is in the Extra Deck.");
  for (const DeckCard& row : rows) {
    if (row.category != "extra" && row.category != "mainboard" && row.category != "sideboard") continue;
    const std::string type = lower_type_line(row);
    if (contains(type, "token") || contains(type, "skill card"))
      finding(curly(row.card.name) + " is not a deck card and cannot be built into a deck.");
  }

  // limit starts as the first row's limit. seen marks that first row, after which the lowest limit
  // of any row of the name applies.
  struct Tally {
    int64_t count = 0;
    int64_t limit = 3;
    bool seen = false;
  };
  std::map<std::string, Tally> copies;
  // Copies are counted across every board except token rows, so 2 Main plus 2 Side Deck copies
  // make 4, over the default 3.
  for (const DeckCard& row : rows) {
    if (row.category == "token") continue;
    Tally& t = copies[row.card.name];
    t.count = saturating_add(t.count, row.quantity);
    const int64_t limit = yugioh_copy_limit(row.card.legalities, format).value_or(3);
    t.limit = t.seen ? std::min(t.limit, limit) : limit;
    t.seen = true;
  }
  for (const auto& [name, t] : copies) {
    if (t.count <= t.limit) continue;
    v.over_limit.push_back(name);
    // A limit of 0 gets the Forbidden sentence instead of a count.
    finding(t.limit == 0 ? curly(name) + " is Forbidden in this format and cannot be played."
                         : too_many(name, t.count, t.limit));
  }
  close_verdict(v);
  return v;
}

// Lower-cases the format itself, so the stored verdict format is the lowered text. Limited formats
// return early with a single message and no copy or ink checks.
DeckValidation validate_lorcana(const std::vector<DeckCard>& rows, std::string_view format_text) {
  const std::string format = text::unicode_lower(format_text);
  if (is_casual(format)) return casual_verdict(format);
  const int64_t main = board_sum(rows, "mainboard");
  DeckValidation v;
  v.format = format;

  if (format == "sealed" || format == "limited" || format == "draft") {
    v.is_legal = main >= 40;
    // Pushed here directly, because this path returns without close_verdict.
    v.messages.push_back(v.is_legal ? std::string(kLegalMessage)
                                    : "A Sealed or Draft deck needs at least 40 cards (currently " +
                                          std::to_string(main) + ").");
    return v;
  }

  v.is_legal = main >= 60;
  if (!v.is_legal) v.messages.push_back("Lorcana decks need at least 60 cards (currently " + std::to_string(main) + ").");

  // In core, mainboard cards whose set code is a single character from '1' through '8' are
  // reported as rotated out.
  if (format == "core") {
    std::set<std::string> rotated;
    for (const DeckCard& row : rows) {
      const auto& set = row.card.set_code;
      if (row.category == "mainboard" && set && set->size() == 1 && (*set)[0] >= '1' && (*set)[0] <= '8')
        rotated.insert(row.card.name);
    }
    if (!rotated.empty()) {
      std::string names;
      // All names are listed, without join_limited's cutoff.
      for (const auto& n : rotated) names += (names.empty() ? "" : ", ") + n;
      v.messages.push_back(std::to_string(rotated.size()) + " card" + (rotated.size() == 1 ? " has" : "s have") +
                           " rotated out of Core: " + names + ".");
      v.is_legal = false;
    }
  }

  // Lorcana allows 4 copies per mainboard name, counted by copies_on.
  for (const auto& [name, count] : copies_on(rows, "mainboard")) {
    if (count <= 4) continue;
    v.over_limit.push_back(name);
    v.messages.push_back(too_many(name, count, 4));
    v.is_legal = false;
  }

  // "You can have other X characters … regardless of ink type": X cards do
  // not bring their inks into the deck, except the card that says so.
  struct Exemption {
    std::string word;
    std::string card;
  };
  std::vector<Exemption> exemptions;
  constexpr std::string_view kOther = "you can have other ";
  for (const DeckCard& row : rows) {
    if (row.category != "mainboard" || !row.card.oracle_text) continue;
    const std::string text = text::unicode_lower(*row.card.oracle_text);
    const size_t at = text.find(kOther);
    // Both phrases must appear; the word is read after the first "you can have other". In "…you
    // can have other hero characters in your deck regardless of ink type", the word is "hero".
    if (at == std::string::npos || !contains(text, "regardless of ink type")) continue;
    const std::string_view after = std::string_view(text).substr(at + kOther.size());
    const size_t end = after.find(" characters");
    if (end == std::string_view::npos) continue;
    const std::string_view word = collection::trim_white_space(after.substr(0, end));
    if (!word.empty()) exemptions.push_back({std::string(word), row.card.name});
  }
  std::set<std::string> inks;
  for (const DeckCard& row : rows) {
    if (row.category != "mainboard") continue;
    // The exemption word is matched as a substring of the lowered type line.
    const std::string type = row.card.type_line ? text::unicode_lower(*row.card.type_line) : std::string();
    const bool exempt = std::any_of(exemptions.begin(), exemptions.end(), [&](const Exemption& e) {
      // Cards named like the exempting card still bring their inks, so its own colour always
      // counts.
      return e.card != row.card.name && contains(type, e.word);
    });
    if (exempt) continue;
    // Each string in the colours array is taken as an ink; the set keeps the distinct ones in
    // sorted order for the message.
    if (const auto& colours = string_array(row.card.colors))
      for (const auto& c : *colours) inks.insert(c);
  }
  if (inks.size() > 2) {
    std::string joined;
    for (const auto& ink : inks) joined += (joined.empty() ? "" : ", ") + ink;
    v.messages.push_back("A Lorcana deck may use at most two inks (found " + std::to_string(inks.size()) + ": " +
                         joined + ").");
    v.is_legal = false;
  }
  close_verdict(v);
  return v;
}

}  // namespace cv::deck_validation
