#pragma once

// Deck codes: one line that carries a whole deck list, "TQDECK1:" followed by
// padded standard Base64 of the compact JSON of a `ShareDeck`. A code names
// cards, not printings, and carries no tags, categories, cover or game.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "services/decks/deck_records.h"

namespace cv::decks {

inline constexpr std::string_view kDeckCodePrefix = "TQDECK1:";

std::string encode_deck_code(const ShareDeck& deck);

// Reads a code back. White space around it and a missing prefix are
// accepted. Throws AppError InvalidInput "not a valid Corvalunde deck code"
// when the rest is not canonical padded standard Base64, and "deck code is
// corrupt" when its bytes are no `ShareDeck`.
ShareDeck decode_deck_code(std::string_view code);

// The deck's name, format and rows (card name, count, board; in the order
// the rows come, unsorted and unmerged). Throws AppError Database ("Query
// returned no rows" for an unknown deck).
ShareDeck share_deck(db::Connection& conn, int64_t deck_id);

// A new deck of the active game from a decoded code, with the game's default
// categories, in one transaction: each row's card name is matched to the
// game's newest printing of that name (case-blind, then folded). Rows whose
// count is below 1 are dropped, as in the list imports, and counts are held
// at the list imports' largest stack. Throws AppError Database (nothing written).
DeckImportResult import_deck_code(db::Connection& conn, const ShareDeck& deck);

// `encode_deck_code(share_deck(...))`.
std::string export_deck_code(db::Connection& conn, int64_t deck_id);

}  // namespace cv::decks
