#pragma once

// Where the active game's catalogue stands: the status record that decides
// the setup screen, and the check that starts an automatic sync.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "state/app_state.h"
#include "json/record.h"

namespace cv::sync {

struct DbStatus {
  int64_t card_count = 0;
  int64_t price_points = 0;
  std::optional<std::string> last_sync_at;
  bool needs_setup = true;
  std::string game;
  std::string game_label;
  bool staging = false;
  std::string data_dir;
};

// Under the database lock. Throws AppError StateLocked on a poisoned lock and
// Database when the price history cannot be counted; every other read
// degrades (game to mtg, count to 0, last sync to absent).
DbStatus db_status(AppState& state);

// True when automatic syncs are on ("true" exactly), the active game has
// cards, and its last sync is missing, unreadable or at least a day old.
// Throws AppError StateLocked on a poisoned lock.
bool auto_sync_due(AppState& state, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// An RFC 3339 date-time with its offset (`Z`/`z` or ±hh:mm; `T`, `t` or a
// space between date and time; optional fraction). Nothing may precede or
// follow it. Nullopt when it does not parse.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

// The text of a path for the interface: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace cv::sync

namespace cv::json {

template <>
struct Record<sync::DbStatus> {
  using S = sync::DbStatus;
  static constexpr const char* name = "DbStatus";
  static constexpr auto fields = std::make_tuple(
      field("card_count", &S::card_count), field("price_points", &S::price_points),
      field("last_sync_at", &S::last_sync_at), field("needs_setup", &S::needs_setup), field("game", &S::game),
      field("game_label", &S::game_label), field("staging", &S::staging), field("data_dir", &S::data_dir));
};

}  // namespace cv::json
