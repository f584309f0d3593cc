/*
 * Writes, reads and deletes rows of the matches table. record_match validates the input, then
 * copies the deck's name and format and the version's name into the row, so the row holds them
 * even when the deck row is gone. It then inserts the row, using one timestamp for created_at and
 * for a missing played_at. match_row maps a row selected with kMatchColumns into a MatchRecord by
 * position, and list_matches builds that select with an optional deck filter and a clamped limit.
 */
#include "services/matches/match_records.h"

#include <algorithm>

#include "base/text/case.h"
#include "services/cards/card_lookups.h"
#include "services/cards/card_record.h"
#include "services/cards/stamp.h"
#include "services/collection/value_limits.h"
#include "services/games/games.h"

namespace cv::matches {

namespace {

using cards::read_integer;
using cards::read_optional_integer;
using cards::read_optional_text;
using cards::read_required_text;

// Any failure, including a name that is not text, becomes nullopt, and the match is then stored
// with no version name.
std::optional<std::string> lookup_version_name(db::Connection& conn, int64_t version_id) noexcept {
  try {
    auto stmt = conn.prepare("SELECT name FROM deck_versions WHERE id = ?1");
    stmt.bind(1, version_id);
    if (!stmt.step()) return std::nullopt;
    return read_required_text(stmt, 0);
  } catch (...) {
    return std::nullopt;
  }
}

void require_short_match_texts(const MatchInput& input) {
  // Pairs each optional text with the name used in the error. Each is passed as the optional
  // itself, so absent texts are checked too.
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"format", &input.format},
      {"opponent", &input.opponent},
      {"opponent_archetype", &input.opponent_archetype},
      {"notes", &input.notes},
      {"strong_cards", &input.strong_cards},
      {"weak_cards", &input.weak_cards},
      {"sideboard_notes", &input.sideboard_notes},
      {"played_at", &input.played_at},
  };
  for (const auto& [what, text] : texts) collection::require_short_text(what, *text);
}

}  // namespace

// A deck that is not found and a look-up that throws both give nullopt. record_match then stores
// "(deleted deck)" but still binds the given deck_id.
std::optional<RecordedDeck> lookup_recorded_deck(db::Connection& conn, int64_t deck_id) noexcept {
  try {
    auto stmt = conn.prepare("SELECT name, format, game FROM decks WHERE id = ?1");
    stmt.bind(1, deck_id);
    if (!stmt.step()) return std::nullopt;
    return RecordedDeck{read_required_text(stmt, 0), read_optional_text(stmt, 1), read_required_text(stmt, 2)};
  } catch (...) {
    return std::nullopt;
  }
}

// Columns are read by position, so this must stay in step with kMatchColumns. on_play stays absent
// for NULL and is otherwise true for any nonzero value.
MatchRecord match_row(const db::Statement& row) {
  MatchRecord m;
  m.id = read_integer(row, 0);
  m.game = read_required_text(row, 1);
  m.format = read_optional_text(row, 2);
  m.deck_id = read_optional_integer(row, 3);
  m.deck_name = read_required_text(row, 4);
  m.deck_version_id = read_optional_integer(row, 5);
  m.deck_version_name = read_optional_text(row, 6);
  m.opponent = read_optional_text(row, 7);
  m.opponent_archetype = read_optional_text(row, 8);
  m.result = read_required_text(row, 9);
  m.games_won = read_integer(row, 10);
  m.games_lost = read_integer(row, 11);
  if (auto on_play = read_optional_integer(row, 12)) m.on_play = *on_play != 0;
  m.duration_minutes = read_optional_integer(row, 13);
  m.remote = read_integer(row, 14) != 0;
  m.connection_issues = read_integer(row, 15) != 0;
  m.notes = read_optional_text(row, 16);
  m.strong_cards = read_optional_text(row, 17);
  m.weak_cards = read_optional_text(row, 18);
  m.sideboard_notes = read_optional_text(row, 19);
  m.played_at = read_required_text(row, 20);
  return m;
}

int64_t record_match(db::Connection& conn, const MatchInput& input) {
  require_short_match_texts(input);
  // Another device's pull refuses a match of no known game.
  games::require_game_key(input.game);
  // The result is trimmed and lowercased before the check, so " Win " is stored as "win"; the
  // error message quotes the raw input.
  const std::string result = text::unicode_lower(cards::trim_unicode_space(input.result));
  if (result != "win" && result != "loss" && result != "draw")
    throw AppError::invalid_input("result must be win, loss or draw (got '" + input.result + "')");

  // With no deck_id the row gets "(no deck)" and no deck format; a deck_id whose look-up fails
  // gets "(deleted deck)".
  std::string deck_name = "(no deck)";
  std::optional<std::string> deck_format;
  if (input.deck_id) {
    if (auto deck = lookup_recorded_deck(conn, *input.deck_id)) {
      deck_name = std::move(deck->name);
      deck_format = std::move(deck->format);
    } else {
      deck_name = "(deleted deck)";
    }
  }
  std::optional<std::string> version_name;
  if (input.deck_version_id) version_name = lookup_version_name(conn, *input.deck_version_id);
  // A version's name has no limit of its own; the match keeps what a row holds.
  if (version_name) *version_name = collection::with_suffix_within_limit(*version_name, "");

  // One timestamp serves created_at and, when played_at is absent, played_at as well, so the two
  // are then identical.
  const std::string now = cards::rfc3339_now();
  auto stmt = conn.prepare(
      "INSERT INTO matches (game, format, deck_id, deck_name, deck_version_id, deck_version_name, opponent, "
      "opponent_archetype, result, games_won, games_lost, on_play, duration_minutes, remote, connection_issues, "
      "notes, strong_cards, weak_cards, sideboard_notes, played_at, created_at) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21)");
  std::optional<int64_t> on_play;
  // on_play goes in as 1, 0 or NULL, the reverse of how match_row reads it.
  if (input.on_play) on_play = *input.on_play ? 1 : 0;
  // The arguments follow ?1 to ?21 in order. An explicit format wins over the deck's; games_won
  // and games_lost default to 0, and remote and connection_issues to false.
  stmt.bind_all(input.game, input.format ? input.format : deck_format, input.deck_id, deck_name,
                input.deck_version_id, version_name, input.opponent, input.opponent_archetype, result,
                int64_t{input.games_won.value_or(0)}, int64_t{input.games_lost.value_or(0)}, on_play,
                input.duration_minutes, input.remote.value_or(false), input.connection_issues.value_or(false),
                input.notes, input.strong_cards, input.weak_cards, input.sideboard_notes, input.played_at.value_or(now),
                now);
  stmt.run();
  return conn.last_insert_rowid();
}

namespace {

// Placeholders follow the filter: with a deck, ?1 is the deck and ?2 the limit; without one, the
// limit is ?1. The variable next tracks which applies.
std::vector<MatchRecord> select_matches(db::Connection& conn, std::optional<int64_t> deck_id, int64_t limit) {
  std::string sql = std::string("SELECT ") + kMatchColumns + " FROM matches";
  if (deck_id) sql += " WHERE deck_id = ?1";
  // id DESC breaks ties between matches with the same played_at, putting the higher id first.
  sql += " ORDER BY played_at DESC, id DESC";
  sql += deck_id ? " LIMIT ?2" : " LIMIT ?1";
  auto stmt = conn.prepare(sql);
  int next = 1;
  if (deck_id) stmt.bind(next++, *deck_id);
  stmt.bind(next, limit);
  std::vector<MatchRecord> out;
  while (stmt.step()) out.push_back(match_row(stmt));
  return out;
}

}  // namespace

std::vector<MatchRecord> list_matches(db::Connection& conn, std::optional<int64_t> deck_id,
                                      std::optional<int64_t> limit) {
  // The limit is 200 when absent and is otherwise clamped to 1..1000, so 0 or a negative value
  // gives 1, and 5000 gives 1000.
  return select_matches(conn, deck_id, std::clamp<int64_t>(limit.value_or(200), 1, 1000));
}

void delete_match(db::Connection& conn, int64_t id) {
  auto stmt = conn.prepare("DELETE FROM matches WHERE id = ?1");
  stmt.bind(1, id);
  stmt.run();
}

}  // namespace cv::matches
