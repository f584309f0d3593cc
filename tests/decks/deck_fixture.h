/*
 * Extends the collection fixture with inserts that write catalogue and deck rows straight through
 * the locked connection, so tests can set up state without the commands under test. CardSpec and
 * PrintingSpec carry defaults, so a test names only the fields it cares about. simple links a card
 * to its single printing through the oracle id "o-" plus the printing id. deck and deck_row return
 * the new row id, which tests pass back to commands and to rows; rows gives a compact text form,
 * so one equality check covers a whole deck.
 */
#pragma once

// The collection tests' database and dispatcher, with the deck tests' own
// helpers: cards with the fields validation reads, printings with set,
// number and release date, and decks and rows written directly.

#include <optional>
#include <string>

#include "collection/collection_fixture.h"

namespace cv::test {

// identity, colors and legalities are JSON text as the tests write it, for example R"(["W","R"])".
// cost uses braces such as "{2}{G}{G}".
struct CardSpec {
  std::string type = "Instant";
  std::optional<std::string> cost = std::nullopt;
  double cmc = 0;
  std::optional<std::string> identity = std::nullopt;
  std::optional<std::string> colors = std::nullopt;
  std::optional<std::string> legalities = std::nullopt;
  std::string game = "mtg";
};

struct PrintingSpec {
  std::string set = "tst";
  // The number is optional so that a printing can be stored with no collector number. The Mountain
  // in the list tests is stored this way, and its exported Arena line then carries no set or
  // number.
  std::optional<std::string> number = "1";
  std::string released = "2020-01-01";
};

class DeckDb : public CollectionDb {
 public:
  void card_with(const std::string& oracle_id, const std::string& name, const CardSpec& c = {}) {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO cards (oracle_id, name, type_line, mana_cost, cmc, color_identity, colors, legalities, game) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // The optional fields are bound as they stand, so a test's nullopt reaches the statement
    // unchanged.
    st.bind_all(oracle_id, name, c.type, c.cost, c.cmc, c.identity, c.colors, c.legalities, c.game);
    st.run();
  }

  void printing_of(const std::string& scryfall_id, const std::string& oracle_id, const std::string& name,
                   const PrintingSpec& p = {}, const std::string& game = "mtg") {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, "
        "released_at, rarity, game) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'common', ?8)");
    // set_name is derived as "Set " plus the code. Rarity is fixed at common in the SQL.
    st.bind_all(scryfall_id, oracle_id, name, p.set, "Set " + p.set, p.number, p.released, game);
    st.run();
  }

  // A card with one printing whose id is `scryfall_id`.
  void simple(const std::string& scryfall_id, const std::string& name, const CardSpec& c = {},
              const PrintingSpec& p = {}) {
    card_with("o-" + scryfall_id, name, c);
    // The printing takes the card's game, so a yugioh card from simple gets a yugioh printing.
    printing_of(scryfall_id, "o-" + scryfall_id, name, p, c.game);
  }

  // Both timestamps bind ?4, so a new deck starts with created_at equal to updated_at. Tests
  // compare against the default string to see whether a command refreshed updated_at. The uid is
  // 16 random bytes in lowercase hex, made by SQLite.
  int64_t deck(const std::string& name, const std::optional<std::string>& format = "casual",
               const std::string& game = "mtg", const std::string& updated = "2024-01-01T00:00:00+00:00") {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO decks (name, format, description, color_identity, game, created_at, updated_at, uid) "
        "VALUES (?1, ?2, NULL, '[]', ?3, ?4, ?4, lower(hex(randomblob(16))))");
    st.bind_all(name, format, game, updated);
    st.run();
    // Reads the id on the same connection, right after the insert.
    return conn->last_insert_rowid();
  }

  int64_t deck_row(int64_t deck_id, const std::string& scryfall_id, const std::string& board, int64_t quantity,
                   const std::optional<std::string>& custom = std::nullopt,
                   const std::optional<std::string>& tags = std::nullopt) {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity, custom_category, tags) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    // The board goes into the category column.
    st.bind_all(deck_id, scryfall_id, board, quantity, custom, tags);
    st.run();
    return conn->last_insert_rowid();
  }

  // The deck's rows as "board:printing:quantity" in row-id order, with the
  // custom category and tags when set.
  std::string rows(int64_t deck_id) {
    auto conn = lock();
    auto st = conn->prepare(
        "SELECT category, scryfall_id, quantity, custom_category, tags FROM deck_cards WHERE deck_id = ?1 ORDER BY id");
    st.bind(1, deck_id);
    std::string out;
    while (st.step()) {
      if (!out.empty()) out += ' ';
      // The quantity is read as text, so a stored non-integer such as 'two' still prints. An
      // example entry is "mainboard:cheap:3[Theirs]{b}".
      out += st.get_text(0) + ":" + st.get_text(1) + ":" + st.get_text(2);
      if (!st.is_null(3)) out += "[" + st.get_text(3) + "]";
      if (!st.is_null(4)) out += "{" + st.get_text(4) + "}";
    }
    return out;
  }
};

}  // namespace cv::test
