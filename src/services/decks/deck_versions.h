#pragma once

// Saved versions of a deck (`deck_versions`): listing, deleting, putting one
// back, and comparing a version with another or with the deck as it is now.
// Every function works on a connection whose lock the caller holds.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/decks/deck_records.h"
#include "services/decks/deck_snapshots.h"

namespace cv::decks {

struct DeckVersionInfo {
  int64_t id = 0;
  std::string name;
  int64_t card_count = 0;
  std::string created_at;
  std::optional<std::string> notes;
};

// Newest first by the stored stamp's text; an unknown deck gives none.
std::vector<DeckVersionInfo> list_deck_versions(db::Connection& conn, int64_t deck_id);

// Deleting an unknown id changes nothing. Matches keep the version's name.
void delete_deck_version(db::Connection& conn, int64_t version_id);

// The version's rows. Throws AppError NotFound "version {id}", Serialization
// when the stored text is no list of `SnapCard`, Database.
std::vector<SnapCard> load_version_snapshot(db::Connection& conn, int64_t version_id);

// Saves the current rows as "Before restoring {name}", then replaces the
// deck's rows by the version's and refreshes the deck in one transaction. A
// failure there (AppError Database; a version naming a printing that is no
// longer in the catalogue fails its foreign key) leaves the deck's rows as
// they were and keeps the saved version, so nothing is restored short.
void restore_deck_version(db::Connection& conn, int64_t version_id);

// Version against version, and version against its deck now (before side first).
VersionDiff diff_deck_versions(db::Connection& conn, int64_t from_version_id, int64_t to_version_id);
VersionDiff diff_version_against_deck(db::Connection& conn, int64_t version_id);

}  // namespace cv::decks

namespace cv::json {

template <>
struct Record<decks::DeckVersionInfo> {
  using R = decks::DeckVersionInfo;
  static constexpr const char* name = "DeckVersionInfo";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("name", &R::name), field("card_count", &R::card_count),
                      field("created_at", &R::created_at), field("notes", &R::notes));
};

}  // namespace cv::json
