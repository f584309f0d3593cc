/*
 * Bounds what a netplay message can carry, field by field: strings are cut by code point, lists
 * are shortened, numbers are clamped and card ids that are not catalogue ids are emptied.
 * sanitize_net_message dispatches on the message variant to the board, deck and text helpers; each
 * of these takes its argument by value and returns the bounded copy.
 */
#include "netplay/clamp.h"

#include <algorithm>

namespace cv::netplay {

namespace {

// Only a string longer than n bytes can hold more than n code points, so shorter strings are left
// untouched.
void cut(std::string& s, size_t n) {
  if (s.size() > n) s = truncate_chars(s, n);
}

void keep_catalogue_id(std::string& id) {
  if (!is_catalogue_id(id)) id.clear();
}

}  // namespace

std::string truncate_chars(std::string_view s, size_t n) {
  // Counts lead bytes. When the lead byte after the n-th is met, the prefix before it is returned,
  // so a multi-byte character is never split. "héllo" with n = 2 returns "hé", which is 3 bytes.
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // A code point starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

bool is_catalogue_id(std::string_view id) noexcept {
  // A leading '.' is refused, which rules out "." and ".."; '/', '\\' and spaces fail the
  // character set.
  if (id.empty() || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

void sanitize_public_cards(std::vector<PublicCard>& zone) {
  // Cards beyond kZoneCards (400) are dropped from the end of the zone.
  if (zone.size() > kZoneCards) zone.resize(kZoneCards);
  for (PublicCard& card : zone) {
    // Face-down cards are blanked before the cuts, so whatever the sender put there, the id ends
    // up empty and the name becomes the fixed placeholder.
    if (card.face_down) {
      card.id.clear();
      card.name = kFaceDownName;
    }
    cut(card.name, kNameChars);
    cut(card.id, kNameChars);
    // An empty id stays empty; a non-empty one that fails is_catalogue_id is cleared.
    if (!card.id.empty()) keep_catalogue_id(card.id);
    card.counters = std::clamp<int64_t>(card.counters, -999, 999);
  }
}

PublicBoard sanitize_public_board(PublicBoard board) {
  board.life = std::clamp<int64_t>(board.life, -9999, 9999);
  board.hand_count = std::clamp<int64_t>(board.hand_count, 0, 400);
  board.library_count = std::clamp<int64_t>(board.library_count, 0, 1000);
  sanitize_public_cards(board.battlefield);
  sanitize_public_cards(board.graveyard);
  sanitize_public_cards(board.exile);
  sanitize_public_cards(board.command);
  return board;
}

NetDeck sanitize_net_deck(NetDeck deck) {
  cut(deck.name, kNameChars);
  cut(deck.format, kNameChars);
  if (deck.cards.size() > kDeckLines) deck.cards.resize(kDeckLines);
  for (NetCard& line : deck.cards) {
    cut(line.name, kNameChars);
    line.qty = std::clamp<int64_t>(line.qty, 0, 999);
    if (!line.id.empty()) keep_catalogue_id(line.id);
  }
  return deck;
}

NetMessage sanitize_net_message(NetMessage m) {
  std::visit(
      [](auto& v) {
        using M = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<M, msg::Hello> || std::is_same_v<M, msg::Welcome>) {
          cut(v.player, kNameChars);
          if (v.deck) v.deck = sanitize_net_deck(std::move(*v.deck));
        } else if constexpr (std::is_same_v<M, msg::Chat>) {
          cut(v.text, kChatChars);
        } else if constexpr (std::is_same_v<M, msg::Board>) {
          v.board = sanitize_public_board(std::move(v.board));
        } else if constexpr (std::is_same_v<M, msg::Signal>) {
          // An oversized Signal payload is emptied whole rather than cut. Message types not listed
          // here pass through unchanged.
          if (v.payload.size() > kSignalBytes) v.payload.clear();
        } else if constexpr (std::is_same_v<M, msg::Bye>) {
          cut(v.reason, kNameChars);
        }
      },
      m);
  return m;
}

}  // namespace cv::netplay
