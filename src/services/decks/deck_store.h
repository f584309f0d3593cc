#pragma once

// Decks as rows of `decks` with their default categories: reading one deck,
// listing the active game's decks, creating, renaming, copying and deleting.
// Every function works on a connection whose lock the caller holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "services/decks/deck_records.h"

namespace cv::decks {

// The select list of every read of whole decks, in the order `deck_from_row` reads.
inline constexpr std::string_view kDeckColumns =
    "id, name, format, description, color_identity, game, created_at, updated_at, cover_image";

// The sync id of a new deck row, as the schema's insert trigger would make
// it. Giving it in the INSERT keeps that trigger (and the touch trigger it
// sets off) from restamping `updated_at` with the database's own clock, so a
// new deck's two stamps stay equal.
inline constexpr std::string_view kNewUid = "lower(hex(randomblob(16)))";

// The format of a deck whose stored format is NULL.
inline constexpr std::string_view kCasualFormat = "casual";

// Maps a row of `kDeckColumns`. A NULL format reads as "casual" (the
// column's own default); any other NULL or mistyped required column throws
// AppError Database.
Deck deck_from_row(const db::Statement& row);

// The deck, or none when no row has that id.
std::optional<Deck> find_deck(db::Connection& conn, int64_t deck_id);
// The deck; throws AppError Database "Query returned no rows" when it is missing.
Deck query_deck_record(db::Connection& conn, int64_t deck_id);
// Throws AppError NotFound "deck {id}" when no deck has that id.
void require_deck(db::Connection& conn, int64_t deck_id);
// The stored format (NULL read as casual) and game of a deck; throws
// AppError Database "Query returned no rows" when it is missing.
std::pair<std::string, std::string> query_deck_format_game(db::Connection& conn, int64_t deck_id);

// The three categories every new deck receives: mainboard, extra, sideboard
// for Yu-Gi-Oh! and mainboard, sideboard, maybeboard for any other game.
const std::vector<std::string_view>& default_categories(std::string_view game);
void insert_default_categories(db::Connection& conn, int64_t deck_id, std::string_view game);

// Refuses a deck's name, format or description longer than a column holds
// (InvalidInput "{name|format|description} is longer than 65536 bytes").
void require_short_deck_texts(const std::optional<std::string>& name, const std::optional<std::string>& format,
                              const std::optional<std::string>& description);

// The decks of the active game, the one edited last first; only the first
// `limit` of them when one is given.
std::vector<Deck> list_decks(db::Connection& conn, std::optional<int64_t> limit = std::nullopt);

// A deck of the active game named by the trimmed name, with its default
// categories, in one transaction. Throws AppError InvalidInput "deck name is
// required" for a blank name (nothing written), Database.
Deck create_deck(db::Connection& conn, const NewDeck& deck);

// Replaces each given field as it is (absent keeps the stored value) and
// stamps `updated_at` even when nothing else changes. An unknown id changes nothing.
void update_deck(db::Connection& conn, int64_t deck_id, const std::optional<std::string>& name,
                 const std::optional<std::string>& format, const std::optional<std::string>& description);

// Copies the deck as "{name} (copy)" into the active game with its rows and
// categories, in one transaction; versions, matches and cover stay with the
// original. Throws AppError Database "Query returned no rows" for an unknown id.
Deck duplicate_deck(db::Connection& conn, int64_t deck_id);

// Deletes the deck; its rows, categories and versions go with it. Its cover
// copy stays in the cover folder, where a backup made before still finds it.
// An unknown id changes nothing.
void delete_deck(db::Connection& conn, int64_t deck_id);

}  // namespace cv::decks
