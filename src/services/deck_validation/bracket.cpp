/*
 * Estimates a Commander power bracket from a deck's mainboard and commander rows. Each distinct
 * card name is checked against the high-impact list and the mass land denial list, and its rules
 * text is searched for "extra turn". The three counts are weighted into a score, and a low average
 * mana value adds to it. The first bracket whose minimum the score reaches is taken. Signals that
 * explain the score are gathered in a fixed order, with a fallback sentence when none apply.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "services/deck_validation/deck_stats.h"
#include "services/deck_validation/rule_support.h"

namespace cv::deck_validation {

using namespace detail;

namespace {

// Compared by ascii_iequals, so the letter case of these entries does not matter.
constexpr std::array<std::string_view, 8> kMassLandDenial{
    "Decree of Annihilation", "armageddon", "jokulhaups", "obliterate",
    "static orb",             "winter orb", "catastrophe", "ravages of war"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A length mismatch returns false before any character is compared.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Whether `text` holds `phrase` (lower-case ASCII without k or i) in any
// case. Only ASCII letters can spell such a phrase in lowered text, so no
// lowered copy of every card's text is made.
bool holds_phrase(std::string_view text, std::string_view phrase) {
  return std::search(text.begin(), text.end(), phrase.begin(), phrase.end(),
                     [](char t, char p) { return ascii_lower(t) == p; }) != text.end();
}

// Works for both the std::array above and the vector of game_changer_names, ignoring ASCII case.
template <class List>
bool named_in(const List& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const auto& n) { return ascii_iequals(n, name); });
}

struct Bracket {
  int64_t min_score;
  int64_t bracket;
  std::string_view label;
};
// Ordered from the highest minimum down, so the loop in estimate_bracket stops at the highest
// bracket reached. The last minimum is 0, so any score the estimate can build finds a bracket. For
// example, two high-impact cards (6) plus an average mana value of 2.5 (+1) make 7: below 9 but at
// least 4, so bracket 3 "Upgraded".
constexpr std::array<Bracket, 5> kBrackets{{{17, 5, "cEDH / Competitive"},
                                            {9, 4, "Optimized"},
                                            {4, 3, "Upgraded"},
                                            {2, 2, "Core"},
                                            {0, 1, "Exhibition / Casual"}}};

}  // namespace

const std::vector<std::string>& game_changer_names() {
  static const std::vector<std::string> names{
      "Sol Ring",          "Mana Crypt",         "Mana Vault",           "Chrome Mox",
      "Mox Diamond",       "Jeweled Lotus",      "Grim Monolith",        "Demonic Tutor",
      "Vampiric Tutor",    "Imperial Seal",      "Grim Tutor",           "Enlightened Tutor",
      "Mystical Tutor",    "Worldly Tutor",      "Demonic Consultation", "Tainted Pact",
      "Thassa's Oracle",   "Cyclonic Rift",      "Rhystic Study",        "Mystic Remora",
      "Smothering Tithe",  "The One Ring",       "Fierce Guardianship",  "Deflecting Swat",
      "Force of Will",     "Ad Nauseam",         "Necropotence",         "Bolas's Citadel",
      "Gaea's Cradle",     "Ancient Tomb",       "Drannith Magistrate",  "Grand Arbiter Augustin IV"};
  return names;
}

BracketEstimate estimate_bracket(const std::vector<DeckCard>& rows, double average_mana_value) {
  std::vector<std::string> high_impact;
  std::vector<std::string> land_denial;
  int64_t extra_turns = 0;
  std::set<std::string> seen;
  for (const DeckCard& row : rows) {
    if (row.category != "mainboard" && row.category != "commander") continue;
    // Exact name match, so several rows of one name count once. Quantities are ignored: four
    // copies of a card weigh the same as one.
    if (!seen.insert(row.card.name).second) continue;
    if (named_in(game_changer_names(), row.card.name)) high_impact.push_back(row.card.name);
    if (named_in(kMassLandDenial, row.card.name)) land_denial.push_back(row.card.name);
    // Counts distinct cards whose text mentions the phrase, not copies, and not the number of
    // extra turns granted.
    if (row.card.oracle_text && holds_phrase(*row.card.oracle_text, "extra turn")) ++extra_turns;
  }

  BracketEstimate e;
  e.score = 3 * static_cast<int64_t>(high_impact.size()) + 2 * static_cast<int64_t>(land_denial.size()) +
            2 * extra_turns;
  // An average of 0 adds nothing. Below 2.2 adds 2; from 2.2 up to below 2.8 adds 1 but produces
  // no signal.
  const bool low_curve = average_mana_value > 0 && average_mana_value < 2.2;
  if (low_curve) {
    e.score += 2;
  } else if (average_mana_value > 0 && average_mana_value < 2.8) {
    e.score += 1;
  }
  for (const Bracket& b : kBrackets) {
    if (e.score >= b.min_score) {
      e.bracket = b.bracket;
      e.label = std::string(b.label);
      break;
    }
  }

  // At most six names are listed, in row order; the count still gives the full total.
  if (!high_impact.empty())
    e.signals.push_back(std::to_string(high_impact.size()) + " high-impact card(s): " + join_limited(high_impact, 6));
  if (extra_turns >= 1) e.signals.push_back(std::to_string(extra_turns) + " extra-turn spell(s)");
  if (!land_denial.empty()) e.signals.push_back("mass land denial: " + join_limited(land_denial, 4));
  if (low_curve) {
    char avg[32];
    std::snprintf(avg, sizeof avg, "%.2f", average_mana_value);
    e.signals.push_back(std::string("low mana curve (avg MV ") + avg + ")");
  }
  if (e.signals.empty()) e.signals.emplace_back("No strong power signals detected.");
  return e;
}

}  // namespace cv::deck_validation
