#pragma once

// Deck covers: a picture the user picked, copied into `<data>/deck_covers`,
// whose path the deck's `cover_image` holds. Only files inside that folder
// are ever deleted: `cover_image` can hold any text (a restored backup, an
// older edition), and a path outside our folder is not ours to remove.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "state/app_state.h"

namespace cv::decks {

std::filesystem::path covers_dir(const std::filesystem::path& data_dir);

// Deletes the file `stored_path` names when, links resolved, it is a regular
// file directly inside `covers_dir`. Anything else, and any failure, is left alone.
void remove_cover_file(const std::filesystem::path& covers_dir, std::string_view stored_path) noexcept;

// Copies the picture at `source` to "deck_{id}_{ms}.{ext}" in the covers
// folder, stores the copy's path for the deck and removes the cover it
// replaces; returns the stored path. The deck is looked up before anything
// is copied, and the copy is made without holding the database lock.
// Throws AppError: InvalidInput "Choose a PNG, JPG, WEBP or GIF image." or
// "That image file could not be found.", NotFound "deck {id}", Other "could
// not create cover dir: {}" or "could not copy image: {}", Database.
std::string set_deck_cover(AppState& state, int64_t deck_id, const std::filesystem::path& source);

// Forgets the deck's cover and removes its copy. With the lock held.
void clear_deck_cover(db::Connection& conn, const std::filesystem::path& covers_dir, int64_t deck_id);

}  // namespace cv::decks
