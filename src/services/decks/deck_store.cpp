/*
 * Keeps decks as rows of `decks` together with their categories, and reads every whole deck
 * through kDeckColumns and deck_from_row. Creating and copying a deck each run in an immediate
 * transaction. Each inserts the deck row with an explicit uid so that both of its stamps match,
 * then adds the categories, then reads the new row back before committing. Reads of a missing deck
 * raise one of two errors. no_rows raises Database "Query returned no rows", and require_deck
 * raises NotFound. Listing, creating and copying all use the active game that
 * games::read_active_game returns.
 */
#include "services/decks/deck_store.h"

#include "base/app_error.h"
#include "services/cards/card_record.h"
#include "services/cards/stamp.h"
#include "services/collection/card_list_text.h"
#include "services/collection/value_limits.h"
#include "services/games/games.h"

namespace cv::decks {

namespace {

// Every whole-deck read uses this select list, so deck_from_row's indices (0 for id through 8 for
// cover_image) line up. The tail adds the WHERE or ORDER clause.
std::string deck_select(std::string_view tail) {
  return "SELECT " + std::string(kDeckColumns) + " FROM decks " + std::string(tail);
}

// A NULL format reads as kCasualFormat; any stored text is returned unchanged.
std::string format_or_casual(const db::Statement& row, int col) {
  return cards::read_optional_text(row, col).value_or(std::string(kCasualFormat));
}

// Because it is [[noreturn]], callers can use it on a failed step in place of a return value.
[[noreturn]] void no_rows() { throw AppError::database("Query returned no rows"); }

}  // namespace

// The indices must follow the order of kDeckColumns; changing one without the other misreads every
// deck.
Deck deck_from_row(const db::Statement& row) {
  Deck d;
  d.id = cards::read_integer(row, 0);
  d.name = cards::read_required_text(row, 1);
  d.format = format_or_casual(row, 2);
  d.description = cards::read_optional_text(row, 3);
  d.color_identity = cards::read_optional_text(row, 4);
  d.game = cards::read_required_text(row, 5);
  d.created_at = cards::read_required_text(row, 6);
  d.updated_at = cards::read_required_text(row, 7);
  d.cover_image = cards::read_optional_text(row, 8);
  return d;
}

std::optional<Deck> find_deck(db::Connection& conn, int64_t deck_id) {
  auto stmt = conn.prepare(deck_select("WHERE id = ?1"));
  stmt.bind(1, deck_id);
  if (!stmt.step()) return std::nullopt;
  return deck_from_row(stmt);
}

Deck query_deck_record(db::Connection& conn, int64_t deck_id) {
  auto deck = find_deck(conn, deck_id);
  if (!deck) no_rows();
  // The optional is moved from because it is not used again.
  return std::move(*deck);
}

// Only existence is tested; `SELECT 1` reads no columns of the deck.
void require_deck(db::Connection& conn, int64_t deck_id) {
  auto stmt = conn.prepare("SELECT 1 FROM decks WHERE id = ?1");
  stmt.bind(1, deck_id);
  if (!stmt.step()) throw AppError::not_found("deck " + std::to_string(deck_id));
}

std::pair<std::string, std::string> query_deck_format_game(db::Connection& conn, int64_t deck_id) {
  auto stmt = conn.prepare("SELECT format, game FROM decks WHERE id = ?1");
  stmt.bind(1, deck_id);
  if (!stmt.step()) no_rows();
  return {format_or_casual(stmt, 0), cards::read_required_text(stmt, 1)};
}

// The vectors are static so the returned reference outlives the call. The comparison is exact, so
// "Yugioh", an empty string or any other game gets the second list.
const std::vector<std::string_view>& default_categories(std::string_view game) {
  static const std::vector<std::string_view> yugioh{"mainboard", "extra", "sideboard"};
  static const std::vector<std::string_view> others{"mainboard", "sideboard", "maybeboard"};
  return game == "yugioh" ? yugioh : others;
}

void require_short_deck_texts(const std::optional<std::string>& name, const std::optional<std::string>& format,
                              const std::optional<std::string>& description) {
  collection::require_short_text("name", name);
  collection::require_short_text("format", format);
  collection::require_short_text("description", description);
}

void insert_default_categories(db::Connection& conn, int64_t deck_id, std::string_view game) {
  auto stmt = conn.prepare("INSERT INTO deck_categories (deck_id, name, sort_order) VALUES (?1, ?2, ?3)");
  int64_t order = 0;
  for (std::string_view name : default_categories(game)) {
    // sort_order follows list position (0, 1, 2). Resetting after each run lets the one statement
    // be rebound for the next name.
    stmt.bind_all(deck_id, name, order++);
    stmt.run();
    stmt.reset();
  }
}

std::vector<Deck> list_decks(db::Connection& conn, std::optional<int64_t> limit) {
  // SQLite reads a negative LIMIT as none.
  auto stmt = conn.prepare(deck_select("WHERE game = ?1 ORDER BY updated_at DESC LIMIT ?2"));
  // An absent limit binds -1, so all decks are listed; a limit of 0 gives an empty list.
  stmt.bind_all(games::read_active_game(conn), limit.value_or(-1));
  std::vector<Deck> out;
  while (stmt.step()) out.push_back(deck_from_row(stmt));
  return out;
}

Deck create_deck(db::Connection& conn, const NewDeck& deck) {
  // The name is trimmed before it is checked, so "   " is refused and the stored name has no
  // surrounding white space. Format and description are checked and stored as given.
  const std::string name(collection::trim_white_space(deck.name));
  if (name.empty()) throw AppError::invalid_input("deck name is required");
  require_short_deck_texts(name, deck.format, deck.description);
  // The clock and the active game are read before the transaction opens.
  const std::string now = cards::rfc3339_now();
  const std::string game = games::read_active_game(conn);

  // Immediate mode takes the write lock when the transaction begins. commit is reached only after
  // the deck insert, the categories and the read-back have all succeeded.
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  auto insert = conn.prepare(
      "INSERT INTO decks (name, format, description, color_identity, game, created_at, updated_at, uid) "
      "VALUES (?1, ?2, ?3, '[]', ?5, ?4, ?4, " + std::string(kNewUid) + ")");
  insert.bind_all(name, deck.format, deck.description, now, game);
  insert.run();
  const int64_t id = conn.last_insert_rowid();
  insert_default_categories(conn, id, game);
  // The row is read back inside the transaction, so columns the insert leaves out, such as
  // cover_image, come from the database.
  Deck created = query_deck_record(conn, id);
  tx.commit();
  return created;
}

void update_deck(db::Connection& conn, int64_t deck_id, const std::optional<std::string>& name,
                 const std::optional<std::string>& format, const std::optional<std::string>& description) {
  // Lengths are checked first, so an over-long field throws before anything is written.
  require_short_deck_texts(name, format, description);
  auto stmt = conn.prepare(
      "UPDATE decks SET name = COALESCE(?2, name), format = COALESCE(?3, format), "
      "description = COALESCE(?4, description), updated_at = ?5 WHERE id = ?1");
  stmt.bind_all(deck_id, name, format, description, cards::rfc3339_now());
  stmt.run();
}

Deck duplicate_deck(db::Connection& conn, int64_t deck_id) {
  const std::string now = cards::rfc3339_now();
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  auto source = conn.prepare("SELECT name, format, description FROM decks WHERE id = ?1");
  source.bind(1, deck_id);
  if (!source.step()) no_rows();
  // The " (copy)" suffix is added through with_suffix_within_limit, so that helper decides how a
  // name near the length limit is handled.
  const std::string name = collection::with_suffix_within_limit(cards::read_required_text(source, 0), " (copy)");
  const std::string format = format_or_casual(source, 1);
  const std::optional<std::string> description = cards::read_optional_text(source, 2);
  // The source statement is reset before the writes on the same connection begin.
  source.reset();

  auto insert = conn.prepare(
      "INSERT INTO decks (name, format, description, color_identity, game, created_at, updated_at, uid) "
      "VALUES (?1, ?2, ?3, '[]', ?4, ?5, ?5, " + std::string(kNewUid) + ")");
  // The copy goes into the active game, not necessarily the source's game. It gets a fresh uid and
  // one stamp for both created_at and updated_at.
  insert.bind_all(name, format, description, games::read_active_game(conn), now);
  insert.run();
  const int64_t copy = conn.last_insert_rowid();

  auto cards_copy = conn.prepare(
      "INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity, custom_category, tags) "
      "SELECT ?1, scryfall_id, category, quantity, custom_category, tags FROM deck_cards WHERE deck_id = ?2 "
      "ORDER BY id");
  cards_copy.bind_all(copy, deck_id);
  cards_copy.run();
  auto categories_copy = conn.prepare(
      "INSERT INTO deck_categories (deck_id, name, sort_order) "
      "SELECT ?1, name, sort_order FROM deck_categories WHERE deck_id = ?2 ORDER BY id");
  categories_copy.bind_all(copy, deck_id);
  categories_copy.run();

  // The copy is read back before commit, so the returned Deck reflects the stored row.
  Deck created = query_deck_record(conn, copy);
  tx.commit();
  return created;
}

void delete_deck(db::Connection& conn, int64_t deck_id) {
  auto stmt = conn.prepare("DELETE FROM decks WHERE id = ?1");
  stmt.bind(1, deck_id);
  stmt.run();
}

}  // namespace cv::decks
