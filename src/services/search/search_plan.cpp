// The plan of a search's statements: its conditions, the FROM form that
// reads its rows, its order and its page.

#include "services/search/card_search.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "db/own_indexes.h"
#include "services/pricing/price_fallback.h"
#include "services/search/search_run.h"

namespace cv::search {

namespace {

constexpr std::string_view kFromDefault =
    "FROM default_printing rep JOIN card_printings p ON p.scryfall_id = rep.scryfall_id "
    "JOIN cards c ON c.oracle_id = p.oracle_id";
constexpr std::string_view kFromAll = "FROM card_printings p JOIN cards c ON c.oracle_id = p.oracle_id";
// The same rows as kFromDefault (a default printing belongs to its card),
// read from the narrow index of the cards' filter columns first: a filter on
// colours, types or statistics tests those entries and reads no card row, and
// each match costs one look-up of its default printing.
constexpr std::string_view kCardsByFilters = "cards c INDEXED BY cv_cards_filters";
constexpr std::string_view kFromCardFilters =
    "FROM cards c INDEXED BY cv_cards_filters "
    "CROSS JOIN default_printing rep ON rep.oracle_id = c.oracle_id "
    "CROSS JOIN card_printings p ON p.scryfall_id = rep.scryfall_id";
// The same, finding each default printing's name and row id in the narrow
// entries of its card's printings, which the cards' order reads in turn.
constexpr std::string_view kFromCardFiltersByCard =
    "FROM cards c INDEXED BY cv_cards_filters "
    "CROSS JOIN default_printing rep ON rep.oracle_id = c.oracle_id "
    "CROSS JOIN card_printings p INDEXED BY cv_printings_by_card "
    "ON p.oracle_id = c.oracle_id AND p.scryfall_id = rep.scryfall_id";
// CROSS JOIN keeps the full-text table first in the join order.
constexpr std::string_view kFromFtsDefault =
    "FROM printing_name_fts f CROSS JOIN card_printings p ON p.rowid = f.rowid "
    "CROSS JOIN default_printing rep ON rep.scryfall_id = p.scryfall_id "
    "CROSS JOIN cards c ON c.oracle_id = p.oracle_id";
constexpr std::string_view kFromFtsAll =
    "FROM printing_name_fts f CROSS JOIN card_printings p ON p.rowid = f.rowid "
    "CROSS JOIN cards c ON c.oracle_id = p.oracle_id";
// The same with each match's stored folded name (`fc.c0`, which equals
// fold(p.name)) read before its printing: the other name tests then read
// that narrow row, and only the printings that pass them are read.
constexpr std::string_view kFromFtsNamesDefault =
    "FROM printing_name_fts f CROSS JOIN printing_name_fts_content fc ON fc.id = f.rowid "
    "CROSS JOIN card_printings p ON p.rowid = f.rowid "
    "CROSS JOIN default_printing rep ON rep.scryfall_id = p.scryfall_id "
    "CROSS JOIN cards c ON c.oracle_id = p.oracle_id";
constexpr std::string_view kFromFtsNamesAll =
    "FROM printing_name_fts f CROSS JOIN printing_name_fts_content fc ON fc.id = f.rowid "
    "CROSS JOIN card_printings p ON p.rowid = f.rowid "
    "CROSS JOIN cards c ON c.oracle_id = p.oracle_id";
// A text too short for the trigrams is tested against every stored folded
// name: read straight from the full-text table's own row table, which costs
// half of what the same scan costs through the table's interface.
constexpr std::string_view kFromNamesDefault =
    "FROM (SELECT id AS rowid, c0 AS folded FROM printing_name_fts_content) f "
    "CROSS JOIN card_printings p ON p.rowid = f.rowid "
    "CROSS JOIN default_printing rep ON rep.scryfall_id = p.scryfall_id "
    "CROSS JOIN cards c ON c.oracle_id = p.oracle_id";
constexpr std::string_view kFromNamesAll =
    "FROM (SELECT id AS rowid, c0 AS folded FROM printing_name_fts_content) f "
    "CROSS JOIN card_printings p ON p.rowid = f.rowid "
    "CROSS JOIN cards c ON c.oracle_id = p.oracle_id";
// The same rows as kFromCardFilters for the cards of a list's printings:
// each row of the list (`{list}`: the collection or the wishlist) finds its
// card, the card's filter entry, its default printing and that printing's
// name, each from an index of our own. A card listed twice comes twice.
constexpr std::string_view kFromListCards =
    "FROM {list} li "
    "CROSS JOIN card_printings lp INDEXED BY cv_printing_cards ON lp.scryfall_id = li.scryfall_id "
    "CROSS JOIN cards c INDEXED BY cv_cards_filters ON c.oracle_id = lp.oracle_id "
    "CROSS JOIN default_printing rep INDEXED BY cv_default_printings ON rep.oracle_id = c.oracle_id "
    "CROSS JOIN card_printings p INDEXED BY cv_printings_by_card "
    "ON p.oracle_id = c.oracle_id AND p.scryfall_id = rep.scryfall_id";
// fold(p.name) is the stored folded name; reading it from the full-text
// table would cost a look-up of its own per row.
constexpr std::string_view kRankedOrder =
    "CASE WHEN fold(p.name) = ? THEN 0 WHEN fold(p.name) LIKE ? THEN 1 ELSE 2 END, p.name ASC";

// Reads through the own indexes that are there: the default choices from
// their narrow entries, and the cards of owned or wanted printings likewise.
std::string through_own_indexes(std::string text, const SearchIndexes& indexes) {
  const auto use = [&](std::string_view plain, std::string_view indexed) {
    for (size_t at = text.find(plain); at != std::string::npos; at = text.find(plain, at + indexed.size()))
      text.replace(at, plain.size(), indexed);
  };
  if (indexes.default_printings)
    use("CROSS JOIN default_printing rep ON rep.oracle_id",
        "CROSS JOIN default_printing rep INDEXED BY cv_default_printings ON rep.oracle_id");
  if (indexes.printing_cards) {
    use("JOIN card_printings cp ON cp.scryfall_id", "JOIN card_printings cp INDEXED BY cv_printing_cards ON cp.scryfall_id");
    use("JOIN card_printings wp ON wp.scryfall_id", "JOIN card_printings wp INDEXED BY cv_printing_cards ON wp.scryfall_id");
  }
  return text;
}

// A walk in name order stops after a page, and tests few cards: the lists
// of owned or wanted cards, which SQLite builds from every row of their table
// before the first card, are tested card by card there.
std::string lists_per_card(std::string cond) {
  for (const auto& [list, per_card] : {std::pair{kOwned, kOwnedPerCard}, std::pair{kWanted, kWantedPerCard}})
    for (size_t at = cond.find(list); at != std::string::npos; at = cond.find(list, at + per_card.size()))
      cond.replace(at, list.size(), per_card);
  return cond;
}

std::string lower_ascii_alnum(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string low;
  u.toUTF8String(low);
  std::string out;
  for (char ch : low) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(ch);
  }
  return out;
}

std::string order_for(const std::optional<std::string>& sort, std::string_view price) {
  if (!sort) return std::string(kDefaultOrder);
  const std::string& s = *sort;
  if (s == "cmc") return "c.cmc ASC, c.name ASC";
  if (s == "cmc_desc") return "c.cmc DESC, c.name ASC";
  if (s == "released") return "p.released_at DESC, c.name ASC";
  if (s == "rarity")
    return "(CASE p.rarity WHEN 'common' THEN 1 WHEN 'uncommon' THEN 2 WHEN 'rare' THEN 3 WHEN 'mythic' THEN 4 "
           "ELSE 0 END) DESC, c.name ASC";
  if (s == "price") return "COALESCE(" + std::string(price) + ", 0) DESC, c.name ASC";
  if (s == "price_asc") return "COALESCE(" + std::string(price) + ", 1e9) ASC, c.name ASC";
  return std::string(kDefaultOrder);
}

constexpr std::string_view kGameTest = "+c.game = ?";

// SQLite tests the conditions on one table in the order written, and most
// searches scan every card: cheap tests that fail often go first, those
// that read the wide card row (the index of filter columns lacks it) or
// build a list come last. Lower is tested earlier. The game's test, which
// every card passes when the catalogue holds no other game (`game_alone`),
// then comes after the other tests of the narrow entry: each test read
// there costs about as much as the bare scan of every card.
int test_cost(const std::string& cond, bool game_alone) {
  // A test that also reads the faces of the few cards that have them costs
  // what its test of the card costs.
  if (const size_t faces = cond.find(kFacesTest); faces != std::string::npos)
    return test_cost(cond.substr(0, faces), game_alone);
  if (cond.find("(SELECT") != std::string::npos) return 5;
  for (std::string_view wide : {"c.legalities", "c.oracle_text", "c.keywords", "c.name"})
    if (cond.find(wide) != std::string::npos) return 4;
  if (cond == kGameTest) return game_alone ? 3 : 0;
  if (cond.find("c.type_line") != std::string::npos) return 2;
  if (cond.find(" LIKE ") != std::string::npos) return 1;
  return 0;
}

// Orders `conds` by `test_cost`, keeping their order within one cost, and
// their values with them. Conditions joined by AND give the same rows in
// any order.
void order_by_cost(std::vector<std::string>& conds, std::vector<SqlValue>& params, bool game_alone) {
  struct Term {
    std::string cond;
    std::vector<SqlValue> values;
    int cost;
  };
  std::vector<Term> terms;
  size_t next = 0;
  for (std::string& cond : conds) {
    const auto n = static_cast<size_t>(std::count(cond.begin(), cond.end(), '?'));
    std::vector<SqlValue> values(params.begin() + static_cast<std::ptrdiff_t>(next),
                                 params.begin() + static_cast<std::ptrdiff_t>(next + n));
    next += n;
    const int cost = test_cost(cond, game_alone);
    terms.push_back({std::move(cond), std::move(values), cost});
  }
  std::stable_sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.cost < b.cost; });
  conds.clear();
  params.clear();
  for (Term& t : terms) {
    conds.push_back(std::move(t.cond));
    for (SqlValue& v : t.values) params.push_back(std::move(v));
  }
}

// Where the group opened at `open` closes.
size_t group_end(const std::string& text, size_t open) {
  int depth = 0;
  for (size_t at = open; at < text.size(); ++at) {
    if (text[at] == '(') ++depth;
    else if (text[at] == ')' && --depth == 0) return at;
  }
  return std::string::npos;
}

}  // namespace

bool only_game_in_catalogue(db::Connection& conn, std::string_view game) {
  // Two look-ups in the index of the cards' games, however big the catalogue.
  db::Statement st = conn.prepare(
      "SELECT NOT EXISTS (SELECT 1 FROM cards WHERE game < ?1) AND NOT EXISTS (SELECT 1 FROM cards WHERE game > ?1)");
  st.bind_all(game);
  return st.step() && st.get_int(0) == 1;
}

SearchIndexes read_search_indexes(db::Connection& conn) {
  SearchIndexes found;
  db::Statement st = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND name IN (?1, ?2, ?3, ?4)");
  st.bind_all(db::kCardFiltersIndex, db::kPrintingsByCardIndex, db::kPrintingCardsIndex, db::kDefaultPrintingsIndex);
  while (st.step()) {
    const std::string_view name = st.get_text_view(0);
    if (name == db::kCardFiltersIndex) found.card_filters = true;
    if (name == db::kPrintingsByCardIndex) found.printings_by_card = true;
    if (name == db::kPrintingCardsIndex) found.printing_cards = true;
    if (name == db::kDefaultPrintingsIndex) found.default_printings = true;
  }
  return found;
}

SearchPlan plan_card_search(const CardSearchQuery& q, std::string_view game, std::string_view currency,
                            const SearchIndexes& indexes, bool game_alone,
                            const std::function<FaceCardsPtr()>& faces) {
  const bool card_filters_index = indexes.card_filters;
  SearchPlan plan;
  std::vector<std::string> conds;
  // A game holds most of the catalogue: its index is never the way in (the
  // cards table keeps no statistics that would tell the planner so).
  conds.emplace_back(kGameTest);
  plan.params.emplace_back(std::string(game));

  ParsedSearch parsed;
  bool faces_split = false;
  std::string faces_ids;  // the row ids of the cards whose faces pass a test, joined by commas
  if (q.text && !trim_white_space(*q.text).empty()) {
    parsed = parse_search_text(*q.text);
    // A test of the faces in SQL reads the wide row of every card of several
    // faces and parses its faces, about four microseconds a card: the cards
    // whose faces pass are found among the kept faces instead, and the
    // condition looks their row ids up in a list (none: no test at all).
    if (const FaceCardsPtr kept = parsed.faces_tests.empty() || !faces ? nullptr : faces()) {
      faces_split = true;
      // Last first: a condition's values stay where they are counted.
      for (auto test = parsed.faces_tests.rbegin(); test != parsed.faces_tests.rend(); ++test) {
        size_t param = 0;
        for (size_t k = 0; k <= test->clause; ++k)
          param += static_cast<size_t>(std::count(parsed.clauses[k].begin(), parsed.clauses[k].end(), '?'));
        std::string& clause = parsed.clauses[test->clause];
        const size_t open = clause.find(kFacesTest) + std::string_view(" OR ").size();
        const std::vector<uint32_t> cards = face_matches(*kept, *test);
        std::string ids;
        for (const uint32_t card : cards) ids += (ids.empty() ? "" : ",") + std::to_string(kept->rowids[card]);
        if (!ids.empty()) faces_ids += (faces_ids.empty() ? "" : ",") + ids;
        clause.replace(open, group_end(clause, open) + 1 - open, ids.empty() ? "0" : "c.rowid IN (" + ids + ")");
        parsed.params.erase(parsed.params.begin() + static_cast<std::ptrdiff_t>(param - 1));
        // A negated test keeps out the cards whose faces pass: only the
        // statements as a whole find its matches.
        if (clause.starts_with("NOT (")) faces_split = false;
      }
    }
    for (auto& c : parsed.clauses) conds.push_back(std::move(c));
    for (auto& v : parsed.params) plan.params.push_back(std::move(v));
  }
  if (q.rarity && !q.rarity->empty()) {
    conds.emplace_back("p.rarity = ?");
    plan.params.emplace_back(*q.rarity);
  }
  // A set, chosen or searched for, makes every printing a row of its own.
  const bool all_printings = q.set_code.has_value() || parsed.set_term;
  if (q.set_code && !q.set_code->empty()) {
    conds.emplace_back("p.set_code = ?");
    plan.params.emplace_back(*q.set_code);
  }
  if (q.format && !q.format->empty()) {
    std::string f = lower_ascii_alnum(*q.format);
    if (!f.empty()) {
      conds.emplace_back("c.legalities LIKE ?");
      plan.params.emplace_back("%\"" + f + "\":\"legal\"%");
    }
  }
  if (q.cmc_min) {
    conds.emplace_back("c.cmc >= ?");
    plan.params.emplace_back(*q.cmc_min);
  }
  if (q.cmc_max) {
    conds.emplace_back("c.cmc <= ?");
    plan.params.emplace_back(*q.cmc_max);
  }
  if (q.colors && !q.colors->empty()) {
    std::string any = "(";
    for (size_t i = 0; i < q.colors->size(); ++i) {
      if (i) any += " OR ";
      any += "c.colors LIKE ?";
      plan.params.emplace_back("%\"" + (*q.colors)[i] + "\"%");
    }
    any += ")";
    conds.push_back(std::move(any));
  }

  // Only where the cards are read first: other ways in test few cards, and
  // their walks are judged by steps counted with the game tested first.
  plan.game_last = game_alone && !all_printings && !parsed.uses_fts && card_filters_index;
  order_by_cost(conds, plan.params, plan.game_last);
  for (size_t i = 0, param = 0; i < conds.size(); ++i) {
    if (conds[i] == kFtsNameLike) plan.name_like = std::get<std::string>(plan.params[param]);
    if (conds[i] == kFtsNameLike || conds[i] == kNameLike)
      plan.name_patterns.push_back(std::get<std::string>(plan.params[param]));
    if (conds[i] == kFtsNameMatch) plan.name_patterns.push_back("%" + std::get<std::string>(plan.params[param]) + "%");
    param += static_cast<size_t>(std::count(conds[i].begin(), conds[i].end(), '?'));
  }

  plan.where = " WHERE ";
  plan.walk_where = " WHERE ";
  for (size_t i = 0; i < conds.size(); ++i) {
    if (i) plan.where += " AND ", plan.walk_where += " AND ";
    plan.where += conds[i];
    // The stored folded name equals fold(p.name), so a walk over the
    // printings can test it without the full-text table.
    if (conds[i] == kFtsNameLike) plan.walk_where += "fold(p.name) LIKE ?";
    else if (conds[i] == kFtsNameMatch) plan.walk_where += "instr(fold(p.name), ?) > 0";
    else if (indexes.printings_by_card) plan.walk_where += lists_per_card(conds[i]);
    else plan.walk_where += conds[i];
  }

  plan.all_printings = all_printings;
  plan.uses_fts = parsed.uses_fts;
  plan.card_filters = card_filters_index;
  const bool scans_names = std::find(conds.begin(), conds.end(), kFtsNameLike) != conds.end();
  constexpr std::string_view kFolded = "fold(p.name)";
  const bool names_tested_after = plan.where.find(kFolded) != std::string::npos;
  if (scans_names) plan.from = card_by_filters(plan.all_printings ? kFromNamesAll : kFromNamesDefault, card_filters_index);
  else if (parsed.uses_fts && names_tested_after)
    plan.from = card_by_filters(plan.all_printings ? kFromFtsNamesAll : kFromFtsNamesDefault, card_filters_index);
  else if (parsed.uses_fts) plan.from = card_by_filters(plan.all_printings ? kFromFtsAll : kFromFtsDefault, card_filters_index);
  else if (plan.all_printings) plan.from = kFromAll;
  else if (card_filters_index) plan.from = indexes.printings_by_card ? kFromCardFiltersByCard : kFromCardFilters;
  else plan.from = kFromDefault;
  plan.from = through_own_indexes(std::move(plan.from), indexes);
  // A phrase's test on the stored folded name gives what the full-text
  // index gives for it.
  plan.names_from = through_own_indexes(
      card_by_filters(plan.all_printings ? kFromNamesAll : kFromNamesDefault, card_filters_index), indexes);
  plan.names_where = plan.where;
  if (const size_t at = plan.names_where.find(kFtsNameMatch); at != std::string::npos)
    plan.names_where.replace(at, kFtsNameMatch.size(), "instr(f.folded, ?) > 0");
  if (!scans_names && parsed.uses_fts && names_tested_after)
    for (size_t at = plan.where.find(kFolded); at != std::string::npos; at = plan.where.find(kFolded, at))
      plan.where.replace(at, kFolded.size(), "fc.c0");
  plan.names_where = through_own_indexes(std::move(plan.names_where), indexes);
  plan.where = like_without_replanning(through_own_indexes(std::move(plan.where), indexes));
  plan.walk_where = like_without_replanning(through_own_indexes(std::move(plan.walk_where), indexes));
  plan.names_where = like_without_replanning(std::move(plan.names_where));
  plan.cards_first = !plan.all_printings && !parsed.uses_fts && card_filters_index;
  if (faces_split && !faces_ids.empty() && !parsed.uses_fts && !scans_names) {
    // The tests of the faces, each " OR c.rowid IN (...)" in its condition,
    // left out; and for the cards whose faces pass the one test, passed.
    plan.own_where = plan.where;
    std::string faces_where = plan.where;
    constexpr std::string_view kFacesList = " OR c.rowid IN (";
    for (size_t at = plan.own_where.find(kFacesList); at != std::string::npos;
         at = plan.own_where.find(kFacesList, at))
      plan.own_where.erase(at, group_end(plan.own_where, at + kFacesList.size() - 1) + 1 - at);
    if (parsed.faces_tests.size() == 1)
      if (const size_t at = faces_where.find(kFacesList); at != std::string::npos)
        faces_where.replace(at, group_end(faces_where, at + kFacesList.size() - 1) + 1 - at, " OR 1");
    // Read as the count reads its cards, but each card by its row id.
    std::string from = plan.from;
    if (const size_t at = from.find(kCardsByFilters); at != std::string::npos)
      from.replace(at, kCardsByFilters.size(), "cards c");
    plan.faces_rows = "SELECT p.rowid, p.name " + from + " WHERE c.rowid IN (" + faces_ids + ") AND " +
                      faces_where.substr(std::string_view(" WHERE ").size());
  }
  // A search for owned or wanted cards tests at most the list's cards: read
  // from the list, it never scans every card for the few it holds.
  const bool list_indexes = indexes.card_filters && indexes.printings_by_card && indexes.printing_cards &&
                            indexes.default_printings;
  for (size_t i = 0; plan.cards_first && list_indexes && i < conds.size(); ++i) {
    if (conds[i] != kOwned && conds[i] != kWanted) continue;
    plan.list_table = conds[i] == kOwned ? "collection_items" : "wishlist_items";
    plan.list_from = kFromListCards;
    plan.list_from.replace(plan.list_from.find("{list}"), 6, plan.list_table);
    plan.list_where = " WHERE ";
    for (size_t k = 0, n = 0; k < conds.size(); ++k)
      if (k != i) plan.list_where += (n++ ? " AND " : "") + conds[k];
    plan.list_where = like_without_replanning(through_own_indexes(std::move(plan.list_where), indexes));
    break;
  }

  const auto prices = pricing::price_columns(currency, "pp");
  plan.order = order_for(q.sort, prices.plain);
  plan.order_reads_prices = plan.order.find("pp.") != std::string::npos;
  plan.limit = q.limit ? std::min(*q.limit, kMaxPageSize) : kDefaultPageSize;
  plan.offset = q.offset.value_or(0);
  plan.select = cards::card_columns_with(prices.plain, prices.foil, "COALESCE(pp.eur, pf.eur)");

  if (parsed.uses_fts && plan.order == kDefaultOrder && !parsed.name_terms.empty()) {
    std::string joined;
    for (size_t i = 0; i < parsed.name_terms.size(); ++i) {
      if (i) joined += ' ';
      joined += parsed.name_terms[i];
    }
    plan.ranked = true;
    plan.ranked_name = joined;
    plan.order = like_without_replanning(std::string(kRankedOrder));
    plan.rank_params.emplace_back(joined);
    plan.rank_params.emplace_back(joined + "%");
  }
  return plan;
}

}  // namespace cv::search
