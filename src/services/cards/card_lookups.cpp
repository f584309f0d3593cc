/*
 * Answers single-card queries by building SQL on the shared select list and join, binding the
 * caller's values and mapping rows through map_card_row. card_query puts the currency-dependent
 * column list in front of each WHERE clause, so every Card-returning query here yields the same 21
 * columns in the same order. The set, rarity and random queries read the active game first and
 * filter on it. The noexcept functions absorb every failure and return an empty or null result
 * instead.
 */
#include "services/cards/card_lookups.h"

#include "base/text/white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "services/games/games.h"

namespace cv::cards {

namespace {

// The column list is rebuilt on each call from the currency setting, and `where` is pasted in as
// written; every caller here passes a fixed literal and binds its values as parameters.
std::string card_query(db::Connection& conn, std::string_view where) {
  std::string sql = "SELECT " + card_columns(conn) + " ";
  sql += card_from;
  sql += " WHERE ";
  sql += where;
  return sql;
}

}  // namespace

std::string trim_unicode_space(std::string_view s) {
  return std::string(text::trim_white_space(s));
}

Card get_card(db::Connection& conn, std::string_view scryfall_id) {
  auto stmt = conn.prepare(card_query(conn, "p.scryfall_id = ?1"));
  stmt.bind(1, scryfall_id);
  if (!stmt.step()) throw AppError::not_found(std::string(scryfall_id));
  Card card = map_card_row(stmt);
  // fill_card_stats never throws, so a printing whose cards row cannot be read is still returned,
  // only without stats.
  fill_card_stats(conn, card);
  return card;
}

std::vector<Card> get_printings(db::Connection& conn, std::string_view oracle_id) {
  auto stmt = conn.prepare(card_query(conn, "p.oracle_id = ?1 ORDER BY p.released_at DESC"));
  stmt.bind(1, oracle_id);
  std::vector<Card> out;
  while (stmt.step()) out.push_back(map_card_row(stmt));
  return out;
}

std::optional<Card> lookup_by_set_number(db::Connection& conn, std::string_view set_code, std::string_view number,
                                         std::optional<std::string_view> game) {
  // Two SQL texts are used so that parameter ?3 exists only when a game is bound; for example, set
  // "  MH2 " and number "12" match set mh2, number 12, after trimming and NOCASE.
  auto stmt = conn.prepare(card_query(
      conn, game ? "p.set_code = ?1 COLLATE NOCASE AND p.collector_number = ?2 COLLATE NOCASE AND p.game = ?3 LIMIT 1"
                 : "p.set_code = ?1 COLLATE NOCASE AND p.collector_number = ?2 COLLATE NOCASE LIMIT 1"));
  stmt.bind(1, trim_unicode_space(set_code));
  stmt.bind(2, trim_unicode_space(number));
  if (game) stmt.bind(3, *game);
  if (!stmt.step()) return std::nullopt;
  return map_card_row(stmt);
}

std::optional<Card> find_by_set_number(db::Connection& conn, std::string_view set_code, std::string_view number,
                                       std::optional<std::string_view> game) noexcept {
  try {
    return lookup_by_set_number(conn, set_code, number, game);
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<CardSet> list_sets(db::Connection& conn) {
  std::string game = games::read_active_game(conn);
  // The count subquery matches on set code alone, not game, so it counts every printing stored
  // under that code.
  auto stmt = conn.prepare(
      "SELECT s.code, s.name, s.set_type, s.released_at, "
      "(SELECT COUNT(*) FROM card_printings p WHERE p.set_code = s.code) "
      "FROM sets s WHERE s.game = ?1 ORDER BY s.released_at DESC");
  stmt.bind(1, game);
  std::vector<CardSet> out;
  while (stmt.step()) {
    CardSet s;
    s.code = read_required_text(stmt, 0);
    s.name = read_required_text(stmt, 1);
    s.set_type = read_optional_text(stmt, 2);
    s.released_at = read_optional_text(stmt, 3);
    s.card_count = read_optional_integer(stmt, 4);
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> list_rarities(db::Connection& conn) {
  std::string game = games::read_active_game(conn);
  auto stmt = conn.prepare(
      "SELECT p.rarity, COUNT(*) AS n FROM card_printings p WHERE p.game = ?1 AND p.rarity IS NOT NULL "
      "AND p.rarity != '' GROUP BY p.rarity ORDER BY n DESC");
  stmt.bind(1, game);
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(read_required_text(stmt, 0));
  return out;
}

Card random_card(db::Connection& conn) {
  // This filters on the card's game, c.game, and ORDER BY RANDOM() sorts the whole filtered set on
  // each call; unlike get_card, no stats are added.
  std::string select = card_query(conn, "c.game = ?1 ORDER BY RANDOM() LIMIT 1");
  std::string game = games::read_active_game(conn);
  auto stmt = conn.prepare(select);
  stmt.bind(1, game);
  if (!stmt.step()) throw AppError::not_found("no cards in database");
  return map_card_row(stmt);
}

std::vector<RelatedCard> related_cards(db::Connection& conn, std::string_view oracle_id) noexcept {
  std::vector<RelatedCard> out;
  try {
    std::optional<std::string> all_parts;
    std::string own_name;
    {
      auto stmt = conn.prepare("SELECT all_parts, name FROM cards WHERE oracle_id = ?1");
      stmt.bind(1, oracle_id);
      // A card with no row, or with NULL all_parts, gives an empty list. Its own name is kept so
      // the loop can skip the entry that lists the card itself.
      if (!stmt.step()) return out;
      all_parts = read_optional_text(stmt, 0);
      own_name = read_required_text(stmt, 1);
    }
    if (!all_parts) return out;
    // Parsing with exceptions disabled returns a discarded value for malformed JSON. A non-array,
    // such as an object, is treated the same way: no parts.
    auto parts = nlohmann::json::parse(*all_parts, nullptr, false);
    if (parts.is_discarded() || !parts.is_array()) return out;

    // A member counts only when the element is an object and the value is a string, so numbers and
    // nulls count as absent.
    auto string_member = [](const nlohmann::json& el, const char* key) -> std::optional<std::string> {
      if (!el.is_object()) return std::nullopt;
      auto it = el.find(key);
      if (it == el.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };

    // A part whose printing cannot be read is still listed, without one.
    std::optional<db::Statement> printing;
    // The statement is prepared once and reused for every part. If preparing fails, it stays empty
    // and each part is listed without an id or image.
    try {
      printing.emplace(conn.prepare(
          "SELECT scryfall_id, image_small FROM card_printings WHERE name = ?1 ORDER BY released_at DESC LIMIT 1"));
    } catch (...) {
    }
    for (const auto& el : parts) {
      RelatedCard rc;
      rc.name = string_member(el, "name").value_or("");
      if (rc.name.empty()) continue;
      rc.component = string_member(el, "component").value_or("combo_piece");
      // The self-entry is skipped only as a combo_piece; a part with the card's own name and
      // component "token" is kept.
      if (rc.name == own_name && rc.component == "combo_piece") continue;
      rc.type_line = string_member(el, "type_line");
      if (printing) {
        try {
          // The reset lets the statement be stepped again for the next name. A failure inside this
          // block loses only this part's printing.
          printing->reset();
          printing->bind(1, rc.name);
          if (printing->step()) {
            auto id = read_required_text(*printing, 0);
            auto image = read_optional_text(*printing, 1);
            // Both values are read into locals first, so a failed image read leaves both fields
            // unset rather than only one.
            rc.scryfall_id = std::move(id);
            rc.image_small = std::move(image);
          }
        } catch (...) {
        }
      }
      out.push_back(std::move(rc));
    }
  } catch (...) {
    // A failure outside the per-part guard drops the parts gathered so far, so callers get all
    // readable parts or none.
    out.clear();
  }
  return out;
}

}  // namespace cv::cards
