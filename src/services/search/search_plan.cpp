// The plan of a search's statements: its conditions, the FROM form that
// reads its rows, its order and its page. Each faster way of reading the
// same rows adds its own parts from its own file.

#include "services/search/card_search.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "db/own_indexes.h"
#include "services/pricing/price_fallback.h"
#include "services/search/card_scans.h"
#include "services/search/kept_faces.h"
#include "services/search/kept_names.h"
#include "services/search/list_counts.h"
#include "services/search/rowid_walks.h"
#include "services/search/search_run.h"

namespace cv::search {

namespace {

constexpr std::string_view kFromDefault =
    "FROM default_printing rep JOIN card_printings p ON p.scryfall_id = rep.scryfall_id "
    "JOIN cards c ON c.oracle_id = p.oracle_id";
constexpr std::string_view kFromAll = "FROM card_printings p JOIN cards c ON c.oracle_id = p.oracle_id";
// CROSS JOIN keeps the full-text table first in the join order.
constexpr std::string_view kFromFtsDefault =
    "FROM printing_name_fts f CROSS JOIN card_printings p ON p.rowid = f.rowid "
    "CROSS JOIN default_printing rep ON rep.scryfall_id = p.scryfall_id "
    "CROSS JOIN cards c ON c.oracle_id = p.oracle_id";
constexpr std::string_view kFromFtsAll =
    "FROM printing_name_fts f CROSS JOIN card_printings p ON p.rowid = f.rowid "
    "CROSS JOIN cards c ON c.oracle_id = p.oracle_id";

// fold(p.name) is the stored folded name; reading it from the full-text
// table would cost a look-up of its own per row.
constexpr std::string_view kRankedOrder =
    "CASE WHEN fold(p.name) = ? THEN 0 WHEN fold(p.name) LIKE ? THEN 1 ELSE 2 END, p.name ASC";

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
  SearchPlan plan;

  // The conditions, with their values in the order of their placeholders.
  std::vector<std::string> conds;
  conds.emplace_back(kGameTest);
  plan.params.emplace_back(std::string(game));
  ParsedSearch parsed;
  KeptFacesFound faces_found;
  if (q.text && !trim_white_space(*q.text).empty()) {
    parsed = parse_search_text(*q.text);
    faces_found = find_in_kept_faces(parsed, faces);
    for (auto& c : parsed.clauses) conds.push_back(std::move(c));
    for (auto& v : parsed.params) plan.params.push_back(std::move(v));
  }
  if (q.rarity && !q.rarity->empty()) {
    conds.emplace_back("p.rarity = ?");
    plan.params.emplace_back(*q.rarity);
  }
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

  // Whose rows: a set, chosen or searched for, makes every printing a row of
  // its own; otherwise each card's default printing stands for it.
  plan.all_printings = q.set_code.has_value() || parsed.set_term;
  plan.uses_fts = parsed.uses_fts;
  plan.card_filters = indexes.card_filters;
  // Each card's tests in the order that fails cheapest; the name tests that
  // the kept names may answer.
  test_cheapest_first(plan, conds, game_alone);
  note_name_tests(plan, conds);

  plan.where = " WHERE ";
  for (size_t i = 0; i < conds.size(); ++i) plan.where += (i ? " AND " : "") + conds[i];
  plan.walk_where = walk_where_of(conds, indexes);

  // The FROM form: a name search reads the full-text table first.
  if (plan.uses_fts) plan.from = plan.all_printings ? kFromFtsAll : kFromFtsDefault;
  else plan.from = plan.all_printings ? kFromAll : kFromDefault;
  // The same rows read faster: from the stored folded names, or from the
  // cards' filter entries; through the own indexes that are there.
  read_stored_names(plan, conds, indexes);
  read_cards_first(plan, indexes);
  plan.from = through_own_indexes(card_by_filters(plan.from, plan.card_filters), indexes);
  plan.where = like_without_replanning(through_own_indexes(std::move(plan.where), indexes));
  // What a count may read apart: the cards without the tests of their
  // faces, or the rows of the list of owned (wanted) cards.
  count_faces_apart(plan, faces_found, parsed.faces_tests.size());
  count_from_list_rows(plan, conds, indexes);

  // The order and the page.
  const auto prices = pricing::price_columns(currency, "pp");
  plan.order = order_for(q.sort, prices.plain);
  plan.order_reads_prices = plan.order.find("pp.") != std::string::npos;
  plan.limit = q.limit ? std::min(*q.limit, kMaxPageSize) : kDefaultPageSize;
  plan.offset = q.offset.value_or(0);
  plan.select = cards::card_columns_with(prices.plain, prices.foil, "COALESCE(pp.eur, pf.eur)");

  // A name search in the default order: the exact names first, then the
  // names that start with the text, then the others.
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
