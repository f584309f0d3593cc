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

#include "db/sqlite.h"

namespace cv::cards {

// The newest printing whose name equals `name` (ASCII case-blind), else the
// newest whose folded name equals fold(name). `game_literal` is the quoted
// key from `games::active_game_literal`, spliced in as it is. The name is
// used as given: not trimmed. Returns nullopt when nothing matches; throws
// AppError (Database) when a statement fails or a value is not text.
std::optional<std::string> resolve_card_by_name(db::Connection& conn, std::string_view name,
                                                std::string_view game_literal);

// Narrows by set code and then collector number first, each step widening
// the search when it finds nothing, down to the name alone. An empty set code
// or number counts as absent, and a number without a set code is ignored.
// Same failures as above.
std::optional<std::string> resolve_card(db::Connection& conn, std::string_view name,
                                        const std::optional<std::string>& set_code,
                                        const std::optional<std::string>& collector_number,
                                        std::string_view game_literal);

}  // namespace cv::cards
