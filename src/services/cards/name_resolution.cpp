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
      // The set rules need the name up to case, so only the folded rule is left.
      case Presence::Folded: return resolve_card_by_name(conn_, name, game_);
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
