#pragma once

// Turns a card line of an import (a name, perhaps with set code and
// collector number) into one printing of a game. Read-only.
//
// A database failure is raised, never taken for an unknown card: an import
// that counted a broken catalogue as "not found" would skip every line and
// report success.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/sqlite.h"

namespace cv::cards {

// The newest printing whose name equals `name` (ASCII case-blind), else the
// newest whose folded name equals fold(name): whole names only. `game_literal`
// is the quoted key from `games::active_game_literal`, spliced in as it is.
// The name is used as given: not trimmed. Returns nullopt when nothing
// matches; throws AppError (Database) when a statement fails or a value is
// not text.
std::optional<std::string> resolve_card_by_name(db::Connection& conn, std::string_view name,
                                                std::string_view game_literal);

// Narrows by set code and then collector number first, each step widening
// the search when it finds nothing, down to the name alone. At each step the
// full name comes before a front face: the printing of the one card whose name
// begins with `name` and " // " (ASCII case-blind; art-series cards only when
// no other card's does), as apps write a card of several faces. After the
// name alone, the folded name, and then the front face alone. An empty set
// code or number counts as absent, and a number without a set code is
// ignored. Same failures as above.
std::optional<std::string> resolve_card(db::Connection& conn, std::string_view name,
                                        const std::optional<std::string>& set_code,
                                        const std::optional<std::string>& collector_number,
                                        std::string_view game_literal);

// The resolver of one import: many lines against one game. Its statements
// are prepared once, each distinct line (name, set code, number) is looked up
// once, and a name that no printing of the game has, even up to folding, is
// told from the trigram index of folded names in a few reads instead of a
// scan of every printing.
class PrintingResolver {
 public:
  PrintingResolver(db::Connection& conn, std::string game_literal);

  // Exact: some printing has the name up to ASCII case. Folded: none has, but
  // one may have it up to folding. None: no rule can find the name.
  enum class Presence { Exact, Folded, None };
  Presence presence(std::string_view name);

  // `resolve_card`, remembered per line: deck lists, deck codes, card lists
  // and the wishlist resolve their lines alike.
  std::optional<std::string> resolve(std::string_view name, const std::optional<std::string>& set_code,
                                     const std::optional<std::string>& collector_number);

  // A caller's own rules for a line, remembered the same way; `find` runs
  // once per distinct line.
  template <class Find>
  std::optional<std::string> remembered(std::string_view name, const std::optional<std::string>& set_code,
                                        const std::optional<std::string>& collector_number, Find&& find) {
    set_key(name, set_code, collector_number);
    auto it = memo_.find(key_);
    if (it != memo_.end()) return it->second;
    auto found = find();
    memo_.emplace(key_, found);
    return found;
  }

  db::Connection& connection() noexcept { return conn_; }
  const std::string& game_literal() const noexcept { return game_; }

 private:
  void set_key(std::string_view name, const std::optional<std::string>& set_code,
               const std::optional<std::string>& collector_number);

  db::Connection& conn_;
  std::string game_;
  db::Statement exact_;
  db::Statement folded_;
  std::string key_;
  std::unordered_map<std::string, std::optional<std::string>> memo_;
};

}  // namespace cv::cards
