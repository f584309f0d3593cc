#pragma once

// Decks as plain card lists: written to a file in a commented plain form or
// in the section-titled form the deck sites read, and made from pasted list
// text by the card-list reader.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "services/decks/deck_records.h"
#include "state/app_state.h"

namespace cv::decks {

// True for the list forms the deck sites read: "mtga", "arena" and
// "moxfield", in any letter case.
bool is_site_list_form(const std::optional<std::string>& form);

// The list text of a deck and its rows (as loaded). The plain form starts
// with "// name (format)" and the description, then one "// BOARD" section
// per board; the site form has titled sections (Commander, Deck, Sideboard…)
// with set code and collector number on each line and no token rows.
std::string deck_list_text(const Deck& deck, const std::vector<DeckCard>& rows, bool site_form);

// Writes the deck's list to `path`, replacing the file atomically; the file
// is written after the lock is given back. Throws AppError: Database ("Query
// returned no rows" for an unknown deck; nothing is written), InvalidInput
// when `path` is the live database, Io.
void export_deck(AppState& state, int64_t deck_id, const std::filesystem::path& path,
                 const std::optional<std::string>& form);

// A new deck of the active game from list text: one row per line that names
// a printing, in one transaction with the deck and its default categories.
// Throws AppError InvalidInput "no cards found in decklist" (nothing
// written), Database (nothing written).
DeckImportResult import_deck(db::Connection& conn, std::string_view name, std::string_view format,
                             std::string_view text);

}  // namespace cv::decks
