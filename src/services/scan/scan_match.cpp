/*
 * Finds catalogue cards whose names resemble an OCR reading of a name band. The text is normalised
 * and split into at most four words of three bytes or more. Each word becomes a folded and a
 * look-alike-folded LIKE pattern, and these are ORed into one SQL filter capped at kScanPoolSize
 * rows. score_rows gives each fetched row a name_similarity score, and rank sorts the survivors
 * and trims them to the limit. scan_candidates_within skips the word filter and scores an explicit
 * list of printings, keeping one row per oracle id.
 */
#include "services/scan/scan_match.h"

#include <algorithm>
#include <unordered_set>

#include "services/games/games.h"
#include "services/scan/scan_text.h"
#include "base/text/fold.h"

namespace cv::scan {

namespace {

// Caps the filter at eight LIKE conditions and eight bound parameters, two per word.
constexpr size_t kMaxSearchWords = 4;
// Counted in bytes, not characters: "of" is dropped, while "é" alone counts as two bytes.
constexpr size_t kMinWordBytes = 3;

struct Candidate {
  double score;
  cards::Card card;
};

// Relies on single blanks between words and none at the ends. For example, "urza s saga" gives
// "urza" and "saga", because "s" is too short. Scanning stops once four words are kept.
std::vector<std::string> search_words(const std::string& normalized) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < normalized.size() && words.size() < kMaxSearchWords) {
    size_t end = normalized.find(' ', pos);
    if (end == std::string::npos) end = normalized.size();
    if (end - pos >= kMinWordBytes) words.push_back(normalized.substr(pos, end - pos));
    // At the last word, end equals size, so pos becomes size + 1 and the loop ends.
    pos = end + 1;
  }
  // Only short words: the whole text is the one pattern, so nothing goes unsearched.
  if (words.empty()) words.push_back(normalized);
  return words;
}

// Scores each row and keeps those above `min_score`; `seen` (when given)
// lets only the first row of each card through.
std::vector<Candidate> score_rows(db::Statement& stmt, const std::string& normalized, double min_score,
                                  std::unordered_set<std::string>* seen) {
  std::vector<Candidate> out;
  while (stmt.step()) {
    cards::Card card = cards::map_card_row(stmt);
    // insert reports false for an oracle id already seen, so later printings of that card are
    // skipped whatever their score. Query row order decides which printing is kept.
    if (seen && !seen->insert(card.oracle_id).second) continue;
    double score = name_similarity(normalized, normalize_scan_text(card.name));
    // Strictly greater: a score exactly equal to min_score is dropped.
    if (score > min_score) out.push_back({score, std::move(card)});
  }
  return out;
}

// Sorts by highest score first, and on a tie by shorter name, so "Opt" comes before "Optimus" at
// equal score. stable_sort keeps query order when both are equal.
std::vector<cards::Card> rank(std::vector<Candidate> candidates, int64_t limit) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.card.name.size() < b.card.name.size();
  });
  std::vector<cards::Card> out;
  // A negative limit becomes 0 and yields an empty list.
  size_t keep = static_cast<size_t>(std::max<int64_t>(limit, 0));
  for (auto& c : candidates) {
    if (out.size() >= keep) break;
    out.push_back(std::move(c.card));
  }
  return out;
}

}  // namespace

// With the header's bounds, 0 becomes 1 and 100 becomes 25.
int64_t clamp_scan_limit(std::optional<int64_t> limit) noexcept {
  if (!limit) return kDefaultScanLimit;
  return std::clamp<int64_t>(*limit, 1, kMaxScanLimit);
}

std::vector<cards::Card> scan_candidates(db::Connection& conn, std::string_view text, int64_t limit) {
  const std::string normalized = normalize_scan_text(text);
  // Symbols-only text normalises to empty and never reaches the database.
  if (normalized.empty()) return {};

  std::vector<std::string> patterns;
  std::string conditions;
  for (const auto& word : search_words(normalized)) {
    std::string folded = text::fold(word);
    // Patterns are pushed in the same order as the two placeholders in each condition, so binding
    // by position pairs each pattern with its column expression.
    patterns.push_back("%" + escape_like(folded) + "%");
    patterns.push_back("%" + escape_like(text::ocrfold(folded)) + "%");
    if (!conditions.empty()) conditions += " OR ";
    // A row that matches any one word's pattern is admitted. The whole OR group is parenthesised
    // in the query so that the game condition still applies.
    conditions += "fold(c.name) LIKE ? ESCAPE '\\' OR ocrfold(c.name) LIKE ? ESCAPE '\\'";
  }

  // The pool is capped before scoring, so only these rows are ever scored. There is no ORDER BY,
  // which leaves the choice among many matches to SQLite.
  std::string sql = "SELECT " + cards::card_columns(conn) +
                    " FROM default_printing rep JOIN card_printings p ON p.scryfall_id = rep.scryfall_id"
                    " JOIN cards c ON c.oracle_id = p.oracle_id"
                    " LEFT JOIN effective_prices pr ON pr.scryfall_id = p.scryfall_id"
                    " WHERE c.game = " +
                    games::active_game_literal(conn) + " AND (" + conditions + ") LIMIT " +
                    std::to_string(kScanPoolSize);
  auto stmt = conn.prepare(sql);
  // SQLite parameters are numbered from 1.
  for (size_t i = 0; i < patterns.size(); ++i) stmt.bind(static_cast<int>(i + 1), patterns[i]);
  // No dedup set is needed here: the join on default_printing already supplies the representative
  // printing of each card.
  return rank(score_rows(stmt, normalized, kCatalogueMinScore, nullptr), limit);
}

std::vector<cards::Card> scan_candidates_within(db::Connection& conn, std::string_view text,
                                                const std::vector<std::string>& printing_ids, int64_t limit,
                                                double min_score) {
  const std::string normalized = normalize_scan_text(text);
  // An empty id list returns early, which also avoids building "IN ()".
  if (printing_ids.empty() || normalized.empty()) return {};

  std::string placeholders;
  // Three ids give "?,?,?".
  for (size_t i = 0; i < printing_ids.size(); ++i) placeholders += i ? ",?" : "?";
  std::string sql = "SELECT " + cards::card_columns(conn) + " " + std::string(cards::card_from) +
                    " WHERE p.scryfall_id IN (" + placeholders + ")";
  auto stmt = conn.prepare(sql);
  for (size_t i = 0; i < printing_ids.size(); ++i) stmt.bind(static_cast<int>(i + 1), printing_ids[i]);
  std::unordered_set<std::string> seen;
  return rank(score_rows(stmt, normalized, min_score, &seen), limit);
}

}  // namespace cv::scan
