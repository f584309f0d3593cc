#pragma once

// The deck a player brings to a match, and the card look-ups of the play
// table that know about it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "netplay/session.h"
#include "services/cards/card_record.h"
#include "state/app_state.h"

namespace cv::netplay {

// The deck without its sideboard and maybe-board lines; nullopt without an
// id. Throws AppError (StateLocked, Database, also for a deck that does not exist).
std::optional<NetDeck> load_net_deck(AppState& app, std::optional<int64_t> deck_id);

// Candidates for a scanned name: the cards of the brought deck first, then
// the catalogue's, no card twice. Never holds both locks at once.
std::vector<cards::Card> scan_match_during_play(AppState& app, const NetplayState& net, std::string_view text,
                                                std::optional<int64_t> limit);

struct PrintingVariant {
  std::string oracle_id;
  std::string scryfall_id;
};

// For every card of a deck its pictured printings: the deck's own first,
// then the newest; at most `per_card` (12 when absent, else 1..40) each.
std::vector<PrintingVariant> deck_printing_variants(AppState& app, int64_t deck_id, std::optional<int64_t> per_card);

}  // namespace cv::netplay

namespace cv::json {

template <>
struct Record<netplay::PrintingVariant> {
  using P = netplay::PrintingVariant;
  static constexpr const char* name = "PrintingVariant";
  static constexpr auto fields = std::make_tuple(field("oracle_id", &P::oracle_id), field("scryfall_id", &P::scryfall_id));
};

}  // namespace cv::json
