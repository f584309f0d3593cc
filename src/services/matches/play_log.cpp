/*
 * Records, lists and tallies quick game-log entries kept as rows of the matches table. log_game
 * checks the free text, looks up the deck's name, format and game, normalises the result and
 * inserts one row stamped with the current time. list_games and play_stats read entries back
 * through list_games_query, which fills in defaults for a missing deck id, name or pod size.
 * play_stats counts results per deck in one scan, attaches deck names and formats from a second
 * scan, then sums the sorted per-deck records into overall totals and rates.
 */
#include "services/matches/play_log.h"

#include <algorithm>
#include <map>

#include "base/text/case.h"
#include "services/cards/card_lookups.h"
#include "services/cards/card_record.h"
#include "services/cards/stamp.h"
#include "services/collection/value_limits.h"
#include "services/matches/match_records.h"

namespace cv::matches {

namespace {

using cards::read_integer;
using cards::read_optional_integer;
using cards::read_optional_text;
using cards::read_required_text;

// Column indexes follow the SELECT list in list_games_query; reordering one means reordering the
// other.
GameLogEntry game_log_row(const db::Statement& row) {
  GameLogEntry e;
  e.id = read_integer(row, 0);
  e.deck_id = read_integer(row, 1);
  e.deck_name = read_required_text(row, 2);
  e.result = read_required_text(row, 3);
  e.opponents = read_optional_text(row, 4);
  e.pod_size = read_integer(row, 5);
  e.notes = read_optional_text(row, 6);
  e.played_at = read_required_text(row, 7);
  return e;
}

// The deck name comes from the row's stored name first, then the current deck's name, then
// "(deleted deck)". The limit is pasted into the SQL as text, so callers must pass an integer that
// is already clamped.
std::vector<GameLogEntry> list_games_query(db::Connection& conn, std::optional<int64_t> deck_id, int64_t limit) {
  std::string sql =
      "SELECT g.id, COALESCE(g.deck_id, 0), COALESCE(g.deck_name, d.name, '(deleted deck)'), g.result, g.opponent, "
      "COALESCE(g.pod_size, 2), g.notes, g.played_at FROM matches g LEFT JOIN decks d ON d.id = g.deck_id";
  if (deck_id) sql += " WHERE g.deck_id = ?1";
  // Entries logged in the same instant come newest row first.
  sql += " ORDER BY g.played_at DESC, g.id DESC LIMIT " + std::to_string(limit);
  auto stmt = conn.prepare(sql);
  if (deck_id) stmt.bind(1, *deck_id);
  std::vector<GameLogEntry> out;
  while (stmt.step()) out.push_back(game_log_row(stmt));
  return out;
}

}  // namespace

// For example " Tie " trims and lower-cases to "tie" and becomes "draw"; an empty result becomes
// "loss" rather than being rejected.
std::string normalize_log_result(std::string_view result) {
  const std::string r = text::unicode_lower(cards::trim_unicode_space(result));
  if (r == "w" || r == "win") return "win";
  if (r == "d" || r == "draw" || r == "tie") return "draw";
  return "loss";
}

int64_t log_game(db::Connection& conn, const NewGame& game) {
  // The length checks run before any read or write, so an over-long field fails without inserting
  // anything.
  collection::require_short_text("opponents", game.opponents);
  collection::require_short_text("notes", game.notes);
  const std::string now = cards::rfc3339_now();
  // A deck that cannot be read is logged as deleted, under Magic.
  const RecordedDeck deck = lookup_recorded_deck(conn, game.deck_id).value_or(RecordedDeck{"(deleted deck)", std::nullopt, "mtg"});
  // With no pod size the game is stored as 2 players; 0 or -3 are raised to 1.
  const int64_t pod_size = game.pod_size ? std::max<int64_t>(*game.pod_size, 1) : 2;
  auto stmt = conn.prepare(
      "INSERT INTO matches (game, format, deck_id, deck_name, result, opponent, pod_size, notes, played_at, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)");
  stmt.bind_all(deck.game, deck.format, game.deck_id, deck.name, normalize_log_result(game.result), game.opponents,
                pod_size, game.notes, now);
  stmt.run();
  return conn.last_insert_rowid();
}

std::vector<GameLogEntry> list_games(db::Connection& conn, std::optional<int64_t> deck_id,
                                     std::optional<int64_t> limit) {
  // For example, no limit gives 200, 0 gives 1 and 5000 gives 2000.
  return list_games_query(conn, deck_id, std::clamp<int64_t>(limit.value_or(200), 1, 2000));
}

PlayStats play_stats(db::Connection& conn) {
  PlayStats p;
  // One pass over the table in storage order, summed here: joining decks to
  // matches through the deck index looks each match row up on its own.
  std::map<int64_t, DeckPlayStats> per_deck;
  {
    auto stmt = conn.prepare("SELECT deck_id, result FROM matches");
    while (stmt.step()) {
      const std::optional<int64_t> deck_id = read_optional_integer(stmt, 0);
      // Entries without a deck id count in no per-deck or overall total, though they still appear
      // in recent.
      if (!deck_id) continue;
      DeckPlayStats& d = per_deck[*deck_id];
      ++d.games;
      // A null or unrecognised result still counts as a game but as no win, loss or draw, so games
      // can exceed their sum.
      const std::string_view result = stmt.is_null(1) ? std::string_view() : stmt.get_text_view(1);
      d.wins += result == "win";
      d.losses += result == "loss";
      d.draws += result == "draw";
    }
  }
  {
    auto stmt = conn.prepare("SELECT id, name, format FROM decks");
    while (stmt.step()) {
      auto it = per_deck.find(read_integer(stmt, 0));
      // Decks with no entries are not listed, and entries whose deck id names no remaining deck
      // are dropped here, together with their counts.
      if (it == per_deck.end()) continue;
      DeckPlayStats d = std::move(it->second);
      d.deck_id = it->first;
      d.deck_name = read_required_text(stmt, 1);
      // A deck without a format shows an empty one rather than failing the page.
      d.format = read_optional_text(stmt, 2).value_or("");
      d.rate = new_record_bucket(d.deck_name, d.wins, d.losses, d.draws);
      p.records.push_back(std::move(d));
    }
  }
  // Most games first, then by name in byte order, then by id.
  std::sort(p.records.begin(), p.records.end(), [](const DeckPlayStats& a, const DeckPlayStats& b) {
    if (a.games != b.games) return a.games > b.games;
    if (a.deck_name != b.deck_name) return a.deck_name < b.deck_name;
    return a.deck_id < b.deck_id;
  });
  // Totals are summed from the listed records only, so they leave out the entries dropped above.
  for (const auto& d : p.records) {
    p.total_games += d.games;
    p.total_wins += d.wins;
    p.total_losses += d.losses;
    p.total_draws += d.draws;
  }
  p.overall = new_record_bucket("Overall", p.total_wins, p.total_losses, p.total_draws);
  // The 15 newest entries across all decks, including entries without a deck.
  p.recent = list_games_query(conn, std::nullopt, 15);
  return p;
}

}  // namespace cv::matches
