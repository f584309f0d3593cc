#pragma once

// Match records: the user's account of one played match, kept as rows of
// `matches` (the play log writes a smaller set of columns of the same table).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"

namespace cv::matches {

struct MatchInput {
  std::string game;
  std::optional<std::string> format;
  std::optional<int64_t> deck_id;
  std::optional<int64_t> deck_version_id;
  std::optional<std::string> opponent;
  std::optional<std::string> opponent_archetype;
  std::string result;
  // Unsigned, so that the argument reader refuses a negative game count.
  std::optional<uint32_t> games_won;
  std::optional<uint32_t> games_lost;
  std::optional<bool> on_play;
  std::optional<int64_t> duration_minutes;
  std::optional<bool> remote;
  std::optional<bool> connection_issues;
  std::optional<std::string> notes;
  std::optional<std::string> strong_cards;
  std::optional<std::string> weak_cards;
  std::optional<std::string> sideboard_notes;
  std::optional<std::string> played_at;
};

struct MatchRecord {
  int64_t id = 0;
  std::string game;
  std::optional<std::string> format;
  std::optional<int64_t> deck_id;
  std::string deck_name;
  std::optional<int64_t> deck_version_id;
  std::optional<std::string> deck_version_name;
  std::optional<std::string> opponent;
  std::optional<std::string> opponent_archetype;
  std::string result;
  int64_t games_won = 0;
  int64_t games_lost = 0;
  std::optional<bool> on_play;
  std::optional<int64_t> duration_minutes;
  bool remote = false;
  bool connection_issues = false;
  std::optional<std::string> notes;
  std::optional<std::string> strong_cards;
  std::optional<std::string> weak_cards;
  std::optional<std::string> sideboard_notes;
  std::string played_at;
};

// The select list that `match_row` maps.
inline constexpr const char* kMatchColumns =
    "id, game, format, deck_id, deck_name, deck_version_id, deck_version_name, opponent, opponent_archetype, "
    "result, games_won, games_lost, on_play, duration_minutes, remote, connection_issues, notes, strong_cards, "
    "weak_cards, sideboard_notes, played_at";

// What a recorded match copies of its deck. Any failure of the look-up
// counts as a deleted deck: the insert's foreign key then tells a missing
// deck from one that could not be read.
struct RecordedDeck {
  std::string name;
  std::optional<std::string> format;
  std::string game;
};
std::optional<RecordedDeck> lookup_recorded_deck(db::Connection& conn, int64_t deck_id) noexcept;

// Throws AppError (Database) for a column of another kind.
MatchRecord match_row(const db::Statement& row);

// Stores one match and returns its id. Throws InvalidInput for a result
// that is not win, loss or draw, Database for a failed insert.
int64_t record_match(db::Connection& conn, const MatchInput& input);
// Newest first (played_at, then id); limit 200 when absent, else 1..1000.
std::vector<MatchRecord> list_matches(db::Connection& conn, std::optional<int64_t> deck_id,
                                      std::optional<int64_t> limit);
// Also the play log's `delete_game`: a missing id changes nothing.
void delete_match(db::Connection& conn, int64_t id);

}  // namespace cv::matches

namespace cv::json {

template <>
struct Record<matches::MatchInput> {
  using M = matches::MatchInput;
  static constexpr const char* name = "MatchInput";
  static constexpr auto fields = std::make_tuple(
      field("game", &M::game), field("format", &M::format), field("deck_id", &M::deck_id),
      field("deck_version_id", &M::deck_version_id), field("opponent", &M::opponent),
      field("opponent_archetype", &M::opponent_archetype), field("result", &M::result),
      field("games_won", &M::games_won), field("games_lost", &M::games_lost), field("on_play", &M::on_play),
      field("duration_minutes", &M::duration_minutes), field("remote", &M::remote),
      field("connection_issues", &M::connection_issues), field("notes", &M::notes),
      field("strong_cards", &M::strong_cards), field("weak_cards", &M::weak_cards),
      field("sideboard_notes", &M::sideboard_notes), field("played_at", &M::played_at));
};

template <>
struct Record<matches::MatchRecord> {
  using M = matches::MatchRecord;
  static constexpr const char* name = "MatchRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &M::id), field("game", &M::game), field("format", &M::format), field("deck_id", &M::deck_id),
      field("deck_name", &M::deck_name), field("deck_version_id", &M::deck_version_id),
      field("deck_version_name", &M::deck_version_name), field("opponent", &M::opponent),
      field("opponent_archetype", &M::opponent_archetype), field("result", &M::result),
      field("games_won", &M::games_won), field("games_lost", &M::games_lost), field("on_play", &M::on_play),
      field("duration_minutes", &M::duration_minutes), field("remote", &M::remote),
      field("connection_issues", &M::connection_issues), field("notes", &M::notes),
      field("strong_cards", &M::strong_cards), field("weak_cards", &M::weak_cards),
      field("sideboard_notes", &M::sideboard_notes), field("played_at", &M::played_at));
};

}  // namespace cv::json
