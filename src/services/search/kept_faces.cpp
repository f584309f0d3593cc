#include "services/search/kept_faces.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "db/table_writes.h"
#include "services/search/card_scans.h"
#include "services/search/kept_names.h"

namespace cv::search {

struct FaceCards {
  std::vector<int64_t> rowids;  // of each card, in order
  // The card's own rules text (lower case in ASCII), power, toughness and
  // loyalty (as the faces' below), which the conditions test first.
  std::vector<std::optional<std::string>> own_texts;
  std::vector<std::array<std::optional<double>, 3>> own_numbers;
  // Each face's rules text that its card lacks, lower case in ASCII and
  // followed by a NUL, with where it ends and the index of its card.
  std::string texts;
  std::vector<uint32_t> text_ends;
  std::vector<uint32_t> text_cards;
  // Each face's power, toughness and loyalty that its card lacks and that
  // the search compares (they begin with a digit), read as SQLite reads them,
  // with the index of its card.
  std::array<std::vector<std::pair<double, uint32_t>>, 3> numbers;
};

namespace {

constexpr std::array<std::string_view, 3> kFaceNumbers = {"power", "toughness", "loyalty"};

// Where the group opened at `open` closes.
size_t group_end(const std::string& text, size_t open) {
  int depth = 0;
  for (size_t at = open; at < text.size(); ++at) {
    if (text[at] == '(') ++depth;
    else if (text[at] == ')' && --depth == 0) return at;
  }
  return std::string::npos;
}

// The cards that pass `test` through one of their faces and not by their
// own value (those the test without the faces finds), in order, by their
// indexes in `faces`.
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

}  // namespace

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

// A test of the faces in SQL reads the wide row of every card of several
// faces and parses its faces, about four microseconds a card: the cards
// whose faces pass are found among the kept faces instead, and the
// condition looks their row ids up in a list (none: no test at all).
KeptFacesFound find_in_kept_faces(ParsedSearch& parsed, const std::function<FaceCardsPtr()>& faces) {
  KeptFacesFound found;
  const FaceCardsPtr kept = parsed.faces_tests.empty() || !faces ? nullptr : faces();
  if (!kept) return found;
  found.apart = true;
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
    if (!ids.empty()) found.ids += (found.ids.empty() ? "" : ",") + ids;
    clause.replace(open, group_end(clause, open) + 1 - open, ids.empty() ? "0" : "c.rowid IN (" + ids + ")");
    parsed.params.erase(parsed.params.begin() + static_cast<std::ptrdiff_t>(param - 1));
    // A negated test keeps out the cards whose faces pass: only the
    // statements as a whole find its matches.
    if (clause.starts_with("NOT (")) found.apart = false;
  }
  return found;
}

// Only for a search whose tests of the faces are all positive, without a
// name test, and with some card whose faces pass.
void count_faces_apart(SearchPlan& plan, const KeptFacesFound& found, size_t faces_tests) {
  if (!found.apart || found.ids.empty() || plan.uses_fts) return;
  // The tests of the faces, each " OR c.rowid IN (...)" in its condition,
  // left out; and for the cards whose faces pass the one test, passed.
  plan.own_where = plan.where;
  std::string faces_where = plan.where;
  constexpr std::string_view kFacesList = " OR c.rowid IN (";
  for (size_t at = plan.own_where.find(kFacesList); at != std::string::npos; at = plan.own_where.find(kFacesList, at))
    plan.own_where.erase(at, group_end(plan.own_where, at + kFacesList.size() - 1) + 1 - at);
  if (faces_tests == 1)
    if (const size_t at = faces_where.find(kFacesList); at != std::string::npos)
      faces_where.replace(at, group_end(faces_where, at + kFacesList.size() - 1) + 1 - at, " OR 1");
  // Read as the count reads its cards, but each card by its row id.
  std::string from = plan.from;
  if (const size_t at = from.find(kCardsByFilters); at != std::string::npos)
    from.replace(at, kCardsByFilters.size(), "cards c");
  plan.faces_rows = "SELECT p.rowid, p.name " + from + " WHERE c.rowid IN (" + found.ids + ") AND " +
                    faces_where.substr(std::string_view(" WHERE ").size());
}

void complete_with_faces(Count& count) {
  if (count.plan.own_where.empty() || count.over_cap()) return;
  add_faces_matches(count);
  count.complete = true;
}

void add_faces_matches(Count& count) {
  std::vector<int64_t> seen;
  for (const NamedRow& row : count.named) seen.push_back(row.rowid);
  std::sort(seen.begin(), seen.end());
  db::Statement faces = count.conn.prepare(count.plan.faces_rows);
  bind_values(faces, count.plan.params);
  while (faces.step())
    if (!std::binary_search(seen.begin(), seen.end(), faces.get_int(0)))
      count.named.push_back({0, faces.get_text(1), faces.get_int(0)});
}

}  // namespace cv::search
