/*
 * Suggests cards for a deck, grouped by role. suggest_cards reads the deck's game, format and
 * colour identity, then draws tribe words and theme phrases from its commander rows. It gathers
 * candidates from the default printings of cards not already in the deck: one general query, plus
 * a tribal query when there are tribe words. Candidates are deduplicated by oracle id. Each one is
 * filtered by colour identity and legality, given a role by card_role for "mtg" or game_card_role
 * otherwise, and scored by tribe and theme matches. Each role's list is then sorted by score and
 * cut to `limit`.
 */
#include "services/decks/deck_suggestions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_set>

#include "base/app_error.h"
#include "base/text/case.h"
#include "services/pricing/price_fallback.h"

namespace cv::decks {

namespace {

// Each phrase found in the lowercased rules text of a commander becomes a theme. A candidate then
// gains 2 points for each theme its rules text contains.
constexpr std::array<std::string_view, 30> kThemes = {
    "+1/+1 counter", "landfall", "gain life", "lifelink", "sacrifice", "treasure", "token", "graveyard",
    "mill",          "artifact", "enchantment", "equipment", "aura", "draw a card", "discard", "exile",
    "untap",         "proliferate", "food", "clue", "blood", "energy", "storm", "prowess",
    "convoke",       "devotion", "cascade", "flashback", "morph", "modified"};

// Searched for alongside '-' when splitting a type line into its parts.
constexpr std::string_view kEmDash = "\xE2\x80\x94";

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// This order sets the order of groups in the result. A candidate whose role is missing from its
// game's list is dropped. For "mtg", every value card_role returns is in the list.
std::vector<std::string_view> roles_of(std::string_view game) {
  if (game == "mtg") return {"ramp", "removal", "card draw", "lands", "other"};
  if (game == "yugioh") return {"monsters", "spells", "traps", "other"};
  if (game == "lorcana") return {"characters", "actions", "items", "locations", "other"};
  if (game == "pokemon") return {"pokémon", "trainers", "energy", "other"};
  return {"other"};
}

// Only a JSON array made entirely of strings gives values. Missing text, any other JSON value, or
// a single non-string item gives an empty list.
std::vector<std::string> string_array(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  const json::Value v = json::Value::parse(*text, nullptr, false);
  if (!v.is_array()) return out;
  for (const json::Value& item : v) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

// An unreadable identity passes: only a readable one outside the deck's drops the card.
bool within_identity(const std::optional<std::string>& card_identity, const std::vector<std::string>& deck) {
  // Every colour of the card must be in the deck's list. Card ["W","U"] against deck ["W"] fails,
  // while an empty card array passes.
  if (!card_identity) return true;
  const json::Value v = json::Value::parse(*card_identity, nullptr, false);
  if (!v.is_array()) return true;
  for (const json::Value& item : v) {
    if (!item.is_string()) return true;
    if (std::find(deck.begin(), deck.end(), item.get<std::string>()) == deck.end()) return false;
  }
  return true;
}

// Unlike within_identity, unreadable data fails here. The value must be an object whose every
// value is a string, and the entry for `format` must be exactly "legal".
bool legal_in(const std::optional<std::string>& legalities, const std::string& format) {
  if (!legalities) return false;
  const json::Value v = json::Value::parse(*legalities, nullptr, false);
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (!it->is_string()) return false;
  auto it = v.find(format);
  return it != v.end() && it->get<std::string>() == "legal";
}

// The position of the first em dash or hyphen-minus at or after `from`, and its length.
std::pair<size_t, size_t> next_dash(std::string_view text, size_t from) {
  const size_t dash = text.find('-', from);
  const size_t em = text.find(kEmDash, from);
  // When neither character is found, the result is npos with length 1.
  if (em != std::string_view::npos && (dash == std::string_view::npos || em < dash)) return {em, kEmDash.size()};
  return {dash, 1};
}

// The commander's creature types that its own rules text names.
void add_tribe_words(std::string_view type_line, std::string_view rules, std::vector<std::string>& out) {
  // The subtypes are the text between the first dash and the next one (or the end). Each word
  // separated by white space is kept when the rules text contains it. Both arguments arrive
  // lowercased, so "legendary creature " + kEmDash + " elf druid" with rules mentioning "elf" adds
  // "elf".
  if (!has(type_line, "creature")) return;
  const auto [start, length] = next_dash(type_line, 0);
  if (start == std::string_view::npos) return;
  const size_t from = start + length;
  const size_t end = next_dash(type_line, from).first;
  std::string_view subtypes = type_line.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
  size_t pos = 0;
  while (pos < subtypes.size()) {
    while (pos < subtypes.size() && std::isspace(static_cast<unsigned char>(subtypes[pos]))) ++pos;
    size_t stop = pos;
    while (stop < subtypes.size() && !std::isspace(static_cast<unsigned char>(subtypes[stop]))) ++stop;
    if (stop > pos) {
      std::string word(subtypes.substr(pos, stop - pos));
      if (has(rules, word)) out.push_back(std::move(word));
    }
    pos = stop;
  }
}

// A word repeated across several commanders is kept once, so it scores only once per candidate.
void sort_unique(std::vector<std::string>& words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
}

// Keeps only ASCII letters and digits, because the result is spliced between quotes into the SQL
// text. "mtg" stays as it is, while spaces and quotes are dropped.
std::string game_key_letters(std::string_view game) {
  std::string out;
  for (char ch : game)
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) out += ch;
  return out;
}

}  // namespace

// The first matching check wins. A land whose text says "add {G}" is "lands". Mana-adding text
// counts as ramp only when the card is not an instant or sorcery. Removal is tested before card
// draw, so a card that exiles and draws is "removal".
std::string card_role(std::string_view type_line, std::string_view oracle_text) {
  const std::string type = text::unicode_lower(type_line);
  const std::string rules = text::unicode_lower(oracle_text);
  if (has(type, "land")) return "lands";
  if (has(rules, "search your library for a") && has(rules, "land")) return "ramp";
  if ((has(rules, "add {") || has(rules, "add one mana") || has(rules, "add two mana")) && !has(type, "instant") &&
      !has(type, "sorcery"))
    return "ramp";
  if (has(rules, "destroy target") || has(rules, "exile target") || has(rules, "counter target")) return "removal";
  if (has(rules, "draw a card") || has(rules, "draw two cards") || has(rules, "draw three cards")) return "card draw";
  return "other";
}

// Tests the lowercased type line in order, so a yugioh type line that contains both "spell" and
// "monster" is "spells". An unlisted game always gets "other". The accented "pokémon" matches the
// entry in roles_of.
std::string game_card_role(std::string_view game, std::string_view type_line) {
  const std::string type = text::unicode_lower(type_line);
  if (game == "yugioh") {
    if (has(type, "spell")) return "spells";
    if (has(type, "trap")) return "traps";
    if (has(type, "monster")) return "monsters";
  } else if (game == "lorcana") {
    if (has(type, "character")) return "characters";
    if (has(type, "location")) return "locations";
    if (has(type, "item")) return "items";
    if (has(type, "action") || has(type, "song")) return "actions";
  } else if (game == "pokemon") {
    if (has(type, "trainer")) return "trainers";
    if (has(type, "energy")) return "energy";
    if (has(type, "pokémon") || has(type, "pokemon")) return "pokémon";
  }
  return "other";
}

Suggestions suggest_cards(db::Connection& conn, int64_t deck_id, uint32_t limit) {
  std::string game;
  std::string format;
  Suggestions result;
  {
    auto deck = conn.prepare("SELECT game, format, color_identity FROM decks WHERE id = ?1");
    deck.bind(1, deck_id);
    // An unknown deck throws NotFound before any other query runs. A NULL format becomes "casual"
    // and is lowercased to match the keys in legalities.
    if (!deck.step()) throw AppError::not_found("deck " + std::to_string(deck_id));
    game = cards::read_required_text(deck, 0);
    format = text::unicode_lower(cards::read_optional_text(deck, 1).value_or("casual"));
    result.color_identity = string_array(cards::read_optional_text(deck, 2));
  }

  std::vector<std::string> tribe;
  std::vector<std::string> themes;
  {
    auto commanders = conn.prepare(
        "SELECT c.type_line, c.oracle_text FROM deck_cards dc JOIN card_printings p ON p.scryfall_id = dc.scryfall_id "
        "JOIN cards c ON c.oracle_id = p.oracle_id WHERE dc.deck_id = ?1 AND dc.category = 'commander'");
    commanders.bind(1, deck_id);
    while (commanders.step()) {
      const std::string type = text::unicode_lower(cards::read_optional_text(commanders, 0).value_or(""));
      const std::string rules = text::unicode_lower(cards::read_optional_text(commanders, 1).value_or(""));
      add_tribe_words(type, rules, tribe);
      for (std::string_view theme : kThemes)
        if (has(rules, theme)) themes.emplace_back(theme);
    }
    sort_unique(tribe);
    sort_unique(themes);
  }

  // "mtg" candidates need an edhrec_rank and must not have one of the listed layouts. Other games
  // match the stripped game key exactly.
  const std::string filter =
      game == "mtg" ? "c.game = 'mtg' AND c.edhrec_rank IS NOT NULL AND (c.layout IS NULL OR c.layout NOT IN "
                      "('art_series','token','double_faced_token','emblem','planar', 'scheme','vanguard','augment','host'))"
                    : "c.game = '" + game_key_letters(game) + "'";
  // The order decides both which rows survive the LIMIT and each candidate's position for breaking
  // ties later.
  const std::string order = game == "mtg" ? "c.edhrec_rank ASC" : "c.cmc ASC, c.name ASC";
  auto candidate_sql = [&](const std::string& extra, int row_limit) {
    // ?1 is always the deck id. The NOT IN clause drops every oracle id already in the deck, in
    // any category. Price columns follow the currency read at the time of the call.
    return "SELECT " + cards::card_columns_for(pricing::read_currency(conn)) +
           " FROM default_printing rep JOIN card_printings p ON p.scryfall_id = rep.scryfall_id "
           "JOIN cards c ON c.oracle_id = p.oracle_id LEFT JOIN effective_prices pr ON pr.scryfall_id = p.scryfall_id "
           "WHERE " + filter + " " + extra +
           " AND c.oracle_id NOT IN ( SELECT p2.oracle_id FROM deck_cards dc JOIN card_printings p2 ON "
           "p2.scryfall_id = dc.scryfall_id WHERE dc.deck_id = ?1) ORDER BY " + order + " LIMIT " +
           std::to_string(row_limit);
  };

  std::vector<cards::Card> candidates;
  std::unordered_set<std::string> seen;
  auto collect = [&](db::Statement& stmt) {
    while (stmt.step()) {
      cards::Card card = cards::map_card_row(stmt);
      // Candidates are deduplicated by oracle id, so a card returned by both queries keeps its
      // first position, from the base query.
      if (seen.insert(card.oracle_id).second) candidates.push_back(std::move(card));
    }
  };
  {
    // The base query takes up to 2000 rows; the tribal query adds up to 1500 rows that match a
    // tribe word.
    auto base = conn.prepare(candidate_sql("", 2000));
    base.bind(1, deck_id);
    collect(base);
  }
  if (!tribe.empty()) {
    std::string conditions;
    for (size_t i = 0; i < tribe.size(); ++i) {
      // Word i uses ?(2+2i) for the type line and ?(3+2i) for the rules text, so two words use ?2
      // to ?5. Both placeholders get the same "%word%" pattern.
      const std::string a = std::to_string(2 + 2 * i), b = std::to_string(3 + 2 * i);
      if (i) conditions += " OR ";
      conditions += "(LOWER(c.type_line) LIKE ?" + a + " OR LOWER(c.oracle_text) LIKE ?" + b + ")";
    }
    auto tribal = conn.prepare(candidate_sql("AND (" + conditions + ")", 1500));
    tribal.bind(1, deck_id);
    for (size_t i = 0; i < tribe.size(); ++i) {
      const std::string pattern = "%" + tribe[i] + "%";
      tribal.bind(static_cast<int>(2 + 2 * i), pattern);
      tribal.bind(static_cast<int>(3 + 2 * i), pattern);
    }
    collect(tribal);
  }

  struct Scored {
    size_t position;
    int32_t score;
    const cards::Card* card;
  };
  const std::vector<std::string_view> roles = roles_of(game);
  std::vector<std::vector<Scored>> groups(roles.size());
  // An empty or "casual" format skips the legality filter.
  const bool check_legality = !format.empty() && format != "casual";
  for (size_t i = 0; i < candidates.size(); ++i) {
    const cards::Card& card = candidates[i];
    // An empty deck identity, whether unreadable or '[]', turns off the colour filter.
    if (!result.color_identity.empty() && !within_identity(card.color_identity, result.color_identity)) continue;
    if (check_legality && !legal_in(card.legalities, format)) continue;
    const std::string type = card.type_line.value_or("");
    const std::string role = game == "mtg" ? card_role(type, card.oracle_text.value_or(""))
                                           : game_card_role(game, type);
    const std::string lower_type = text::unicode_lower(type);
    const std::string lower_rules = text::unicode_lower(card.oracle_text.value_or(""));
    // For each tribe word, the card gains 3 points when its type line contains the word and 4 when
    // its rules text does; each theme adds 2. With tribe {elf} and theme {landfall}, an elf
    // creature whose text has landfall scores 3+2=5.
    int32_t score = 0;
    for (const std::string& word : tribe) {
      if (has(lower_type, word)) score += 3;
      if (has(lower_rules, word)) score += 4;
    }
    for (const std::string& word : themes)
      if (has(lower_rules, word)) score += 2;
    const auto slot = std::find(roles.begin(), roles.end(), role);
    if (slot != roles.end()) groups[static_cast<size_t>(slot - roles.begin())].push_back({i, score, &card});
  }
  for (size_t g = 0; g < roles.size(); ++g) {
    std::vector<Scored>& list = groups[g];
    std::stable_sort(list.begin(), list.end(), [](const Scored& a, const Scored& b) {
      // Ties in score fall back to candidate position, which keeps the query's order.
      return a.score != b.score ? a.score > b.score : a.position < b.position;
    });
    // A limit of 0 empties every list, and empty groups are left out, so the result then has no
    // groups.
    if (list.size() > limit) list.resize(limit);
    if (list.empty()) continue;
    RoleGroup group{std::string(roles[g]), {}};
    for (const Scored& s : list) group.cards.push_back(*s.card);
    result.groups.push_back(std::move(group));
  }
  return result;
}

}  // namespace cv::decks

