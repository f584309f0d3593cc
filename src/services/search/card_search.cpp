#include "services/search/card_search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <memory>

#include "base/text/fold.h"
#include "db/table_writes.h"
#include "db/text_list.h"
#include "services/games/games.h"
#include "services/pricing/price_fallback.h"
#include "services/search/search_run.h"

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

// Prices as `effective_prices` gives them (a printing's own, else its
// card's cheapest), from one look-up of each table: the view looks a table
// up again for every price column it gives.
constexpr std::string_view kPrices =
    " LEFT JOIN prices pp ON pp.scryfall_id = p.scryfall_id LEFT JOIN oracle_price_fallback pf ON pf.oracle_id = "
    "p.oracle_id";

// Large name-ordered results walk the printings in name order and stop early.
constexpr std::string_view kFromIndexDefault =
    "FROM card_printings p INDEXED BY idx_printings_name "
    "CROSS JOIN default_printing rep ON rep.scryfall_id = p.scryfall_id "
    "CROSS JOIN cards c ON c.oracle_id = p.oracle_id";
constexpr std::string_view kFromIndexAll =
    "FROM card_printings p INDEXED BY idx_printings_name CROSS JOIN cards c ON c.oracle_id = p.oracle_id";
// The same rows as kFromDefault, read printing by printing in the table's
// order: a filter on printing columns tests each row as it comes, and only
// the printings that pass look up their default choice and their card.
constexpr std::string_view kFromPrintingScan =
    "FROM card_printings p "
    "CROSS JOIN default_printing rep ON rep.scryfall_id = p.scryfall_id "
    "CROSS JOIN cards c INDEXED BY cv_cards_filters ON c.oracle_id = p.oracle_id";
// Known printings, read by row id.
constexpr std::string_view kFromRows = "FROM card_printings p CROSS JOIN cards c ON c.oracle_id = p.oracle_id";
void bind_values(db::Statement& st, const std::vector<SqlValue>& values) {
  int i = 1;
  for (const auto& v : values) {
    std::visit([&](const auto& x) { st.bind(i, x); }, v);
    ++i;
  }
}

}  // namespace

namespace {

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

// Stops a statement once it has run `budget` thousand virtual-machine steps.
// A walk in name order that finds its rows within the budget (50k steps by
// default) beats sorting every match: on a full catalogue the dense filters
// finish it in under 20k steps, the sparse ones need 150k and more, while a
// sort of the matches costs 200k to 1,000k.
class StepBudget {
 public:
  StepBudget(db::Connection& conn, int budget) : conn_(conn), left_(budget) {
    sqlite3_progress_handler(conn_.handle(), 1000, &StepBudget::tick, this);
  }
  ~StepBudget() { sqlite3_progress_handler(conn_.handle(), 0, nullptr, nullptr); }
  StepBudget(const StepBudget&) = delete;
  StepBudget& operator=(const StepBudget&) = delete;
  bool spent() const { return left_ < 0; }

 private:
  static int tick(void* self) { return --static_cast<StepBudget*>(self)->left_ < 0 ? 1 : 0; }
  db::Connection& conn_;
  int left_;
};

size_t utf8_length(const std::string& s) {
  size_t chars = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++chars;
  return chars;
}
// The trigram index serves a pattern only with three characters in a row.
bool trigram_ready(const std::string& s) { return utf8_length(s) >= 3; }

// A match with its keys in the name orders: its group in the ranked order
// (0 in the plain one) and its name.
struct NamedRow {
  int group = 0;
  std::string name;
  int64_t rowid = 0;
};

// The ranked order's group of a name: 0 when it folds to `text`, 1 when its
// fold begins with it, else 2. Without LIKE's wildcards in the text, "begins
// with" is a plain comparison of the folded name's first bytes (folds are
// lower case, so LIKE's ASCII case rule changes nothing).
int rank_group(const std::string& name, const std::string& text, std::string& folded) {
  text::fold(name, folded);
  return folded == text ? 0 : folded.starts_with(text) ? 1 : 2;
}

// Whether the page's order is one that `page_of` sorts.
bool sorts_by_name_here(const SearchPlan& plan) {
  if (plan.ranked) return plan.ranked_name.find_first_of("%_") == std::string::npos;
  return plan.order == kDefaultOrder;
}

// Sorts by group, then by name as SQLite's BINARY collation compares names
// (bytes); equal names in row id order as SQLite's sort of a list of row ids
// gives them, or with `read_order`, in the order they were read. The row ids
// of [offset, offset + limit).
std::vector<int64_t> page_of(std::vector<NamedRow>& rows, uint64_t offset, uint64_t limit, bool read_order = false) {
  std::stable_sort(rows.begin(), rows.end(), [read_order](const NamedRow& a, const NamedRow& b) {
    if (a.group != b.group) return a.group < b.group;
    if (read_order || a.name != b.name) return a.name < b.name;
    return a.rowid < b.rowid;
  });
  std::vector<int64_t> ids;
  for (uint64_t i = offset; i < rows.size() && i < offset + limit; ++i) ids.push_back(rows[i].rowid);
  return ids;
}

// Every stored folded name in row id order, lower case in ASCII, each
// followed by a NUL, with its row id. No index finds a text too short for
// the trigrams inside a name, so its count would read every stored name from
// the database; a search of these bytes finds the few that hold it. Kept
// until the printings or their names are written by any connection.
using StoredNames = db::TextList;

// ASCII capitals to lower case, eight bytes at a time (a loop over bytes
// took a tenth of reading the names); other bytes stay.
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

using StoredNamesPtr = std::shared_ptr<const StoredNames>;

db::TablesAnswer<StoredNamesPtr>& stored_names_kept() {
  static db::TablesAnswer<StoredNamesPtr> kept{"card_printings", "printing_name_fts"};
  return kept;
}

// The names kept for the database as it is now, or nullptr.
StoredNamesPtr kept_names(db::Connection& conn) {
  auto& kept = stored_names_kept();
  return kept.find(kept.stamp(conn)).value_or(nullptr);
}

// The same, read now when none are kept; nullptr where nothing can be kept
// (inside a transaction, a database never stamped): there one scan of the
// stored names costs less than reading them all.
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

// The text that a name test's pattern `%text%` looks for, in lower case,
// when the kept names can answer it: SQLite's LIKE then matches a name
// exactly when its bytes, lower case in ASCII, hold the text's. Empty for
// other patterns (wildcards inside, characters outside ASCII).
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

}  // namespace

namespace {

constexpr std::array<std::string_view, 3> kFaceNumbers = {"power", "toughness", "loyalty"};

}  // namespace


std::vector<uint32_t> face_matches(const FaceCards& faces, const FacesTest& test) {
  std::vector<uint32_t> cards;
  if (test.op == "LIKE") {
    const std::string& pattern = std::get<std::string>(test.value);
    if (const std::string needle = kept_names_text(pattern); !needle.empty()) {
      // A text holding the needle, as the kept names are searched.
      for (size_t at = 0; at < faces.texts.size();) {
        const size_t hit = find_text(faces.texts, at, needle);
        if (hit == std::string::npos) break;
        const auto text = static_cast<size_t>(
            std::upper_bound(faces.text_ends.begin(), faces.text_ends.end(), static_cast<uint32_t>(hit)) -
            faces.text_ends.begin());
        cards.push_back(faces.text_cards[text]);
        at = size_t{faces.text_ends[text]} + 1;
      }
    } else {
      // SQLite's own LIKE, as the condition's; ASCII case does not count.
      for (size_t text = 0, start = 0; text < faces.text_ends.size(); start = faces.text_ends[text++] + 1)
        if (sqlite3_strlike(pattern.c_str(), faces.texts.c_str() + start, 0) == 0)
          cards.push_back(faces.text_cards[text]);
    }
    std::erase_if(cards, [&](uint32_t card) {
      const auto& own = faces.own_texts[card];
      return own && sqlite3_strlike(pattern.c_str(), own->c_str(), 0) == 0;
    });
  } else if (const auto field = std::find(kFaceNumbers.begin(), kFaceNumbers.end(), test.field);
             field != kFaceNumbers.end()) {
    const auto n = static_cast<size_t>(field - kFaceNumbers.begin());
    const double x = std::get<double>(test.value);
    // Whether v is below x (-1), equal to it (0) or above it (1) passes.
    const std::array<bool, 3> passes = {test.op.starts_with("<"), test.op.find('=') != std::string::npos,
                                        test.op.starts_with(">")};
    const auto pass = [&](double v) { return passes[v < x ? 0 : v == x ? 1 : 2]; };
    for (const auto& [v, card] : faces.numbers[n]) {
      if (!pass(v)) continue;
      const auto& own = faces.own_numbers[card][n];
      if (!own || !pass(*own)) cards.push_back(card);
    }
  }
  std::sort(cards.begin(), cards.end());
  cards.erase(std::unique(cards.begin(), cards.end()), cards.end());
  return cards;
}

FaceCardsPtr kept_face_cards(db::Connection& conn) {
  static db::TablesAnswer<FaceCardsPtr> kept{"cards"};
  const auto stamp = kept.stamp(conn);
  if (!stamp) return nullptr;
  if (auto found = kept.find(stamp)) return std::move(*found);
  return kept.get(conn, {}, [&] {
    auto faces = std::make_shared<FaceCards>();
    // The cards that the conditions' test of the faces reads (query_language.h).
    db::Statement st = conn.prepare(
        "SELECT c.rowid, c.oracle_text, "
        "CASE WHEN c.power GLOB '[0-9]*' THEN CAST(c.power AS REAL) END, "
        "CASE WHEN c.toughness GLOB '[0-9]*' THEN CAST(c.toughness AS REAL) END, "
        "CASE WHEN c.loyalty GLOB '[0-9]*' THEN CAST(c.loyalty AS REAL) END, "
        "json_extract(j.value, '$.oracle_text'), "
        "CASE WHEN json_extract(j.value, '$.power') GLOB '[0-9]*' "
        "THEN CAST(json_extract(j.value, '$.power') AS REAL) END, "
        "CASE WHEN json_extract(j.value, '$.toughness') GLOB '[0-9]*' "
        "THEN CAST(json_extract(j.value, '$.toughness') AS REAL) END, "
        "CASE WHEN json_extract(j.value, '$.loyalty') GLOB '[0-9]*' "
        "THEN CAST(json_extract(j.value, '$.loyalty') AS REAL) END "
        "FROM cards c, json_each(c.attributes, '$.faces') j "
        "WHERE instr(c.type_line, ' // ') > 0 AND c.attributes LIKE '{\"faces\":%' ORDER BY c.rowid");
    while (st.step()) {
      const int64_t id = st.get_int(0);
      if (faces->rowids.empty() || faces->rowids.back() != id) {
        faces->rowids.push_back(id);
        std::optional<std::string> own;
        if (st.column_type(1) == SQLITE_TEXT) lower_ascii_in_place(own.emplace(st.get_text(1)));
        faces->own_texts.push_back(std::move(own));
        auto& numbers = faces->own_numbers.emplace_back();
        for (size_t n = 0; n < kFaceNumbers.size(); ++n)
          if (!st.is_null(static_cast<int>(n) + 2)) numbers[n] = st.get_double(static_cast<int>(n) + 2);
      }
      // A face's value that passes no test the card's own does not pass is
      // left out: a text held in the card's own (its front face's, which the
      // card shows), a number equal to the card's.
      const auto card = static_cast<uint32_t>(faces->rowids.size() - 1);
      if (st.column_type(5) == SQLITE_TEXT) {
        std::string text = st.get_text(5);
        lower_ascii_in_place(text);
        const auto& own = faces->own_texts.back();
        if (!own || own->find(text) == std::string::npos) {
          faces->texts += text;
          faces->text_ends.push_back(static_cast<uint32_t>(faces->texts.size()));
          faces->texts.push_back('\0');
          faces->text_cards.push_back(card);
        }
      }
      for (size_t n = 0; n < kFaceNumbers.size(); ++n) {
        if (st.is_null(static_cast<int>(n) + 6)) continue;
        const double v = st.get_double(static_cast<int>(n) + 6);
        if (faces->own_numbers.back()[n] != v) faces->numbers[n].emplace_back(v, card);
      }
    }
    return FaceCardsPtr(std::move(faces));
  });
}

namespace {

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

class SearchRun {
 public:
  SearchRun(db::Connection& conn, const SearchPlan& plan, int budget) : conn_(conn), plan_(plan), budget_(budget) {}

  // `steps`, when given, receives the virtual-machine steps the statement took.
  std::vector<int64_t> rowids(const std::string& sql, const std::vector<SqlValue>& params, int* steps = nullptr) {
    db::Statement st = conn_.prepare(sql);
    auto ids = rowids(st, params);
    if (steps) *steps = sqlite3_stmt_status(st.handle(), SQLITE_STMTSTATUS_VM_STEP, 0);
    return ids;
  }

  // The same on a prepared statement, run again with `params`.
  static std::vector<int64_t> rowids(db::Statement& st, const std::vector<SqlValue>& params) {
    st.reset();
    bind_values(st, params);
    std::vector<int64_t> ids;
    while (st.step()) ids.push_back(st.get_int(0));
    return ids;
  }

  // Like `rowids`, but gives up (nullopt) once the budget is spent.
  std::optional<std::vector<int64_t>> rowids_within(const std::string& sql, const std::vector<SqlValue>& params,
                                                    int budget) {
    StepBudget guard(conn_, budget);
    try {
      return rowids(sql, params);
    } catch (const db::SqliteError& e) {
      if (e.code() == SQLITE_INTERRUPT && guard.spent()) return std::nullopt;
      throw;
    }
  }

  // The page's cards, in the order of `ids`.
  std::vector<cards::Card> cards_in_order(const std::vector<int64_t>& ids) {
    std::vector<cards::Card> out;
    if (ids.empty()) return out;
    db::Statement st = conn_.prepare("SELECT " + plan_.select + ", p.rowid " + std::string(kFromRows) +
                                     std::string(kPrices) + " WHERE p.rowid IN (" + rowid_list(ids) + ")");
    std::vector<std::pair<size_t, cards::Card>> rows;
    while (st.step()) {
      int64_t id = st.get_int(cards::kCardColumnCount);
      auto at = static_cast<size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
      rows.emplace_back(at, cards::map_card_row(st));
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.reserve(rows.size());
    for (auto& r : rows) out.push_back(std::move(r.second));
    return out;
  }

  std::string index_from() const {
    return card_by_filters(plan_.all_printings ? kFromIndexAll : kFromIndexDefault, plan_.card_filters);
  }

  // The matches in sort order, sorted on their keys alone.
  std::vector<int64_t> sorted_keys(uint64_t limit, uint64_t offset) {
    std::vector<SqlValue> params = plan_.params;
    for (const auto& v : plan_.rank_params) params.push_back(v);
    return rowids("SELECT p.rowid " + plan_.from + (plan_.order_reads_prices ? std::string(kPrices) : "") +
                      plan_.where + " ORDER BY " + plan_.order + limit_text(limit, offset),
                  params);
  }

  // Ranked name search past the cap: exact names first, then names that
  // start with the text, then the other matches, each group in name order.
  // The first two groups come from the full-text table when the text is long
  // enough for its trigrams, else from the name ranges that can fold to the
  // text's first letter; the last group from a walk of the name index.
  // `with_rest` false: the first two groups only.
  std::vector<int64_t> ranked_groups(uint64_t want, bool with_rest = true) {
    const std::string& name = plan_.ranked_name;
    const std::string prefix = name + "%";
    if (trigram_ready(name) && sorts_by_name_here(plan_)) {
      auto rows = ranked_rows();
      return page_of(rows, 0, want);
    }
    std::vector<int64_t> out;

    // One group's row ids in name order; `cond` tests the group with `extra`,
    // within `ranges` when the text is too short for the trigrams.
    auto group = [&](const std::string& cond, const std::vector<SqlValue>& extra, uint64_t limit,
                     const std::vector<std::pair<std::string, std::string>>& ranges) {
      if (limit == 0) return;
      const std::string tail = " ORDER BY p.name ASC LIMIT " + std::to_string(limit);
      std::vector<int64_t> ids;
      if (trigram_ready(name)) {
        std::vector<SqlValue> params = plan_.params;
        params.insert(params.end(), extra.begin(), extra.end());
        ids = rowids("SELECT p.rowid " + plan_.from + plan_.where + " AND " + cond + tail, params);
      } else {
        // The group's own test comes first: most names fail it, and SQLite
        // then skips the other name tests, each a call of `fold`.
        const std::string where = like_without_replanning(" WHERE " + cond + " AND " +
                                                          plan_.walk_where.substr(std::string_view(" WHERE ").size()));
        // One statement for the closed ranges and one for the open one,
        // each prepared once for all its ranges.
        std::optional<db::Statement> closed, open;
        for (const auto& [lo, hi] : ranges) {
          std::vector<SqlValue> params = extra;
          params.insert(params.end(), plan_.params.begin(), plan_.params.end());
          params.emplace_back(lo);
          if (!hi.empty()) params.emplace_back(hi);
          std::optional<db::Statement>& st = hi.empty() ? open : closed;
          if (!st)
            st.emplace(conn_.prepare("SELECT p.rowid " + index_from() + where + " AND p.name >= ?" +
                                     (hi.empty() ? "" : " AND p.name < ?") + tail));
          auto part = rowids(*st, params);
          ids.insert(ids.end(), part.begin(), part.end());
          if (ids.size() >= limit) break;
        }
      }
      if (ids.size() > limit) ids.resize(limit);
      out.insert(out.end(), ids.begin(), ids.end());
    };

    const std::string folded = trigram_ready(name) ? "f.folded" : "fold(p.name)";
    // Folding never makes a name shorter in characters, so a longer name
    // cannot fold to the text: the length test spares most names the fold.
    if (trigram_ready(name)) group(folded + " = ?", {name}, want, {});
    else group("length(p.name) <= ? AND fold(p.name) = ?", {int64_t(utf8_length(name)), name}, want,
               fold_ranges(name, Group::exact));
    group(folded + " LIKE ? AND " + folded + " <> ?", {prefix, name}, want - out.size(),
          fold_ranges(name, Group::prefix));
    if (with_rest) add_rest(out, want);
    return out;
  }

  // After the exact and prefix groups, when they hold fewer than `want`
  // rows (all of them): the other matches, in name order, up to `want` in all.
  void add_rest(std::vector<int64_t>& out, uint64_t want) {
    if (out.size() >= want) return;
    std::vector<SqlValue> params = plan_.params;
    params.emplace_back(plan_.ranked_name + "%");
    const std::string tail = " ORDER BY p.name ASC LIMIT " + std::to_string(want - out.size());
    auto rest = rowids_within("SELECT p.rowid " + index_from() + plan_.walk_where + " AND fold(p.name) NOT LIKE ? || ''" +
                                  tail,
                              params, budget_);
    if (!rest)
      rest = rowids("SELECT p.rowid " + plan_.from + plan_.where + " AND f.folded NOT LIKE ?" + tail, params);
    out.insert(out.end(), rest->begin(), rest->end());
  }

  // Every match with its group in the ranked order, from one pass: each
  // group read from the full-text table would find every match again and
  // read its stored name once more.
  std::vector<NamedRow> ranked_rows() {
    std::vector<NamedRow> rows;
    std::string sql = "SELECT p.rowid, p.name " + plan_.from + plan_.where;
    // With the stored names kept, only the printings whose names pass every
    // name test there are read (the full-text index reads a row for each
    // name that holds the first term, and tests the others on it).
    if (const auto ids = kept_name_matches()) {
      if (ids->empty()) return rows;
      sql = "SELECT p.rowid, p.name " + plan_.names_from + plan_.names_where + " AND f.rowid IN (" +
            rowid_list(*ids) + ")";
    }
    db::Statement st = conn_.prepare(sql);
    bind_values(st, plan_.params);
    std::string folded;
    while (st.step()) {
      std::string name = st.get_text(1);
      const int group = rank_group(name, plan_.ranked_name, folded);
      rows.push_back({group, std::move(name), st.get_int(0)});
    }
    return rows;
  }

 private:
  enum class Group { exact, prefix };

  // The row ids of the default printings (of every printing, for a set's)
  // whose kept names pass the search's name tests, for the statement to test
  // with every condition; none when the names are not kept, when no test
  // reads there, or for a single phrase, which the full-text index finds at
  // less cost (without a look-up of each stored name).
  std::optional<std::vector<int64_t>> kept_name_matches() {
    std::vector<std::string> texts;
    for (const std::string& pattern : plan_.name_patterns)
      if (std::string text = kept_names_text(pattern); !text.empty()) texts.push_back(std::move(text));
    if (texts.empty() || (texts.size() == 1 && plan_.name_like.empty())) return std::nullopt;
    const StoredNamesPtr names = kept_names(conn_);
    if (!names) return std::nullopt;
    auto ids = rows_holding(*names, std::move(texts));
    if (plan_.all_printings) return ids;
    const DefaultRowsPtr defaults = default_rows(conn_);
    if (!defaults) return ids;
    std::erase_if(ids, [&](int64_t id) { return !std::binary_search(defaults->begin(), defaults->end(), id); });
    return ids;
  }

  // Name ranges [lo, hi), in byte order and apart, that hold every name whose
  // fold is `text` (exact) or begins with it (prefix); an empty `hi` is open.
  // An ASCII character folds only from itself or its other case, and any
  // other character to one character or more (Æ gives ae), never to none; so
  // a name that folds to an ASCII text starts with the text in some mix of
  // cases, or with such a mix of a shorter start of it followed by a
  // character outside ASCII. A text of other characters (or, for a prefix,
  // with LIKE's wildcards) takes every name that could start with its first.
  static std::vector<std::pair<std::string, std::string>> fold_ranges(const std::string& text, Group group) {
    std::vector<std::pair<std::string, std::string>> ranges;
    auto after = [](std::string s) {  // the first string past every one that starts with `s`
      s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) + 1);
      return s;
    };
    bool ascii = !text.empty();
    for (unsigned char ch : text)
      if (ch >= 0x80 || (group == Group::prefix && (ch == '%' || ch == '_'))) ascii = false;
    if (!ascii) {
      auto first = static_cast<unsigned char>(text.empty() ? 0x80 : text[0]);
      if (first < 0x80) {
        if (first >= 'a' && first <= 'z') ranges.emplace_back(std::string(1, static_cast<char>(first - 32)),
                                                              std::string(1, static_cast<char>(first - 31)));
        ranges.emplace_back(std::string(1, static_cast<char>(first)), std::string(1, static_cast<char>(first + 1)));
      }
      ranges.emplace_back(std::string(1, '\x80'), std::string());
      return ranges;
    }
    // Every mix of cases of the text's first k characters, k = 0, 1, ...
    std::vector<std::string> mixes{""};
    for (const char ch : text) {
      for (const std::string& m : mixes) ranges.emplace_back(m + '\x80', m.empty() ? std::string() : after(m));
      std::vector<std::string> longer;
      for (const std::string& m : mixes) {
        longer.push_back(m + ch);
        if (ch >= 'a' && ch <= 'z') longer.push_back(m + static_cast<char>(ch - 'a' + 'A'));
      }
      mixes = std::move(longer);
    }
    for (const std::string& m : mixes) ranges.emplace_back(m, group == Group::exact ? m + '\x01' : after(m));
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }

  db::Connection& conn_;
  const SearchPlan& plan_;
  int budget_;
};

// Whether a condition reads a column of the printing (alias `p`).
bool reads_printing_columns(const std::string& where) {
  for (size_t at = where.find("p."); at != std::string::npos; at = where.find("p.", at + 1))
    if (at == 0 || !(std::isalnum(static_cast<unsigned char>(where[at - 1])) || where[at - 1] == '_')) return true;
  return false;
}

// Whether a walk in name order would spend its budget for nothing, judged by
// the count: it read cards until it had 301 matches, and a walk that tests
// the same card columns finds its `want` matches at about the same density,
// reading every printing of the cards it passes (their default printing, the
// card). A test of printing columns, which the count paid for card by card
// and the walk reads first, keeps the walk.
bool walk_looks_hopeless(const SearchPlan& plan, const std::string& walk_where, int count_steps, uint64_t want,
                         int budget) {
  if (reads_printing_columns(plan.where)) return false;
  // Measured on generated catalogues of 100,000 and 400,000 printings (3.5
  // per card): the walks that succeeded took 1.5 to 6 times the count's steps
  // per match, the one that failed (power at least 5, one card in seventeen)
  // 6.4 and more. A walk given up costs its budget; a full scan sent on a
  // test of the wide card rows costs far more, hence the margin.
  double expected = static_cast<double>(count_steps) * static_cast<double>(want) / (kTotalCap + 1) * 7;
  // A list that a condition builds (the owned cards) was built once within
  // the count's steps, and a walk that tests it so builds it again before
  // its first row.
  if (walk_where.find(kOwned) != std::string::npos || walk_where.find(kWanted) != std::string::npos)
    expected += count_steps;
  return expected > budget * 1000.0;
}

// The same for a count read from a list's rows (`SearchPlan::list_from`): it
// read `rows` of them for its 301 matches, so the list holds about 301 ×
// its size / `rows` matches, and a walk in name order meets them at that
// density among all printings, at about 17 steps a printing (measured:
// 40,600 steps for the first 60 of 10,000 owned cards among 400,003
// printings; a walk tests each printing's default choice, and each card's
// printings against the list).
bool list_walk_looks_hopeless(db::Connection& conn, const SearchPlan& plan, int rows, uint64_t want, int budget) {
  const auto list_rows = static_cast<double>(conn.query_int("SELECT count(*) FROM " + plan.list_table).value_or(0));
  // The largest row id counts the printings closely enough, at one look-up.
  const auto printings = static_cast<double>(conn.query_int("SELECT max(rowid) FROM card_printings").value_or(0));
  const double matches = (kTotalCap + 1) * list_rows / std::max(rows, 1);
  return static_cast<double>(want) * printings / matches * 17 > budget * 1000.0;
}

}  // namespace

// A search reads as little per matching row as it can:
//  1. the bounded count reads the row ids of at most 301 matches;
//  2. with at most 300 matches, the page sorts and reads just those rows;
//  3. with more, the page's row ids are found first and only their columns
//     and prices are read: by walking the name index in the plain name order
//     while the matches are dense enough, by groups for ranked name searches,
//     and otherwise by sorting the matches on their sort keys alone (for
//     filters on card columns in name order, from the count's own scan).
CardSearchResult search_cards(db::Connection& conn, const CardSearchQuery& q, const SearchTuning& tuning) {
  const std::string game = games::read_active_game(conn);
  const std::string currency = pricing::read_currency(conn);
  const SearchPlan plan = plan_card_search(q, game, currency, read_search_indexes(conn),
                                           only_game_in_catalogue(conn, game), [&] { return kept_face_cards(conn); });
  SearchRun run(conn, plan, tuning.walk_budget);

  // A count that tests printing columns reads the printings in turn: going
  // card by card, it would look two rows up for every card it tests.
  const bool scan_printings = plan.cards_first && reads_printing_columns(plan.where);
  const uint64_t want = uint64_t{plan.offset} + plan.limit;
  CardSearchResult result;

  // A ranked name search with a text for the trigrams reads every match once,
  // for the count and the page alike.
  if (plan.ranked && sorts_by_name_here(plan) && plan.limit > 0 && trigram_ready(plan.ranked_name)) {
    auto rows = run.ranked_rows();
    result.total = std::min(static_cast<int64_t>(rows.size()), kTotalCap);
    result.total_capped = static_cast<int64_t>(rows.size()) > kTotalCap;
    result.cards = run.cards_in_order(page_of(rows, plan.offset, plan.limit));
    return result;
  }
  // A shorter text finds its count in the stored names (or in the ones kept
  // in memory), or in its exact and prefix groups when they hold more matches
  // than the cap.
  const bool short_ranked = plan.ranked && sorts_by_name_here(plan) && plan.limit > 0;

  int count_steps = 0;
  std::vector<NamedRow> named;
  bool complete = false;  // `named` holds every match, more than 300 perhaps
  std::optional<std::vector<int64_t>> found_page;
  {
    // Without the tests of the faces (`SearchPlan::own_where`): the matches
    // among the cards whose faces pass are added to what it reads.
    const bool own_count = !plan.own_where.empty();
    db::Statement st = conn.prepare("SELECT p.rowid, p.name " +
                                    std::string(scan_printings ? kFromPrintingScan : plan.from) +
                                    (own_count ? plan.own_where : plan.where));
    const auto add_faces_rows = [&] {
      std::vector<int64_t> seen;
      for (const NamedRow& row : named) seen.push_back(row.rowid);
      std::sort(seen.begin(), seen.end());
      db::Statement faces = conn.prepare(plan.faces_rows);
      bind_values(faces, plan.params);
      while (faces.step())
        if (!std::binary_search(seen.begin(), seen.end(), faces.get_int(0)))
          named.push_back({0, faces.get_text(1), faces.get_int(0)});
    };
    // A search of owned (wanted) cards counts them from the list's rows while
    // those give matches often enough: a few hundred rows settle the count of
    // a list of thousands, where the cards' scan would build the whole list
    // and test every card. Past its budget (few of the list's cards pass the
    // other conditions) the cards' scan counts instead.
    bool listed = false;
    int list_rows = 0;
    if (!plan.list_from.empty()) {
      // A card listed twice is a match once.
      db::Statement ls = conn.prepare("SELECT DISTINCT p.rowid, p.name " + plan.list_from + plan.list_where);
      bind_values(ls, plan.params);
      StepBudget guard(conn, tuning.list_count_budget);
      try {
        while (named.size() <= static_cast<size_t>(kTotalCap) && ls.step())
          named.push_back({0, ls.get_text(1), ls.get_int(0)});
        listed = true;
        // The list's rows are the statement's only full scan.
        list_rows = sqlite3_stmt_status(ls.handle(), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
      } catch (const db::SqliteError& e) {
        if (e.code() != SQLITE_INTERRUPT || !guard.spent()) throw;
        named.clear();
      }
    }
    // A count over the cards' filter entries for the plain name order keeps
    // its statement: when a walk looks hopeless, the same scan goes on to the
    // end and the page is sorted from the names it read, instead of a second
    // scan. A count from a list's rows leaves the page to that scan too: the
    // list's cards lie all over the indexes, and reading them all costs more
    // than the cards in their own order.
    const bool keeps_scanning = plan.cards_first && (listed || !scan_printings) && plan.order == kDefaultOrder;
    // The kept stored names answer a count that would read them all: at
    // once when kept, else read for a text of two letters or more, which the
    // scan would rarely find often enough to stop early (a ranked search
    // first tries its groups, which settle a common text without them).
    const std::string name_text = kept_names_text(plan.name_like);
    StoredNamesPtr names;
    if (!name_text.empty())
      names = !short_ranked && utf8_length(name_text) >= 2 ? stored_names(conn) : kept_names(conn);
    auto count_matches = [&] {
      named.clear();
      if (!names) {
        st.reset();
        bind_values(st, plan.params);
        while (named.size() <= static_cast<size_t>(kTotalCap) && st.step())
          named.push_back({0, st.get_text(1), st.get_int(0)});
        return;
      }
      // Only the names that hold the text are tested, with every condition
      // of the search; a few first, as most of them pass.
      NameHits hits(*names, name_text);
      for (size_t chunk = 256; named.size() <= static_cast<size_t>(kTotalCap); chunk *= 4) {
        const auto ids = hits.next(chunk);
        if (ids.empty()) break;
        db::Statement part = conn.prepare("SELECT p.rowid, p.name " + plan.from + plan.where + " AND f.rowid IN (" +
                                          rowid_list(ids) + ")");
        bind_values(part, plan.params);
        while (named.size() <= static_cast<size_t>(kTotalCap) && part.step())
          named.push_back({0, part.get_text(1), part.get_int(0)});
      }
    };
    bool counted = false;
    // A single letter is in so many names that a scan of the stored names
    // finds its matches within about what its exact and prefix groups cost.
    if (short_ranked && utf8_length(plan.ranked_name) < 2) {
      if (names) {
        count_matches();
        counted = true;
      } else {
        StepBudget guard(conn, tuning.short_name_count_budget);
        try {
          count_matches();
          counted = true;
        } catch (const db::SqliteError& e) {
          if (e.code() != SQLITE_INTERRUPT || !guard.spent()) throw;
        }
      }
    }
    // A pair of letters is in too few names for the scan to find its
    // matches within the budget (it needs one name in ten or so), and a
    // single letter may be too: the exact and prefix groups are tried first,
    // and settle the count when they hold more matches than the cap.
    if (short_ranked && !counted) {
      auto ids = run.ranked_groups(std::max<uint64_t>(want, kTotalCap + 1), false);
      if (ids.size() > static_cast<size_t>(kTotalCap)) {
        result.total = kTotalCap;
        result.total_capped = true;
        // Groups smaller than the page's end hold all their matches: the
        // page goes on into the names that hold the text further in.
        run.add_rest(ids, want);
        ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(plan.offset, ids.size())));
        if (ids.size() > plan.limit) ids.resize(plan.limit);
        result.cards = run.cards_in_order(ids);
        return result;
      }
      if (!name_text.empty() && !names) names = stored_names(conn);
    }
    if (!counted && !listed) {
      count_matches();
      // The count read every match but those of the faces: these complete it.
      if (own_count && named.size() <= static_cast<size_t>(kTotalCap)) {
        add_faces_rows();
        complete = true;
      }
    }
    count_steps = sqlite3_stmt_status(st.handle(), SQLITE_STMTSTATUS_VM_STEP, 0);
    if (keeps_scanning && !complete && named.size() > static_cast<size_t>(kTotalCap) && plan.limit > 0) {
      // The walk's estimate was measured with the game tested first, two
      // steps for every card the scan passed: counted so here too.
      const int judged_steps =
          count_steps + (plan.game_last ? 2 * (sqlite3_stmt_status(st.handle(), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0) -
                                               static_cast<int>(named.size()))
                                        : 0);
      // A walk given up after a count from a list leaves a scan of every
      // card that also builds the whole list: 3.4 steps a card (390,000 for
      // 114,420 cards). Timed at 400,003 printings, a walk of 2.6 steps a
      // card took about as long as that scan, so the walk may go that far,
      // in default budgets (six at 114,420 cards: the fifth page of 10,000
      // owned cards took 54-69 ms walked against 79-107 scanned).
      int walk_budget = tuning.walk_budget;
      if (listed) {
        const auto cards = static_cast<double>(conn.query_int("SELECT max(rowid) FROM cards").value_or(0));
        walk_budget = static_cast<int>(walk_budget * std::max(1.0, 2.6 * cards / (SearchTuning{}.walk_budget * 1000)));
      }
      const bool hopeless = listed ? list_walk_looks_hopeless(conn, plan, list_rows, want, walk_budget)
                                   : walk_looks_hopeless(plan, plan.walk_where, judged_steps, want, walk_budget);
      if (!hopeless)
        found_page = run.rowids_within("SELECT p.rowid " + run.index_from() + plan.walk_where + " ORDER BY p.name ASC" +
                                           limit_text(plan.limit, plan.offset),
                                       plan.params, walk_budget);
      // A walk that spent its budget leaves the count's scan to go on: a
      // second scan that sorts would read every match's rows again.
      if (!found_page) {
        if (listed) {
          named.clear();
          bind_values(st, plan.params);
        }
        while (st.step()) named.push_back({0, st.get_text(1), st.get_int(0)});
        if (own_count) add_faces_rows();
        found_page = page_of(named, plan.offset, plan.limit, true);
      }
    }
  }
  const auto count = static_cast<int64_t>(named.size());
  result.total = std::min(count, kTotalCap);
  result.total_capped = count > kTotalCap;
  if (plan.limit == 0) return result;

  if (count <= kTotalCap || complete) {
    if (plan.offset >= named.size()) return result;
    // In the name orders the page is sorted from the names the count read;
    // in the others, when there are more matches than the page holds, it is
    // found on the keys first: either way only the page's rows read their
    // columns and prices.
    if (sorts_by_name_here(plan)) {
      std::string folded;
      if (plan.ranked)
        for (NamedRow& row : named) row.group = rank_group(row.name, plan.ranked_name, folded);
      result.cards = run.cards_in_order(page_of(named, plan.offset, plan.limit));
      return result;
    }
    std::vector<int64_t> matches;
    for (const NamedRow& row : named) matches.push_back(row.rowid);
    if (!plan.order_reads_prices && matches.size() > plan.limit) {
      result.cards = run.cards_in_order(run.rowids("SELECT p.rowid " + std::string(kFromRows) + " WHERE p.rowid IN (" +
                                                       rowid_list(matches) + ") ORDER BY " + plan.order +
                                                       limit_text(plan.limit, plan.offset),
                                                   plan.rank_params));
      return result;
    }
    std::string sql = "SELECT " + plan.select + " " + std::string(kFromRows);
    sql += kPrices;
    sql += " WHERE p.rowid IN (" + rowid_list(matches) + ") ORDER BY " + plan.order +
           limit_text(plan.limit, plan.offset);
    db::Statement st = conn.prepare(sql);
    bind_values(st, plan.rank_params);
    while (st.step()) result.cards.push_back(cards::map_card_row(st));
    return result;
  }

  std::vector<int64_t> ids;
  if (found_page) {
    ids = std::move(*found_page);
  } else if (plan.ranked) {
    ids = run.ranked_groups(want);
    ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(plan.offset, ids.size())));
  } else if (!plan.uses_fts && plan.order == kDefaultOrder &&
             // Judged as if the walk built the owned list again: where it is
             // given up, printings that share a name keep the sort's order.
             !walk_looks_hopeless(plan, plan.where, count_steps, want, tuning.walk_budget)) {
    auto walked = run.rowids_within("SELECT p.rowid " + run.index_from() + plan.walk_where + " ORDER BY p.name ASC" +
                                        limit_text(plan.limit, plan.offset),
                                    plan.params, tuning.walk_budget);
    ids = walked ? std::move(*walked) : run.sorted_keys(plan.limit, plan.offset);
  } else {
    ids = run.sorted_keys(plan.limit, plan.offset);
  }
  result.cards = run.cards_in_order(ids);
  return result;
}

}  // namespace cv::search
