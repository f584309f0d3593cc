/*
 * Turns decks into share codes and back, and reads and writes the decks behind them. Export reads
 * a deck's name, format and rows, serialises them as JSON and wraps that in padded standard Base64
 * behind the prefix; decoding undoes those steps and checks each one. Import checks the decoded
 * texts, then creates the deck, its default categories and one row per resolved card in a single
 * immediate transaction, ending with the deck refresh.
 */
#include "services/decks/deck_codes.h"

#include <sodium.h>

#include "base/app_error.h"
#include "json/text_record.h"
#include "services/cards/card_record.h"
#include "services/cards/name_resolution.h"
#include "services/cards/stamp.h"
#include "services/collection/quantity.h"
#include "services/games/games.h"
#include "services/collection/card_list_text.h"
#include "services/decks/deck_cards.h"
#include "services/decks/deck_store.h"

namespace cv::decks {

std::string encode_deck_code(const ShareDeck& deck) {
  const std::string payload = json::to_json(deck);
  // The encoded length counts a terminating NUL: a 10-byte payload gives 16 characters plus 1, so
  // 17.
  std::string body(sodium_base64_ENCODED_LEN(payload.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(body.data(), body.size(), reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  body.resize(body.size() - 1);  // the terminating NUL
  return std::string(kDeckCodePrefix) + body;
}

ShareDeck decode_deck_code(std::string_view code) {
  std::string_view body = collection::trim_white_space(code);
  // Players paste the Base64 part alone too; it reads the same.
  if (body.substr(0, kDeckCodePrefix.size()) == kDeckCodePrefix) body.remove_prefix(kDeckCodePrefix.size());
  // Three bytes at most per four characters, plus 3 spare: 8 characters get room for 9, of which
  // at most 6 are used.
  std::string bytes(body.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  // With no characters to ignore, parsing stops at the first non-Base64 character, so `end` short
  // of the body's end rejects stray characters; the length test rejects unpadded input.
  const char* end = nullptr;
  // libsodium refuses bad padding and non-zero trailing bits itself.
  // An empty body is valid Base64 of no bytes, which are no deck.
  if (body.size() % 4 != 0 ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), body.data(), body.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != body.data() + body.size())
    throw AppError::invalid_input("not a valid Corvalunde deck code");
  bytes.resize(length);
  ShareDeck deck;
  // A truthy answer from read_text is taken as failure.
  if (bytes.empty() || json::read_text(bytes, deck)) throw AppError::invalid_input("deck code is corrupt");
  return deck;
}

ShareDeck share_deck(db::Connection& conn, int64_t deck_id) {
  auto head = conn.prepare("SELECT name, format FROM decks WHERE id = ?1");
  head.bind(1, deck_id);
  if (!head.step()) throw AppError::database("Query returned no rows");
  ShareDeck deck;
  deck.name = cards::read_required_text(head, 0);
  deck.format = cards::read_optional_text(head, 1).value_or(std::string(kCasualFormat));

  // The inner join leaves out rows whose printing is missing from card_printings.
  auto rows = conn.prepare(
      "SELECT p.name, dc.quantity, dc.category FROM deck_cards dc "
      "JOIN card_printings p ON p.scryfall_id = dc.scryfall_id WHERE dc.deck_id = ?1");
  rows.bind(1, deck_id);
  while (rows.step())
    deck.cards.push_back(
        {cards::read_required_text(rows, 0), cards::read_integer(rows, 1), cards::read_required_text(rows, 2)});
  return deck;
}

DeckImportResult import_deck_code(db::Connection& conn, const ShareDeck& deck) {
  // Texts are checked before the transaction opens, so a too-long name, format or category fails
  // with nothing written.
  require_short_deck_texts(std::string(collection::trim_white_space(deck.name)), deck.format, std::nullopt);
  for (const ShareCard& card : deck.cards) collection::require_short_text("category", card.c);
  const std::string now = cards::rfc3339_now();
  const std::string game = games::read_active_game(conn);

  // Immediate takes the write lock at once; deck, categories, rows and refresh commit together,
  // and a throw before commit leaves nothing written.
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  auto insert_deck = conn.prepare(
      "INSERT INTO decks (name, format, description, color_identity, game, created_at, updated_at, uid) "
      "VALUES (?1, ?2, '', '[]', ?4, ?3, ?3, " + std::string(kNewUid) + ")");
  insert_deck.bind_all(collection::trim_white_space(deck.name), deck.format, now, game);
  insert_deck.run();
  DeckImportResult result;
  result.deck_id = conn.last_insert_rowid();
  insert_default_categories(conn, result.deck_id, game);

  auto insert =
      conn.prepare("INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity) VALUES (?1,?2,?3,?4)");
  cards::PrintingResolver resolver(conn, games::active_game_literal(conn));
  for (const ShareCard& card : deck.cards) {
    // These rows are skipped without being listed as unmatched.
    if (card.q < 1) continue;
    const auto printing = resolver.resolve(card.n, std::nullopt, std::nullopt);
    if (!printing) {
      result.unmatched.push_back(card.n);
      continue;
    }
    insert.bind_all(result.deck_id, *printing, card.c, collection::stack_quantity(card.q));
    insert.run();
    insert.reset();
    ++result.imported;
  }
  // Runs inside the transaction, so the new deck's colour identity and timestamp are stored with
  // its rows.
  refresh_deck_after_edit(conn, result.deck_id);
  tx.commit();
  return result;
}

std::string export_deck_code(db::Connection& conn, int64_t deck_id) { return encode_deck_code(share_deck(conn, deck_id)); }

}  // namespace cv::decks
