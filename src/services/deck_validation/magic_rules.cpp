/*
 * Applies Magic deck rules to a lower-cased format. Casual formats get a casual verdict that
 * carries only the no-lands warning. Otherwise size, per-format legality, copy limits and, for
 * commander, colour identity are checked in that order. Each failing check appends a message and
 * clears is_legal. Later checks run even after an earlier one fails, so every finding is reported.
 */
#include <algorithm>
#include <array>
#include <map>

#include "services/deck_validation/deck_stats.h"
#include "services/deck_validation/rule_support.h"

namespace cv::deck_validation {

using namespace detail;

namespace {

// Cards any number of which may be played.
constexpr std::array<std::string_view, 10> kUnlimitedCopies{
    "Nazgûl",          "Rat Colony",         "Seven Dwarves",          "Templar Knight",
    "Relentless Rats", "Dragon's Approach",  "Shadowborn Apostle",     "Persistent Petitioners",
    "Slime Against Humanity", "Cid, Timeless Artificer"};

bool is_checked_board(std::string_view board) {
  return board == "mainboard" || board == "commander" || board == "companion" || board == "sideboard";
}

void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

// Computed once and shared by the size check and the no-lands warning in both paths.
DeckValidation validate_magic(const std::vector<DeckCard>& rows, const std::string& format, int64_t land_count) {
  const int64_t main = board_sum(rows, "mainboard");
  const std::string no_lands = "Warning: deck contains no lands.";
  if (is_casual(format)) {
    std::vector<std::string> prefix;
    if (land_count == 0 && main >= 1) prefix.push_back(no_lands);
    return casual_verdict(format, std::move(prefix));
  }

  DeckValidation v;
  v.format = format;
  const bool commander = format == "commander";
  const bool has_commander_row =
      std::any_of(rows.begin(), rows.end(), [](const DeckCard& r) { return r.category == "commander"; });

  // Size.
  if (commander) {
    // Only commander and mainboard rows count toward 100: one commander plus 99 main cards passes,
    // and sideboard or companion rows are not added.
    const int64_t total = saturating_add(board_sum(rows, "commander"), main);
    v.is_legal = total == 100;
    if (!v.is_legal)
      v.messages.push_back("Commander decks must be exactly 100 cards (currently " + std::to_string(total) + ").");
    if (!has_commander_row) {
      v.messages.emplace_back("No commander assigned.");
      v.is_legal = false;
    }
  } else {
    // Formats other than commander need 60 or more mainboard cards and at most 15 in the
    // sideboard; there is no upper mainboard limit.
    v.is_legal = main >= 60;
    if (!v.is_legal)
      v.messages.push_back(format + " decks require at least 60 mainboard cards (currently " + std::to_string(main) +
                           ").");
    const int64_t side = board_sum(rows, "sideboard");
    if (side > 15) {
      v.messages.push_back("Sideboard may contain at most 15 cards (currently " + std::to_string(side) + ").");
      v.is_legal = false;
    }
  }

  // Legality.
  std::vector<std::string> not_legal;
  std::vector<std::string> restricted;
  for (const DeckCard& row : rows) {
    if (!is_checked_board(row.category)) continue;
    // A row without a legality object, or whose object lacks this format's key, adds no finding,
    // so missing data never makes a deck illegal.
    const auto& legalities = string_object(row.card.legalities);
    if (!legalities) continue;
    const auto it = legalities->find(format);
    if (it == legalities->end()) continue;
    const std::string& status = it->get_ref<const std::string&>();
    if (status == "legal") continue;
    // Restricted cards are not findings here. Vintage turns them into a copy limit of 1 below, and
    // other formats only get the closing note.
    if (status == "restricted") {
      restricted.push_back(row.card.name);
    } else if (status == "banned") {
      not_legal.push_back(row.card.name + " (banned)");
    } else {
      not_legal.push_back(row.card.name);
    }
  }
  // A card on several checked boards appears once per row. Sorting and deduplicating leave one
  // entry per name, with "(banned)" kept as part of the text.
  sort_unique(not_legal);
  if (!not_legal.empty()) {
    v.messages.push_back(std::to_string(not_legal.size()) + " card(s) not legal in " + format + ": " +
                         join_limited(not_legal, 8));
    v.is_legal = false;
  }

  // Copies.
  std::map<std::string, int64_t> copies;
  for (const DeckCard& row : rows) {
    if (!is_checked_board(row.category)) continue;
    const std::string type = lower_type_line(row);
    // Basic lands need both words in the lowered type line, such as "basic land — forest", and are
    // exempt from any limit.
    if (contains(type, "basic") && contains(type, "land")) continue;
    // Exact, case-sensitive name match against the unlimited list.
    if (std::find(kUnlimitedCopies.begin(), kUnlimitedCopies.end(), row.card.name) != kUnlimitedCopies.end()) continue;
    // Summed across every checked board, so 3 mainboard plus 2 sideboard copies make 5, over the
    // limit of 4.
    copies[row.card.name] = saturating_add(copies[row.card.name], row.quantity);
  }
  const int64_t base_limit = commander ? 1 : 4;
  std::vector<std::string> entries;
  for (const auto& [name, count] : copies) {
    int64_t limit = base_limit;
    // A restricted card in vintage with 2 copies yields "Name ×2 (max 1)". Restriction only
    // tightens the limit in vintage.
    if (format == "vintage" && std::find(restricted.begin(), restricted.end(), name) != restricted.end()) limit = 1;
    if (count <= limit) continue;
    entries.push_back(name + " ×" + std::to_string(count) + " (max " + std::to_string(limit) + ")");
    v.over_limit.push_back(name);
  }
  std::sort(entries.begin(), entries.end());
  std::sort(v.over_limit.begin(), v.over_limit.end());
  if (!entries.empty()) {
    v.messages.push_back(std::to_string(entries.size()) + " card(s) exceed the " +
                         (commander ? "singleton rule" : "4-copy limit") + ": " + join_limited(entries, 8));
    v.is_legal = false;
  }

  // Colour identity.
  if (commander && has_commander_row) {
    // The union of all commanders' colours in first-seen order, used for both the check and the
    // message text.
    std::vector<std::string> identity;
    for (const DeckCard& row : rows) {
      if (row.category != "commander") continue;
      if (const auto& colours = string_array(row.card.color_identity))
        for (const auto& c : *colours)
          if (std::find(identity.begin(), identity.end(), c) == identity.end()) identity.push_back(c);
    }
    // Only mainboard rows are checked. A card without an identity array is skipped, and one with
    // an empty array is never outside.
    for (const DeckCard& row : rows) {
      if (row.category != "mainboard") continue;
      const auto& colours = string_array(row.card.color_identity);
      if (!colours) continue;
      const bool outside = std::any_of(colours->begin(), colours->end(), [&](const std::string& c) {
        return std::find(identity.begin(), identity.end(), c) == identity.end();
      });
      if (outside) v.off_color.push_back(row.card.name);
    }
    sort_unique(v.off_color);
    if (!v.off_color.empty()) {
      std::string joined;
      for (const auto& c : identity) joined += c;
      // With no commander colours, any coloured mainboard card is off-colour and the message names
      // the identity "colorless".
      if (identity.empty()) joined = "colorless";
      v.messages.push_back(std::to_string(v.off_color.size()) +
                           " card(s) fall outside the commander's color identity (" + joined +
                           "): " + join_limited(v.off_color, 8));
      v.is_legal = false;
    }
  }

  // A warning only: is_legal is left as the checks set it.
  if (land_count == 0 && main >= 1) v.messages.push_back(no_lands);
  if (!restricted.empty() && format != "vintage")
    v.messages.push_back("Note: " + std::to_string(restricted.size()) + " restricted card(s) present.");
  close_verdict(v, "Deck passes all checked rules for this format.");
  return v;
}

}  // namespace cv::deck_validation
