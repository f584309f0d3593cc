/*
 * Turns a deck's loaded rows into list text in a plain or a site form and writes it to a file, and
 * builds a new deck from pasted list text. Both forms walk the boards in the order
 * `deck_sections_in_order` gives and print each row of a board as "quantity name" in the rows' own
 * order. `export_deck` reads under the lock and writes after releasing it. `import_deck` parses
 * first, then inserts the deck, its default categories and every matched row inside one immediate
 * transaction.
 */
#include "services/decks/deck_lists.h"

#include "base/app_error.h"
#include "base/text/case.h"
#include "services/cards/name_resolution.h"
#include "services/cards/stamp.h"
#include "services/collection/card_list.h"
#include "services/collection/card_list_text.h"
#include "services/decks/deck_cards.h"
#include "services/decks/deck_store.h"
#include "services/files/atomic_write.h"
#include "services/games/games.h"

namespace cv::decks {

namespace {

std::string_view site_title(std::string_view board) {
  if (board == "commander") return "Commander";
  if (board == "companion") return "Companion";
  if (board == "extra") return "Extra";
  if (board == "sideboard") return "Sideboard";
  if (board == "maybeboard") return "Maybeboard";
  // Every other board, the mainboard included, is titled "Deck".
  return "Deck";
}

void append_count_line(std::string& out, const DeckCard& row) {
  out += std::to_string(row.quantity);
  out += ' ';
  out += row.card.name;
}

std::string plain_text(const Deck& deck, const std::vector<DeckCard>& rows) {
  // Deck "Elves" of format "commander" starts with "// Elves (commander)"; an absent or empty
  // description adds no line.
  std::string out = "// " + deck.name + " (" + deck.format + ")\n";
  if (deck.description && !deck.description->empty()) out += "// " + *deck.description + "\n";
  for (const std::string& board : collection::deck_sections_in_order(rows)) {
    // Each board gets a blank line and an upper-cased heading, e.g. "// SIDEBOARD".
    out += "\n// " + text::unicode_upper(board) + "\n";
    for (const DeckCard& row : rows) {
      if (row.category != board) continue;
      append_count_line(out, row);
      out += '\n';
    }
  }
  return out;
}

std::string site_text(const std::vector<DeckCard>& all_rows) {
  std::vector<DeckCard> rows;
  // Tokens are dropped before the section order is worked out, so no empty token section is
  // printed.
  for (const DeckCard& row : all_rows)
    if (row.category != "token") rows.push_back(row);
  std::string out;
  bool first = true;
  for (const std::string& board : collection::deck_sections_in_order(rows)) {
    // A blank line separates sections; none comes before the first.
    if (!first) out += '\n';
    first = false;
    out += site_title(board);
    out += '\n';
    for (const DeckCard& row : rows) {
      if (row.category != board) continue;
      append_count_line(out, row);
      const auto& set = row.card.set_code;
      const auto& number = row.card.collector_number;
      // The suffix needs both set code and number present and non-empty: "4 Name (ABC) 12" from
      // set "abc".
      if (set && number && !set->empty() && !number->empty()) out += " (" + text::unicode_upper(*set) + ") " + *number;
      out += '\n';
    }
  }
  return out;
}

}  // namespace

bool is_site_list_form(const std::optional<std::string>& form) {
  if (!form) return false;
  // Lower-casing lets "MTGA" or "Moxfield" match; an absent form gives the plain text.
  const std::string f = text::unicode_lower(*form);
  return f == "mtga" || f == "arena" || f == "moxfield";
}

std::string deck_list_text(const Deck& deck, const std::vector<DeckCard>& rows, bool site_form) {
  return site_form ? site_text(rows) : plain_text(deck, rows);
}

void export_deck(AppState& state, int64_t deck_id, const std::filesystem::path& path,
                 const std::optional<std::string>& form) {
  std::string text;
  {
    auto conn = state.db.lock();
    const Deck deck = query_deck_record(*conn, deck_id);
    text = deck_list_text(deck, load_deck_cards(*conn, deck_id), is_site_list_form(form));
  }
  // No lock is held while the file is written.
  files::write_file_atomically(path, text, {.live_database = state.database_path(), .mode = std::nullopt});
}

DeckImportResult import_deck(db::Connection& conn, std::string_view name, std::string_view format,
                             std::string_view text) {
  // One timestamp serves as both created_at and updated_at (?3 appears twice).
  const std::string now = cards::rfc3339_now();
  // The name is trimmed for this check and again when stored.
  require_short_deck_texts(std::string(collection::trim_white_space(name)), std::string(format), std::nullopt);
  const std::vector<collection::DecklistEntry> entries = collection::parse_decklist(text);
  // Checked before any write, so empty text leaves the database untouched.
  if (entries.empty()) throw AppError::invalid_input("no cards found in decklist");
  const std::string game = games::read_active_game(conn);

  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  auto deck = conn.prepare(
      "INSERT INTO decks (name, format, description, color_identity, game, created_at, updated_at, uid) "
      "VALUES (?1, ?2, '', '[]', ?4, ?3, ?3, " + std::string(kNewUid) + ")");
  // Bound in parameter order: ?1 name, ?2 format, ?3 now, ?4 game.
  deck.bind_all(collection::trim_white_space(name), format, now, game);
  deck.run();
  DeckImportResult result;
  result.deck_id = conn.last_insert_rowid();
  insert_default_categories(conn, result.deck_id, game);

  auto insert =
      conn.prepare("INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity) VALUES (?1, ?2, ?3, ?4)");
  cards::PrintingResolver resolver(conn, games::active_game_literal(conn));
  for (const collection::DecklistEntry& e : entries) {
    const auto printing = resolver.resolve(e.name, e.set_code, e.collector_number);
    // A line with no printing is only recorded; if every line fails, the deck is still created
    // with no rows.
    if (!printing) {
      result.unmatched.push_back(e.name);
      continue;
    }
    insert.bind_all(result.deck_id, *printing, e.board, e.quantity);
    insert.run();
    // Reset lets the same statement run again with the next row's values.
    insert.reset();
    // Counts rows, not copies: "3 Forest" adds one.
    ++result.imported;
  }
  // The refresh runs inside the transaction, after every row is in.
  refresh_deck_after_edit(conn, result.deck_id);
  tx.commit();
  return result;
}

}  // namespace cv::decks
