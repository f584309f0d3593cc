#pragma once

// Saved states of a deck's rows (the `snapshot` text of `deck_versions`) and
// the difference between two states, card by card over all boards.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/decks/deck_records.h"

namespace cv::decks {

// The deck's rows as `SnapCard`s, in the order the table gives them.
std::vector<SnapCard> read_snapshot_rows(db::Connection& conn, int64_t deck_id);

// The stored text of a snapshot: a compact JSON array of `SnapCard`.
std::string snapshot_text(const std::vector<SnapCard>& rows);
// Reads a stored snapshot. Throws AppError Serialization with the reader's
// message (and position) when it is no list of `SnapCard`.
std::vector<SnapCard> parse_snapshot(std::string_view text);

// Saves the deck's current rows as a new version named by the trimmed name
// ("Snapshot YYYY-MM-DD" when blank) with the trimmed notes (NULL when
// blank); returns the version id. Throws AppError Database (also for an
// unknown deck, through the foreign key).
int64_t write_deck_snapshot(db::Connection& conn, int64_t deck_id, std::string_view name,
                            const std::optional<std::string>& notes);

// The rows of one deck state summed per card name (all boards together).
struct CardTally {
  // "SET #number", "SET", or none, from the first row of the card.
  std::optional<std::string> label;
  int64_t quantity = 0;
  std::set<std::string> printings;
};
// Keyed by the printing's card name, or the printing id when the catalogue
// does not have it.
using Tally = std::map<std::string, CardTally>;
Tally build_card_tally(db::Connection& conn, const std::vector<SnapCard>& rows);

struct VersionDiffLine {
  std::string name;
  // "quantity", "printing", "added" or "removed".
  std::string kind;
  int64_t before_qty = 0;
  int64_t after_qty = 0;
  std::optional<std::string> before_printing;
  std::optional<std::string> after_printing;
};

struct VersionDiff {
  std::vector<VersionDiffLine> lines;
  int64_t net_cards = 0;
};

// The lines from the earlier state to the later one, in byte order of the
// name; a card can give a quantity line and then a printing line.
VersionDiff diff_snapshots(const Tally& before, const Tally& after);

}  // namespace cv::decks

namespace cv::json {

template <>
struct Record<decks::VersionDiffLine> {
  using R = decks::VersionDiffLine;
  static constexpr const char* name = "VersionDiffLine";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("kind", &R::kind), field("before_qty", &R::before_qty),
      field("after_qty", &R::after_qty), field("before_printing", &R::before_printing),
      field("after_printing", &R::after_printing));
};

template <>
struct Record<decks::VersionDiff> {
  using R = decks::VersionDiff;
  static constexpr const char* name = "VersionDiff";
  static constexpr auto fields = std::make_tuple(field("lines", &R::lines), field("net_cards", &R::net_cards));
};

}  // namespace cv::json
