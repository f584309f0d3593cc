#include "services/decks/deck_codes.h"

#include <sodium.h>

#include "base/app_error.h"
#include "json/text_record.h"
#include "services/cards/card_record.h"
#include "services/collection/card_list_text.h"
#include "services/decks/deck_store.h"

namespace cv::decks {

std::string encode_deck_code(const ShareDeck& deck) {
  const std::string payload = json::to_json(deck);
  std::string body(sodium_base64_ENCODED_LEN(payload.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(body.data(), body.size(), reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  body.resize(body.size() - 1);  // the terminating NUL
  return std::string(kDeckCodePrefix) + body;
}

ShareDeck decode_deck_code(std::string_view code) {
  std::string_view body = collection::trim_white_space(code);
  if (body.substr(0, kDeckCodePrefix.size()) == kDeckCodePrefix) body.remove_prefix(kDeckCodePrefix.size());
  std::string bytes(body.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // libsodium refuses bad padding and non-zero trailing bits itself.
  if (body.empty() || body.size() % 4 != 0 ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), body.data(), body.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != body.data() + body.size())
    throw AppError::invalid_input("not a valid Corvalunde deck code");
  bytes.resize(length);
  ShareDeck deck;
  if (json::read_text(bytes, deck)) throw AppError::invalid_input("deck code is corrupt");
  return deck;
}

ShareDeck share_deck(db::Connection& conn, int64_t deck_id) {
  auto head = conn.prepare("SELECT name, format FROM decks WHERE id = ?1");
  head.bind(1, deck_id);
  if (!head.step()) throw AppError::database("Query returned no rows");
  ShareDeck deck;
  deck.name = cards::read_required_text(head, 0);
  deck.format = cards::read_optional_text(head, 1).value_or(std::string(kCasualFormat));

  auto rows = conn.prepare(
      "SELECT p.name, dc.quantity, dc.category FROM deck_cards dc "
      "JOIN card_printings p ON p.scryfall_id = dc.scryfall_id WHERE dc.deck_id = ?1");
  rows.bind(1, deck_id);
  while (rows.step())
    deck.cards.push_back(
        {cards::read_required_text(rows, 0), cards::read_integer(rows, 1), cards::read_required_text(rows, 2)});
  return deck;
}

std::string export_deck_code(db::Connection& conn, int64_t deck_id) { return encode_deck_code(share_deck(conn, deck_id)); }

}  // namespace cv::decks
