/*
 * Holds the compiled-in game table and the small database reads and writes that choose and
 * describe the active game. Lookups scan the table and compare keys byte for byte;
 * read_active_game only ever returns a table key, which active_game_literal then quotes for SQL.
 * The noexcept readers catch every exception and fall back to a default, so a broken settings or
 * cards table degrades instead of failing, while write_active_game validates the key first and
 * lets write errors through.
 */
#include "services/games/games.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/app_error.h"

namespace cv::games {
namespace {

// True only when every code point is Unicode white space; an ill-formed byte makes U8_NEXT yield a
// negative value and the answer false. The empty string counts as white space.
bool only_white_space(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

}  // namespace

const std::vector<GameDescriptor>& supported_games() {
  // Built once on first call; the three booleans of each row fill syncable, has_curve and
  // has_power in that order.
  static const std::vector<GameDescriptor> table = {
      {"mtg", "Magic: The Gathering", "Magic", "Mana value", "Colors",
       {"commander", "standard", "pioneer", "modern", "legacy", "vintage", "pauper", "brawl", "casual"},
       true, true, true},
      {"lorcana", "Disney Lorcana", "Lorcana", "Ink cost", "Ink",
       {"core", "infinity", "sealed", "draft", "casual"}, true, true, true},
      {"pokemon", "Pokémon TCG", "Pokémon", "HP", "Type", {"standard", "expanded", "unlimited", "casual"},
       true, false, false},
      {"yugioh", "Yu-Gi-Oh!", "Yu-Gi-Oh!", "Level", "Attribute", {"advanced", "traditional", "casual"}, true,
       true, true},
  };
  return table;
}

const GameDescriptor* find_game(std::string_view id) noexcept {
  for (const auto& g : supported_games())
    if (g.id == id) return &g;
  return nullptr;
}

bool is_game_key(std::string_view id) noexcept { return find_game(id) != nullptr; }

void require_game_key(std::string_view id) {
  if (!is_game_key(id)) throw AppError::invalid_input("unknown game '" + std::string(id) + "'");
}

std::string read_active_game(db::Connection& conn) noexcept {
  try {
    db::Statement st = conn.prepare("SELECT value FROM app_settings WHERE key = 'active_game'");
    // A NULL or non-text value falls to the default, as does any text that is not a table key.
    if (st.step() && st.column_type(0) == SQLITE_TEXT) {
      std::string_view v = st.get_text_view(0);
      if (is_game_key(v)) return std::string(v);
    }
  } catch (...) {
    // An unreadable setting means the default game, like a missing one.
  }
  return std::string(kDefaultGame);
}

void write_active_game(db::Connection& conn, std::string_view game) {
  require_game_key(game);
  db::Statement st = conn.prepare(
      "INSERT INTO app_settings (key, value) VALUES ('active_game', ?1) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st.bind(1, game);
  st.run();
}

std::string active_game_literal(db::Connection& conn) noexcept {
  std::string game = read_active_game(conn);
  std::string out = "'";
  for (char ch : game) {
    auto c = static_cast<unsigned char>(ch);
    // Only letters, digits and underscore are kept, so no quote can reach the SQL; a table key
    // loses nothing, so mtg gives 'mtg'.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out.push_back(ch);
  }
  out.push_back('\'');
  return out;
}

int64_t count_game_cards(db::Connection& conn, std::string_view game) noexcept {
  try {
    db::Statement st = conn.prepare("SELECT COUNT(*) FROM cards WHERE game = ?1");
    st.bind(1, game);
    if (st.step()) return st.get_int(0);
  } catch (...) {
    // A catalogue that cannot be counted shows as empty.
  }
  return 0;
}

std::string last_sync_key(std::string_view game) {
  // The default game keeps the unsuffixed key; any other text gets a suffix, so lorcana gives
  // last_sync_at_lorcana.
  if (game == "mtg") return "last_sync_at";
  return "last_sync_at_" + std::string(game);
}

std::optional<std::string> read_last_sync_at(db::Connection& conn, std::string_view game) noexcept {
  try {
    std::string key = last_sync_key(game);
    db::Statement st = conn.prepare("SELECT value FROM app_settings WHERE key = ?1");
    st.bind(1, key);
    if (st.step() && st.column_type(0) == SQLITE_TEXT) {
      std::string v = st.get_text(0);
      // An empty or white-space-only value reads as never synced.
      if (!only_white_space(v)) return v;
    }
  } catch (...) {
    // Unknown, as if never synced.
  }
  return std::nullopt;
}

std::vector<GameInfo> game_infos(const std::vector<GameDescriptor>& table, db::Connection& conn,
                                 std::string_view active) {
  std::vector<GameInfo> out;
  out.reserve(table.size());
  for (const auto& g : table) {
    GameInfo info;
    info.id = g.id;
    info.label = g.label;
    info.short_name = g.short_name;
    info.cost_label = g.cost_label;
    info.color_label = g.color_label;
    info.formats.assign(g.formats.begin(), g.formats.end());
    info.syncable = g.syncable;
    info.has_curve = g.has_curve;
    info.has_power = g.has_power;
    // One COUNT query per row; a failed count shows as 0.
    info.card_count = count_game_cards(conn, g.id);
    info.active = g.id == active;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace cv::games
