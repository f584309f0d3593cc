/*
 * Reports where the active game's catalogue stands and decides whether an automatic sync is due,
 * both under the database lock from `state.db.lock()`. The due check parses the stored last-sync
 * text with a strict RFC 3339 parser and treats a missing or unparseable value as due. `path_text`
 * makes the data directory printable by replacing bytes that are not UTF-8.
 */
#include "services/sync/status.h"

#include <unicode/utf8.h>

#include "base/data_dir.h"
#include "services/games/games.h"
#include "services/pricing/price_fallback.h"
#include "services/settings/settings_store.h"

namespace cv::sync {

namespace {

// Reads exactly n decimal digits at `at`; false if the text is too short or any character is not a
// digit, leaving `out` untouched. digits("x07", 1, 2) sets 7.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1–12; the caller checks the month before calling.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// The stored last-sync text of a game, exactly as stored; nullopt for no row,
// NULL, or a failing read.
std::optional<std::string> stored_last_sync(db::Connection& conn, std::string_view game) {
  return settings::get_setting(conn, games::last_sync_key(game));
}

}  // namespace

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int year, month, day, hour, minute, second;
  // The length check follows the year because `digits` checks its own bounds; after it, every
  // index up to 18 is in range.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return std::nullopt;
  // Second 60 is allowed for a leap second; the day is checked against its month's length, leap
  // years included.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  size_t i = 19;
  int64_t nanos = 0;
  // Each fraction digit weighs a tenth of the one before: ".25" gives 2×100000000 + 5×10000000 =
  // 250000000 ns.
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t first = i;
    int64_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;  // digits past the ninth add nothing
      scale /= 10;
      ++i;
    }
    if (i == first) return std::nullopt;
  }
  // An offset is required: text ending after the seconds or the fraction fails.
  if (i >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    // "+05:30" gives 330 minutes and "-05:30" gives -330; the sign and five characters are then
    // skipped.
    offset_minutes = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const sys_days date = year_month_day{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                       std::chrono::day(static_cast<unsigned>(day))};
  // A leap second counts as the last second of its minute.
  sys_time<nanoseconds> t = date + hours(hour) + std::chrono::minutes(minute) + seconds(second == 60 ? 59 : second) +
                            nanoseconds(second == 60 ? 999'999'999 : nanos);
  // Subtracting the offset gives UTC: 12:00+02:00 becomes 10:00.
  return t - std::chrono::minutes(offset_minutes);
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0;
  const auto len = static_cast<int32_t>(s.size());
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    // Advances `i` over one code point, or over a malformed sequence with `c` negative.
    U8_NEXT(p, i, len, c);
    if (c < 0) {
      // The UTF-8 bytes of U+FFFD, once per malformed sequence; valid sequences are copied
      // unchanged.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  return out;
}

DbStatus db_status(AppState& state) {
  auto conn = state.db.lock();
  DbStatus status;
  status.data_dir = path_text(state.data_dir);
  status.game = games::read_active_game(*conn);
  const games::GameDescriptor* row = games::find_game(status.game);
  // A game missing from the known list gets an empty label.
  status.game_label = row ? std::string(row->label) : std::string();
  status.card_count = games::count_game_cards(*conn, status.game);
  status.price_points = pricing::count_price_history(*conn);
  status.last_sync_at = stored_last_sync(*conn, status.game);
  status.staging = data_dir_override().has_value();
  status.needs_setup = status.card_count == 0;
  return status;
}

bool auto_sync_due(AppState& state, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto conn = state.db.lock();
  // Only the exact text "true" turns automatic syncs on; a missing setting or any other text means
  // off.
  if (settings::get_setting(*conn, "auto_sync") != "true") return false;
  const std::string game = games::read_active_game(*conn);
  // A game without cards is never synced automatically; `needs_setup` covers it.
  if (games::count_game_cards(*conn, game) == 0) return false;
  const auto stored = stored_last_sync(*conn, game);
  if (!stored) return true;
  const auto last = parse_rfc3339(*stored);
  if (!last) return true;
  // duration_cast truncates, so 86399.9 s counts as 86399 and is not yet due; a last sync in the
  // future gives a negative age and is not due.
  const auto age = duration_cast<seconds>(time_point_cast<nanoseconds>(now) - *last);  // toward zero
  return age.count() >= 86'400;
}

}  // namespace cv::sync
