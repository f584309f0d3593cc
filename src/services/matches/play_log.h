#pragma once

// The play log: the quick way to note a game. Entries are rows of the same
// `matches` table as the match records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"
#include "services/matches/match_stats.h"

namespace cv::matches {

struct NewGame {
  int64_t deck_id = 0;
  std::string result;
  std::optional<std::string> opponents;
  std::optional<int64_t> pod_size;
  std::optional<std::string> notes;
};

struct GameLogEntry {
  int64_t id = 0;
  int64_t deck_id = 0;  // 0 when the entry has no deck id
  std::string deck_name;
  std::string result;
  std::optional<std::string> opponents;
  int64_t pod_size = 2;
  std::optional<std::string> notes;
  std::string played_at;
};

struct DeckPlayStats {
  int64_t deck_id = 0;
  std::string deck_name;
  std::string format;
  int64_t games = 0;
  int64_t wins = 0;
  int64_t losses = 0;
  int64_t draws = 0;
  RecordBucket rate;
};

struct PlayStats {
  int64_t total_games = 0;
  int64_t total_wins = 0;
  int64_t total_losses = 0;
  int64_t total_draws = 0;
  RecordBucket overall;
  std::vector<DeckPlayStats> records;
  std::vector<GameLogEntry> recent;
};

// "w"/"win" → win; "d"/"draw"/"tie" → draw; anything else → loss (after
// trimming and lower-casing).
std::string normalize_log_result(std::string_view result);

// Throws AppError (Database, also for a deck id that names no deck).
int64_t log_game(db::Connection& conn, const NewGame& game);
// Newest first by played_at, then id; limit 200 when absent, else 1..2000.
std::vector<GameLogEntry> list_games(db::Connection& conn, std::optional<int64_t> deck_id,
                                     std::optional<int64_t> limit);
PlayStats play_stats(db::Connection& conn);

}  // namespace cv::matches

namespace cv::json {

template <>
struct Record<matches::NewGame> {
  using G = matches::NewGame;
  static constexpr const char* name = "NewGame";
  static constexpr auto fields =
      std::make_tuple(field("deck_id", &G::deck_id), field("result", &G::result), field("opponents", &G::opponents),
                      field("pod_size", &G::pod_size), field("notes", &G::notes));
};

template <>
struct Record<matches::GameLogEntry> {
  using G = matches::GameLogEntry;
  static constexpr const char* name = "GameLogEntry";
  static constexpr auto fields = std::make_tuple(
      field("id", &G::id), field("deck_id", &G::deck_id), field("deck_name", &G::deck_name),
      field("result", &G::result), field("opponents", &G::opponents), field("pod_size", &G::pod_size),
      field("notes", &G::notes), field("played_at", &G::played_at));
};

template <>
struct Record<matches::DeckPlayStats> {
  using D = matches::DeckPlayStats;
  static constexpr const char* name = "DeckPlayStats";
  static constexpr auto fields = std::make_tuple(
      field("deck_id", &D::deck_id), field("deck_name", &D::deck_name), field("format", &D::format),
      field("games", &D::games), field("wins", &D::wins), field("losses", &D::losses), field("draws", &D::draws),
      field("rate", &D::rate));
};

template <>
struct Record<matches::PlayStats> {
  using P = matches::PlayStats;
  static constexpr const char* name = "PlayStats";
  static constexpr auto fields = std::make_tuple(
      field("total_games", &P::total_games), field("total_wins", &P::total_wins),
      field("total_losses", &P::total_losses), field("total_draws", &P::total_draws), field("overall", &P::overall),
      field("records", &P::records), field("recent", &P::recent));
};

}  // namespace cv::json
