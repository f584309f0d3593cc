/*
 * Copies a picture the user picked into the covers folder, records the copy's path in the deck's
 * `cover_image` and deletes the file it replaces. `set_deck_cover` checks the extension and the
 * source file, confirms the deck under a short lock, copies with no lock held, then locks again to
 * swap the stored path; any failure after the copy removes the copy. `clear_deck_cover` nulls the
 * column under the caller's lock. Both delete old covers only through `remove_cover_file`.
 */
#include "services/decks/deck_covers.h"

#include <array>
#include <chrono>
#include <system_error>

#include "base/app_error.h"
#include "base/text/case.h"
#include "base/text/utf8.h"
#include "services/cards/stamp.h"
#include "services/decks/deck_store.h"

namespace cv::decks {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kPictureExtensions{"png", "jpg", "jpeg", "webp", "gif"};

// The lower-cased extension of the file name, when it is one we take.
std::optional<std::string> picture_extension(const fs::path& source) {
  const std::string name = source.filename().string();
  const size_t dot = name.rfind('.');
  // A name with no dot, or one starting with its only dot such as ".png", has no usable extension.
  // "Cover.JPG" gives dot 5, ext "JPG", lower "jpg": accepted and returned lower-cased, so the
  // copy ends in ".jpg".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  // Bytes that are not UTF-8 are refused before lower-casing.
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  std::string lower = text::unicode_lower(ext);
  for (std::string_view ok : kPictureExtensions)
    if (lower == ok) return lower;
  return std::nullopt;
}

std::optional<std::string> stored_cover(db::Connection& conn, int64_t deck_id) {
  auto stmt = conn.prepare("SELECT cover_image FROM decks WHERE id = ?1");
  stmt.bind(1, deck_id);
  // No row, a NULL or a non-text value all read as "no cover", so nothing gets deleted for them.
  if (stmt.step() && stmt.column_type(0) == SQLITE_TEXT) return stmt.get_text(0);
  return std::nullopt;
}

int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

fs::path covers_dir(const fs::path& data_dir) { return data_dir / "deck_covers"; }

void remove_cover_file(const fs::path& folder, std::string_view stored_path) noexcept {
  try {
    std::error_code ec;
    // Both sides are made canonical so links and ".." are resolved before comparing; a missing
    // folder or file stops here through `ec`.
    const fs::path dir = fs::canonical(folder, ec);
    if (ec) return;
    const fs::path file = fs::canonical(fs::path(std::string(stored_path)), ec);
    // Equality with the parent keeps deletion to files directly in the folder, not in subfolders.
    if (ec || file.parent_path() != dir || !fs::is_regular_file(file, ec)) return;
    fs::remove(file, ec);
  } catch (...) {
    // A cover that cannot be removed only costs disk space.
  }
}

std::string set_deck_cover(AppState& state, int64_t deck_id, const fs::path& source) {
  const auto ext = picture_extension(source);
  if (!ext) throw AppError::invalid_input("Choose a PNG, JPG, WEBP or GIF image.");
  std::error_code ec;
  if (!fs::exists(source, ec)) throw AppError::invalid_input("That image file could not be found.");
  {
    auto conn = state.db.lock();
    // The lock is released at the end of this block, before the copy starts.
    require_deck(*conn, deck_id);
  }

  const fs::path folder = covers_dir(state.data_dir);
  fs::create_directories(folder, ec);
  if (ec) throw AppError::other("could not create cover dir: " + ec.message());
  const fs::path copy =
      folder / ("deck_" + std::to_string(deck_id) + "_" + std::to_string(now_millis()) + "." + *ext);
  const std::string stored = copy.string();
  // A stored path must be text: a deck whose cover is no UTF-8 could not be read back.
  if (!text::is_valid_utf8(stored)) throw AppError::other("could not copy image: the data folder's path is not UTF-8");
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::error_code ignored;  // the copy's own error is the one to report
    // Removes a partial copy; errors from this removal are dropped.
    fs::remove(copy, ignored);
    throw AppError::other("could not copy image: " + ec.message());
  }

  try {
    auto conn = state.db.lock();
    // The old path is read under the same lock as the update, so the file deleted is the one
    // actually replaced.
    const auto old = stored_cover(*conn, deck_id);
    auto update = conn->prepare("UPDATE decks SET cover_image = ?2, updated_at = ?3 WHERE id = ?1");
    update.bind_all(deck_id, stored, cards::rfc3339_now());
    // The deck can have gone while the file was copied.
    if (update.run() == 0) throw AppError::not_found("deck " + std::to_string(deck_id));
    // When the new name equals the old one, deleting "old" would delete the new cover.
    if (old && *old != stored) remove_cover_file(folder, *old);
  } catch (...) {
    fs::remove(copy, ec);
    throw;
  }
  return stored;
}

void clear_deck_cover(db::Connection& conn, const fs::path& folder, int64_t deck_id) {
  // For an unknown deck `old` is empty and the update changes no row, so nothing is removed.
  const auto old = stored_cover(conn, deck_id);
  auto update = conn.prepare("UPDATE decks SET cover_image = NULL, updated_at = ?2 WHERE id = ?1");
  update.bind_all(deck_id, cards::rfc3339_now());
  update.run();
  if (old) remove_cover_file(folder, *old);
}

}  // namespace cv::decks
