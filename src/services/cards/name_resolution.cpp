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

// The printing of the only card whose name begins with `front` and " // "
// (ASCII case-blind), within the set and number when given: apps write a
// card of several faces by its front face ("Invasion of New Phyrexia" for
// "Invasion of New Phyrexia // Teferi Akosa of Zhalfir"). Art-series cards
// (a picture on each side, named after the pictures) count only when no
// playable card begins so; two cards that do leave the line unresolved. The
// newest printing of that card wins.
std::optional<std::string> front_face(db::Connection& conn, std::string_view front, const std::string* set_code,
                                      const std::string* number, std::string_view game_literal) {
  std::string sql =
      "SELECT p.scryfall_id, p.oracle_id, c.layout IS 'art_series' AS art FROM card_printings p "
      "LEFT JOIN cards c ON c.oracle_id = p.oracle_id "
      "WHERE p.name >= ?1 COLLATE NOCASE AND p.name < ?2 COLLATE NOCASE AND +p.game = " +
      std::string(game_literal);
  if (set_code) sql += " AND p.set_code = ?3 COLLATE NOCASE";
  if (number) sql += " AND p.collector_number = ?4 COLLATE NOCASE";
  sql += " ORDER BY art, p.released_at DESC";
  auto stmt = conn.prepare(sql);
  // Every name that begins so, in NOCASE order: from "front // " up to the
  // next text past all of them, "front //!".
  const std::string from = std::string(front) + " // ";
  const std::string to = std::string(front) + " //!";
  stmt.bind(1, from);
  stmt.bind(2, to);
  if (set_code) stmt.bind(3, *set_code);
  if (number) stmt.bind(4, *number);
  std::optional<std::string> found, card;
  int64_t art = 0;
  while (stmt.step()) {
    if (found && stmt.get_int(2) != art) break;  // art series after a playable card
    std::string oracle = read_required_text(stmt, 1);
    if (card && oracle != *card) return std::nullopt;
    if (!found) {
      found = read_required_text(stmt, 0);
      art = stmt.get_int(2);
      card = std::move(oracle);
    }
  }
  return found;
}

const std::string* given(const std::optional<std::string>& s) { return s && !s->empty() ? &*s : nullptr; }

// The steps of `resolve_card`, narrowest first: at each narrowing the card's
// full name (ASCII case-blind; skipped when `exact` is false, where no
// printing has it) before its front face (when `front_faces`), then the
// folded full name.
std::optional<std::string> resolve_steps(db::Connection& conn, std::string_view name,
                                         const std::optional<std::string>& set_code,
                                         const std::optional<std::string>& collector_number,
                                         std::string_view game_literal, bool exact, bool front_faces = true) {
  const std::string game = game_clause(game_literal);
  if (const std::string* set = given(set_code)) {
    if (const std::string* number = given(collector_number)) {
      if (exact)
        if (auto id = first_id(conn,
                               "SELECT scryfall_id FROM card_printings WHERE name = ?1 COLLATE NOCASE AND "
                               "set_code = ?2 COLLATE NOCASE AND collector_number = ?3 COLLATE NOCASE" +
                                   game + " LIMIT 1",
                               name, *set, *number))
          return id;
      if (front_faces)
        if (auto id = front_face(conn, name, set, number, game_literal)) return id;
    }
    if (exact)
      if (auto id = first_id(conn,
                             "SELECT scryfall_id FROM card_printings WHERE name = ?1 COLLATE NOCASE AND set_code = ?2 "
                             "COLLATE NOCASE" +
                                 game + " ORDER BY released_at DESC LIMIT 1",
                             name, *set))
        return id;
    if (front_faces)
      if (auto id = front_face(conn, name, set, nullptr, game_literal)) return id;
  }
  if (exact)
    if (auto id = first_id(conn,
                           "SELECT scryfall_id FROM card_printings WHERE name = ?1 COLLATE NOCASE" + game +
                               " ORDER BY released_at DESC LIMIT 1",
                           name))
      return id;
  if (auto id = first_id(conn,
                         "SELECT scryfall_id FROM card_printings WHERE fold(name) = ?1" + game +
                             " ORDER BY released_at DESC LIMIT 1",
                         text::fold(name)))
    return id;
  return front_faces ? front_face(conn, name, nullptr, nullptr, game_literal) : std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_card_by_name(db::Connection& conn, std::string_view name,
                                                std::string_view game_literal) {
  return resolve_steps(conn, name, std::nullopt, std::nullopt, game_literal, true, false);
}

std::optional<std::string> resolve_card(db::Connection& conn, std::string_view name,
                                        const std::optional<std::string>& set_code,
                                        const std::optional<std::string>& collector_number,
                                        std::string_view game_literal) {
  return resolve_steps(conn, name, set_code, collector_number, game_literal, true);
}

PrintingResolver::PrintingResolver(db::Connection& conn, std::string game_literal)
    : conn_(conn),
      game_(std::move(game_literal)),
      exact_(conn.prepare("SELECT 1 FROM card_printings WHERE name = ?1 COLLATE NOCASE" + game_clause(game_) +
                          " LIMIT 1")),
      folded_(conn.prepare("SELECT 1 FROM printing_name_fts WHERE printing_name_fts MATCH ?1 LIMIT 1")) {}

PrintingResolver::Presence PrintingResolver::presence(std::string_view name) {
  exact_.bind(1, name);
  const bool exact = exact_.step();
  exact_.reset();
  if (exact) return Presence::Exact;

  const std::string folded = text::fold(name);
  size_t chars = 0;
  for (unsigned char c : folded)
    if ((c & 0xC0) != 0x80) ++chars;
  // The trigram index cannot look up fewer than three characters.
  if (chars < 3 || folded.find('\0') != std::string::npos) return Presence::Folded;
  std::string phrase = "\"";
  for (char c : folded) {
    if (c == '"') phrase.push_back('"');
    phrase.push_back(c);
  }
  phrase.push_back('"');
  folded_.bind(1, phrase);
  const bool maybe = folded_.step();
  folded_.reset();
  return maybe ? Presence::Folded : Presence::None;
}

std::optional<std::string> PrintingResolver::resolve(std::string_view name, const std::optional<std::string>& set_code,
                                                     const std::optional<std::string>& collector_number) {
  return remembered(name, set_code, collector_number, [&]() -> std::optional<std::string> {
    switch (presence(name)) {
      case Presence::None: return std::nullopt;
      // No printing has the name up to case: the folded name and the front
      // faces are left.
      case Presence::Folded: return resolve_steps(conn_, name, set_code, collector_number, game_, false);
      case Presence::Exact: break;
    }
    return resolve_card(conn_, name, set_code, collector_number, game_);
  });
}

void PrintingResolver::set_key(std::string_view name, const std::optional<std::string>& set_code,
                               const std::optional<std::string>& collector_number) {
  key_.clear();
  for (const auto* part : {&set_code, &collector_number}) {
    if (!*part) {
      key_.append("-|");
      continue;
    }
    key_.append(std::to_string((*part)->size()));
    key_.push_back(':');
    key_.append(**part);
    key_.push_back('|');
  }
  key_.append(name);
}

}  // namespace cv::cards
