#pragma once

// Rulings of a card, fetched once from the card-data service and kept in
// `card_rulings` under the card's oracle id. A card has no rows (never
// fetched), only the empty marker row (the service has none for it), or its
// rulings. Nothing refreshes a fetched card.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/guarded.h"
#include "db/sqlite.h"
#include "json/record.h"

namespace cv::cards {

struct CardRuling {
  std::optional<std::string> published_at;
  std::string comment;
};

inline constexpr std::string_view kRulingsUserAgent = "Corvalunde/0.4 (+local)";

struct RulingsSource {
  std::string base_url;  // scheme, host, optional port and prefix; no trailing slash
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};
};

// The card-data service's address: CORVALUNDE_SCRYFALL_API or the public API.
RulingsSource default_rulings_source();

// What one request to the service gave.
struct FetchedRulings {
  // False when the answer tells nothing lasting (transport failure, a status
  // other than 2xx or 404, a body that is not JSON): store nothing, ask again
  // next time.
  bool conclusive = false;
  std::vector<CardRuling> rulings;  // empty + conclusive: the card has none
};

// GET {base}/cards/{id}/rulings with the id percent-encoded. Never throws.
FetchedRulings fetch_rulings(const RulingsSource& source, std::string_view scryfall_id) noexcept;

// The comment-bearing elements of a reply's `data` array, in order.
std::vector<CardRuling> parse_rulings(std::string_view body, bool& is_json);

// The rulings of the printing's card, fetching them first when the card was
// never fetched. The database lock is taken only around the reads and the
// store, never during the request, and concurrent calls for one card make one
// request. Throws AppError: NotFound with the id for an unknown printing,
// Database when the stored rulings cannot be counted or read, StateLocked.
std::vector<CardRuling> card_rulings(Guarded<db::Connection>& db, std::string_view scryfall_id,
                                     const RulingsSource& source);

}  // namespace cv::cards

namespace cv::json {

template <>
struct Record<cards::CardRuling> {
  using R = cards::CardRuling;
  static constexpr const char* name = "CardRuling";
  static constexpr auto fields = std::make_tuple(field("published_at", &R::published_at), field("comment", &R::comment));
};

}  // namespace cv::json
