#include "services/search/kept_names.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string.h>

#include <algorithm>
#include <atomic>

#include "db/table_writes.h"
#include "services/search/ranked_groups.h"

namespace cv::search {

// Where `needle` (not empty) first starts in `hay` at or after `from`, or
// npos. Sixteen places are tested at once for the needle's first two bytes;
// the C library's memmem goes about a byte at a time for a short needle and
// took most of a search of the kept names.
size_t find_text(std::string_view hay, size_t from, std::string_view needle) {
  const size_t n = needle.size();
  if (n == 0 || hay.size() < n || from > hay.size() - n) return std::string_view::npos;
  const size_t last = hay.size() - n;  // the last place the needle fits
  const char* data = hay.data();
  size_t at = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i second = _mm_set1_epi8(needle[n > 1 ? 1 : 0]);
  // Each block reads bytes [at, at + 17).
  for (; at + 17 <= hay.size() && at <= last; at += 16) {
    __m128i match = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), first);
    if (n > 1)
      match = _mm_and_si128(
          match, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1)), second));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(match)); mask != 0; mask &= mask - 1) {
      const size_t place = at + static_cast<size_t>(__builtin_ctz(mask));
      if (place > last) return std::string_view::npos;
      if (memcmp(data + place, needle.data(), n) == 0) return place;
    }
  }
#endif
  for (; at <= last; ++at)
    if (memcmp(data + at, needle.data(), n) == 0) return at;
  return std::string_view::npos;
}

namespace {

// The full-text forms with each match's stored folded name (`fc.c0`, which
// equals fold(p.name)) read before its printing: the other name tests then
// read that narrow row, and only the printings that pass them are read.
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

db::TablesAnswer<StoredNamesPtr>& stored_names_kept() {
  static db::TablesAnswer<StoredNamesPtr> kept{"card_printings", "printing_name_fts"};
  return kept;
}

// The row ids of the kept names that hold a text, a few at a time.
class NameHits {
 public:
  NameHits(const StoredNames& names, std::string text) : names_(names), text_(std::move(text)) {}

  // Up to `n` more, in row id order; none when all are given.
  std::vector<int64_t> next(size_t n) {
    std::vector<int64_t> out;
    const std::string& all = names_.text;
    while (out.size() < n && at_ < all.size()) {
      const size_t hit = find_text(all, at_, text_);
      if (hit == std::string::npos) {
        at_ = all.size();
        break;
      }
      // The text holds no NUL, so the hit lies inside one name.
      const auto pos = static_cast<uint32_t>(hit);
      const auto name = static_cast<size_t>(std::upper_bound(names_.ends.begin(), names_.ends.end(), pos) -
                                            names_.ends.begin());
      out.push_back(names_.ids[name]);
      at_ = size_t{names_.ends[name]} + 1;
    }
    return out;
  }

 private:
  const StoredNames& names_;
  std::string text_;
  size_t at_ = 0;
};

// The row ids of every default printing, in order. Kept, as the stored
// names are, until the printings or their default choices are written: a
// name search that finds its matches among the kept names reads only the
// default printings among them.
using DefaultRows = std::vector<int64_t>;
using DefaultRowsPtr = std::shared_ptr<const DefaultRows>;

DefaultRowsPtr default_rows(db::Connection& conn) {
  static db::TablesAnswer<DefaultRowsPtr> kept{"card_printings", "default_printing"};
  if (!kept.stamp(conn)) return nullptr;
  return kept.get(conn, {}, [&] {
    auto rows = std::make_shared<DefaultRows>();
    db::Statement st = conn.prepare(
        "SELECT p.rowid FROM default_printing rep CROSS JOIN card_printings p ON p.scryfall_id = rep.scryfall_id");
    while (st.step()) rows->push_back(st.get_int(0));
    std::sort(rows->begin(), rows->end());
    return DefaultRowsPtr(std::move(rows));
  });
}

// The row ids of the kept names that hold every one of `texts` (not empty),
// in row id order: the longest text is looked for, the others only inside
// the names that hold it.
std::vector<int64_t> rows_holding(const StoredNames& names, std::vector<std::string> texts) {
  std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::vector<int64_t> out;
  const std::string_view all = names.text;
  for (size_t at = 0; at < all.size();) {
    const size_t hit = find_text(all, at, texts[0]);
    if (hit == std::string_view::npos) break;
    const auto name = static_cast<size_t>(
        std::upper_bound(names.ends.begin(), names.ends.end(), static_cast<uint32_t>(hit)) - names.ends.begin());
    const size_t start = name == 0 ? 0 : size_t{names.ends[name - 1]} + 1;
    const std::string_view one = all.substr(start, names.ends[name] - start);
    if (std::all_of(texts.begin() + 1, texts.end(),
                    [&](const std::string& t) { return find_text(one, 0, t) != std::string_view::npos; }))
      out.push_back(names.ids[name]);
    at = size_t{names.ends[name]} + 1;
  }
  return out;
}

}  // namespace

// Eight bytes at a time (a loop over bytes took a tenth of reading the
// names).
void lower_ascii_in_place(std::string& text) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t w;
    memcpy(&w, text.data() + at, 8);
    const uint64_t low7 = w & ~kHigh;
    // Per byte: the high bit set when its low seven bits are at least 'A',
    // and when they are past 'Z'; only bytes below 0x80 count.
    const uint64_t from_a = low7 + (0x80 - 'A') * kOnes;
    const uint64_t past_z = low7 + (0x7F - 'Z') * kOnes;
    const uint64_t upper = (from_a ^ past_z) & ~w & kHigh;
    w |= upper >> 2;
    memcpy(text.data() + at, &w, 8);
  }
  for (; at < text.size(); ++at)
    if (text[at] >= 'A' && text[at] <= 'Z') text[at] = static_cast<char>(text[at] + 32);
}

StoredNamesPtr kept_names(db::Connection& conn) {
  auto& kept = stored_names_kept();
  return kept.find(kept.stamp(conn)).value_or(nullptr);
}

// Where nothing can be kept, one scan of the stored names costs less than
// reading them all.
StoredNamesPtr stored_names(db::Connection& conn) {
  auto& kept = stored_names_kept();
  if (!kept.stamp(conn)) return nullptr;
  return kept.get(conn, {}, [&]() -> StoredNamesPtr {
    // Sized as the last list read: growing buffers of this size is mostly
    // copies and first touches of fresh pages.
    static std::atomic<size_t> last_bytes = 0, last_rows = 0;
    auto names = std::make_shared<StoredNames>();
    names->text.reserve(last_bytes + last_bytes / 16);
    names->ends.reserve(last_rows + last_rows / 16);
    names->ids.reserve(last_rows + last_rows / 16);
    // One step for all the rows (a table's scan is in row id order).
    db::Statement st = conn.prepare("SELECT count(cv_gather(?1, id, c0)) FROM printing_name_fts_content");
    db::bind_text_list(st, 1, *names);
    st.step();
    if (names->too_long) return nullptr;
    lower_ascii_in_place(names->text);
    last_bytes = names->text.size();
    last_rows = names->ids.size();
    return names;
  });
}

std::string kept_names_text(const std::string& pattern) {
  if (pattern.size() < 3 || pattern.front() != '%' || pattern.back() != '%') return {};
  std::string text = pattern.substr(1, pattern.size() - 2);
  for (char& ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0 || c >= 0x80 || c == '%' || c == '_') return {};
    if (c >= 'A' && c <= 'Z') ch = static_cast<char>(c + 32);
  }
  return text;
}

void note_name_tests(SearchPlan& plan, const std::vector<std::string>& conds) {
  for (size_t i = 0, param = 0; i < conds.size(); ++i) {
    if (conds[i] == kFtsNameLike) plan.name_like = std::get<std::string>(plan.params[param]);
    if (conds[i] == kFtsNameLike || conds[i] == kNameLike)
      plan.name_patterns.push_back(std::get<std::string>(plan.params[param]));
    if (conds[i] == kFtsNameMatch) plan.name_patterns.push_back("%" + std::get<std::string>(plan.params[param]) + "%");
    param += static_cast<size_t>(std::count(conds[i].begin(), conds[i].end(), '?'));
  }
}

void read_stored_names(SearchPlan& plan, const std::vector<std::string>& conds, const SearchIndexes& indexes) {
  const bool scans_names = std::find(conds.begin(), conds.end(), kFtsNameLike) != conds.end();
  constexpr std::string_view kFolded = "fold(p.name)";
  const bool names_tested_after = plan.where.find(kFolded) != std::string::npos;
  if (scans_names) plan.from = plan.all_printings ? kFromNamesAll : kFromNamesDefault;
  else if (plan.uses_fts && names_tested_after) plan.from = plan.all_printings ? kFromFtsNamesAll : kFromFtsNamesDefault;
  // A phrase's test on the stored folded name gives what the full-text
  // index gives for it.
  plan.names_from = through_own_indexes(
      card_by_filters(plan.all_printings ? kFromNamesAll : kFromNamesDefault, plan.card_filters), indexes);
  plan.names_where = plan.where;
  if (const size_t at = plan.names_where.find(kFtsNameMatch); at != std::string::npos)
    plan.names_where.replace(at, kFtsNameMatch.size(), "instr(f.folded, ?) > 0");
  if (!scans_names && plan.uses_fts && names_tested_after)
    for (size_t at = plan.where.find(kFolded); at != std::string::npos; at = plan.where.find(kFolded, at))
      plan.where.replace(at, kFolded.size(), "fc.c0");
  plan.names_where = like_without_replanning(through_own_indexes(std::move(plan.names_where), indexes));
}

// At once when kept, else read for a text of two letters or more, which the
// scan would rarely find often enough to stop early (a ranked search first
// tries its groups, which settle a common text without them).
void choose_kept_names(Count& count) {
  count.name_text = kept_names_text(count.plan.name_like);
  if (!count.name_text.empty())
    count.names = !ranked_groups_first(count.plan) && utf8_length(count.name_text) >= 2 ? stored_names(count.conn)
                                                                                       : kept_names(count.conn);
}

// A few first, as most of them pass.
void count_among_kept_names(Count& count) {
  const SearchPlan& plan = count.plan;
  NameHits hits(*count.names, count.name_text);
  for (size_t chunk = 256; !count.over_cap(); chunk *= 4) {
    const auto ids = hits.next(chunk);
    if (ids.empty()) break;
    db::Statement part = count.conn.prepare("SELECT p.rowid, p.name " + plan.from + plan.where +
                                            " AND f.rowid IN (" + rowid_list(ids) + ")");
    bind_values(part, plan.params);
    while (!count.over_cap() && part.step()) count.named.push_back({0, part.get_text(1), part.get_int(0)});
  }
}

std::optional<std::vector<int64_t>> kept_name_matches(db::Connection& conn, const SearchPlan& plan) {
  std::vector<std::string> texts;
  for (const std::string& pattern : plan.name_patterns)
    if (std::string text = kept_names_text(pattern); !text.empty()) texts.push_back(std::move(text));
  if (texts.empty() || (texts.size() == 1 && plan.name_like.empty())) return std::nullopt;
  const StoredNamesPtr names = kept_names(conn);
  if (!names) return std::nullopt;
  auto ids = rows_holding(*names, std::move(texts));
  if (plan.all_printings) return ids;
  const DefaultRowsPtr defaults = default_rows(conn);
  if (!defaults) return ids;
  std::erase_if(ids, [&](int64_t id) { return !std::binary_search(defaults->begin(), defaults->end(), id); });
  return ids;
}

}  // namespace cv::search
