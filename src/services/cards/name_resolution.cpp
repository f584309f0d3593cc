#include "services/cards/name_resolution.h"

#include "services/cards/card_record.h"
#include "base/text/fold.h"

namespace cv::cards {

namespace {

template <class... Params>
std::optional<std::string> first_id(db::Connection& conn, const std::string& sql, const Params&... params) {
  auto stmt = conn.prepare(sql);
  stmt.bind_all(params...);
  if (!stmt.step()) return std::nullopt;
  return read_required_text(stmt, 0);
}

std::string game_clause(std::string_view game_literal) { return " AND game = " + std::string(game_literal); }

}  // namespace

std::optional<std::string> resolve_card_by_name(db::Connection& conn, std::string_view name,
                                                std::string_view game_literal) {
  const std::string game = game_clause(game_literal);
  if (auto id = first_id(conn,
                         "SELECT scryfall_id FROM card_printings WHERE name = ?1 COLLATE NOCASE" + game +
                             " ORDER BY released_at DESC LIMIT 1",
                         name))
    return id;
  return first_id(conn,
                  "SELECT scryfall_id FROM card_printings WHERE fold(name) = ?1" + game +
                      " ORDER BY released_at DESC LIMIT 1",
                  text::fold(name));
}

std::optional<std::string> resolve_card(db::Connection& conn, std::string_view name,
                                        const std::optional<std::string>& set_code,
                                        const std::optional<std::string>& collector_number,
                                        std::string_view game_literal) {
  if (set_code && !set_code->empty()) {
    const std::string game = game_clause(game_literal);
    if (collector_number && !collector_number->empty()) {
      if (auto id = first_id(conn,
                             "SELECT scryfall_id FROM card_printings WHERE name = ?1 COLLATE NOCASE AND set_code = ?2 "
                             "COLLATE NOCASE AND collector_number = ?3 COLLATE NOCASE" +
                                 game + " LIMIT 1",
                             name, *set_code, *collector_number))
        return id;
    }
    if (auto id = first_id(conn,
                           "SELECT scryfall_id FROM card_printings WHERE name = ?1 COLLATE NOCASE AND set_code = ?2 "
                           "COLLATE NOCASE" +
                               game + " ORDER BY released_at DESC LIMIT 1",
                           name, *set_code))
      return id;
  }
  return resolve_card_by_name(conn, name, game_literal);
}

}  // namespace cv::cards
