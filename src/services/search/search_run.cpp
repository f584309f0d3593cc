/*
 * Helpers shared by a search's ways of reading rows: pieces of statement text, binding values to
 * placeholders, rewrites that name the own indexes when `read_search_indexes` found them, and a
 * UTF-8 character count. The rewrites are plain text substitutions, so they act only where their
 * exact phrases appear. `page_of` sorts matches in memory by group, then name, and cuts out the
 * page.
 */
#include "services/search/search_run.h"

#include <algorithm>
#include <cctype>

namespace cv::search {

std::string limit_text(uint64_t limit, uint64_t offset) {
  return " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
}

std::string rowid_list(const std::vector<int64_t>& ids) {
  std::string s;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(ids[i]);
  }
  return s;
}

// Placeholders are numbered from 1 in the vector's order, so `values` must follow the
// placeholders' order in the statement.
void bind_values(db::Statement& st, const std::vector<SqlValue>& values) {
  int i = 1;
  for (const auto& v : values) {
    std::visit([&](const auto& x) { st.bind(i, x); }, v);
    ++i;
  }
}

std::string card_by_filters(std::string_view from, bool card_filters) {
  std::string out(from);
  constexpr std::string_view kCard = "CROSS JOIN cards c ON";
  // Only the first join of the cards is rewritten; without the index, or without that phrase, the
  // text is returned unchanged.
  if (const size_t at = out.find(kCard); card_filters && at != std::string::npos)
    out.replace(at, kCard.size(), "CROSS JOIN cards c INDEXED BY cv_cards_filters ON");
  return out;
}

std::string through_own_indexes(std::string text, const SearchIndexes& indexes) {
  const auto use = [&](std::string_view plain, std::string_view indexed) {
    // The search resumes past the inserted text, so the text just put in is never scanned again.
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

std::string like_without_replanning(std::string sql) {
  constexpr std::string_view kBound = "LIKE ?", kSame = "LIKE ? || ''";
  // `kSame` itself contains "LIKE ?", so the search must resume past it or it would rewrite the
  // same pattern forever.
  for (size_t at = sql.find(kBound); at != std::string::npos; at = sql.find(kBound, at + kSame.size()))
    sql.replace(at, kBound.size(), kSame);
  return sql;
}

bool reads_printing_columns(const std::string& where) {
  // A "p." counts only at the start or after a character that cannot end a name: "rep.oracle_id"
  // has 'e' before it and is skipped.
  for (size_t at = where.find("p."); at != std::string::npos; at = where.find("p.", at + 1))
    if (at == 0 || !(std::isalnum(static_cast<unsigned char>(where[at - 1])) || where[at - 1] == '_')) return true;
  return false;
}

size_t utf8_length(const std::string& s) {
  size_t chars = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx): "Æb" is three bytes and two
  // characters.
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++chars;
  return chars;
}

bool trigram_ready(const std::string& s) { return utf8_length(s) >= 3; }

bool sorts_by_name_here(const SearchPlan& plan) {
  // A ranked name with LIKE's wildcards has a prefix group that is no plain byte comparison, so it
  // is left to SQLite's order.
  if (plan.ranked) return plan.ranked_name.find_first_of("%_") == std::string::npos;
  return plan.order == kDefaultOrder;
}

std::vector<int64_t> page_of(std::vector<NamedRow>& rows, uint64_t offset, uint64_t limit, bool read_order) {
  // The sort is stable, so with `read_order` equal names keep the order in which they were read.
  std::stable_sort(rows.begin(), rows.end(), [read_order](const NamedRow& a, const NamedRow& b) {
    if (a.group != b.group) return a.group < b.group;
    if (read_order || a.name != b.name) return a.name < b.name;
    return a.rowid < b.rowid;
  });
  std::vector<int64_t> ids;
  for (uint64_t i = offset; i < rows.size() && i < offset + limit; ++i) ids.push_back(rows[i].rowid);
  return ids;
}

}  // namespace cv::search
