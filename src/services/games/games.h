#pragma once

// The four supported games, the active game setting and the small reads that
// scope every catalogue and user query to one game.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"

namespace cv::games {

inline constexpr std::string_view kDefaultGame = "mtg";

// One compiled-in row of the game table. Only `id` and `label` are read by
// the host; the rest is for the interface.
struct GameDescriptor {
  std::string_view id;
  std::string_view label;
  std::string_view short_name;
  std::string_view cost_label;
  std::string_view color_label;
  std::vector<std::string_view> formats;
  bool syncable;
  bool has_curve;
  bool has_power;
};

// The game table in its fixed order (the order of `list_supported_games`).
const std::vector<GameDescriptor>& supported_games();
// The row of a game key compared byte for byte, or null.
const GameDescriptor* find_game(std::string_view id) noexcept;
// True for exactly "mtg", "yugioh", "lorcana" and "pokemon".
bool is_game_key(std::string_view id) noexcept;
// Throws AppError::InvalidInput "unknown game '{id}'" unless `id` is a game key.
void require_game_key(std::string_view id);

// One entry of `list_supported_games`: the descriptor flattened, then its
// catalogue size and whether it is the active game.
struct GameInfo {
  std::string id;
  std::string label;
  std::string short_name;
  std::string cost_label;
  std::string color_label;
  std::vector<std::string> formats;
  bool syncable = false;
  bool has_curve = false;
  bool has_power = false;
  int64_t card_count = 0;
  bool active = false;
};

// The `active_game` setting when it is exactly one of the four keys, else
// "mtg" (also when it cannot be read). Never throws.
std::string read_active_game(db::Connection& conn) noexcept;
// Stores a new active game. Throws AppError: InvalidInput "unknown game '{}'"
// for anything but the four keys, Database when the write fails.
void write_active_game(db::Connection& conn, std::string_view game);
// The active game as a quoted SQL literal such as 'mtg', for splicing into SQL.
std::string active_game_literal(db::Connection& conn) noexcept;
// Catalogue cards (not printings) of a game; 0 when the count fails.
int64_t count_game_cards(db::Connection& conn, std::string_view game) noexcept;
// "last_sync_at" for mtg, "last_sync_at_<game>" for any other text.
std::string last_sync_key(std::string_view game);
// The stored last sync time when it holds anything but white space.
std::optional<std::string> read_last_sync_at(db::Connection& conn, std::string_view game) noexcept;

// One entry per table row, in table order, with its card count and flag.
std::vector<GameInfo> game_infos(const std::vector<GameDescriptor>& table, db::Connection& conn,
                                 std::string_view active);

}  // namespace cv::games

namespace cv::json {

template <>
struct Record<games::GameInfo> {
  using G = games::GameInfo;
  static constexpr const char* name = "GameInfo";
  static constexpr auto fields = std::make_tuple(
      field("id", &G::id), field("label", &G::label), field("short", &G::short_name),
      field("cost_label", &G::cost_label), field("color_label", &G::color_label), field("formats", &G::formats),
      field("syncable", &G::syncable), field("has_curve", &G::has_curve), field("has_power", &G::has_power),
      field("card_count", &G::card_count), field("active", &G::active));
};

}  // namespace cv::json
