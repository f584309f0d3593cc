/*
 * Loads the deck a player brings to a match, finds candidates for a scanned card name with that
 * deck's cards favoured, and lists the pictured printings of every card of a deck. Each function
 * works under the database lock from app.db.lock(). scan_match_during_play copies the deck's card
 * ids under the session lock in a scope that closes before the database lock is taken, so the two
 * locks are never held together.
 */
#include "netplay/match_cards.h"

#include <algorithm>
#include <set>

#include "services/scan/scan_match.h"

namespace cv::netplay {

namespace {

// Minimum score passed to scan_candidates_within, and only for the search restricted to the
// brought deck's card ids.
constexpr double kDeckMinScore = 0.34;

}  // namespace

std::optional<NetDeck> load_net_deck(AppState& app, std::optional<int64_t> deck_id) {
  auto conn = app.db.lock();
  if (!deck_id) return std::nullopt;
  NetDeck deck;
  {
    auto stmt = conn->prepare("SELECT name, format FROM decks WHERE id = ?1");
    stmt.bind(1, *deck_id);
    // An id that names no deck throws; nullopt is returned only for an absent id.
    if (!stmt.step()) throw AppError::database("Query returned no rows");
    deck.name = cards::read_required_text(stmt, 0);
    // The column allows NULL; such a deck is still playable.
    deck.format = cards::read_optional_text(stmt, 1).value_or("");
  }
  // The category is compared lower-cased with NULL counted as '', so 'Sideboard' and 'MAYBEBOARD'
  // lines are left out while uncategorised lines stay.
  auto stmt = conn->prepare(
      "SELECT dc.scryfall_id, p.name, dc.quantity, dc.category FROM deck_cards dc JOIN card_printings p ON "
      "p.scryfall_id = dc.scryfall_id WHERE dc.deck_id = ?1 AND LOWER(COALESCE(dc.category,'')) NOT IN "
      "('sideboard', 'maybeboard')");
  stmt.bind(1, *deck_id);
  while (stmt.step()) {
    deck.cards.push_back({cards::read_required_text(stmt, 0), cards::read_required_text(stmt, 1),
                          cards::read_integer(stmt, 2), cards::read_required_text(stmt, 3)});
  }
  return deck;
}

std::vector<cards::Card> scan_match_during_play(AppState& app, const NetplayState& net, std::string_view text,
                                                std::optional<int64_t> limit) {
  const int64_t n = scan::clamp_scan_limit(limit);
  std::vector<std::string> ids;
  {
    auto s = lock_session(net);
    if (s->local_deck)
      for (const NetCard& c : s->local_deck->cards) ids.push_back(c.id);
  }
  auto conn = app.db.lock();
  std::vector<cards::Card> found = scan::scan_candidates_within(*conn, text, ids, n, kDeckMinScore);
  // When the deck alone fills the limit the catalogue is not searched.
  if (static_cast<int64_t>(found.size()) >= n) return found;
  // Catalogue hits are deduplicated by oracle_id, so another printing of a card already found is
  // skipped. With n = 5, two deck hits and five catalogue hits of which one repeats a deck card,
  // three new cards are added for a total of five.
  std::set<std::string> seen;
  for (const auto& c : found) seen.insert(c.oracle_id);
  for (auto& c : scan::scan_candidates(*conn, text, n)) {
    if (static_cast<int64_t>(found.size()) >= n) break;
    if (seen.count(c.oracle_id)) continue;
    found.push_back(std::move(c));
  }
  return found;
}

std::vector<PrintingVariant> deck_printing_variants(AppState& app, int64_t deck_id, std::optional<int64_t> per_card) {
  // An absent value gives 12, 0 gives 1 and 100 gives 40.
  const int64_t cap = std::clamp<int64_t>(per_card.value_or(12), 1, 40);
  auto conn = app.db.lock();
  auto stmt = conn->prepare(R"(
    SELECT DISTINCT p.oracle_id, p.scryfall_id
    FROM deck_cards d
    JOIN card_printings src ON src.scryfall_id = d.scryfall_id
    JOIN card_printings p   ON p.oracle_id = src.oracle_id
    WHERE d.deck_id = ?1
      AND p.image_small IS NOT NULL
    ORDER BY p.oracle_id,
      -- the deck's own printing first, then newest
      CASE WHEN p.scryfall_id = d.scryfall_id THEN 0 ELSE 1 END,
      p.released_at DESC)");
  stmt.bind(1, deck_id);
  std::vector<PrintingVariant> out;
  std::string current;
  int64_t count = 0;
  // The ORDER BY groups rows by oracle_id, so resetting the count whenever the id changes caps
  // each card separately. The first `cap` rows of a group are the deck's own printing, then the
  // newest.
  while (stmt.step()) {
    std::string oracle = cards::read_required_text(stmt, 0);
    if (oracle != current) {
      current = oracle;
      count = 0;
    }
    // Rows past the cap are skipped rather than ending the loop, because later rows belong to
    // other cards.
    if (count >= cap) continue;
    ++count;
    out.push_back({std::move(oracle), cards::read_required_text(stmt, 1)});
  }
  return out;
}

}  // namespace cv::netplay
