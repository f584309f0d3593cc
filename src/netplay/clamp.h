#pragma once

// Limits on what a peer can put into a message. Every message read from a
// peer, and every message this side sends, passes through here: texts are
// cut, lists shortened, numbers clamped and face-down cards lose their
// identity. Nothing is ever refused.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "netplay/protocol.h"

namespace cv::netplay {

inline constexpr size_t kNameChars = 64;
inline constexpr size_t kChatChars = 2000;
inline constexpr size_t kSignalBytes = 131072;
inline constexpr size_t kDeckLines = 1000;
inline constexpr size_t kZoneCards = 400;
inline constexpr std::string_view kFaceDownName = "Face-down card";

// The first `n` code points of `s` (all of it when it has no more).
std::string truncate_chars(std::string_view s, size_t n);

// A printing id as the catalogue writes them: letters, digits, '.', '_' and
// '-', not starting with '.'. The interface turns card ids into picture file
// names and addresses, so a peer's id that is not one is blanked on receipt.
bool is_catalogue_id(std::string_view id) noexcept;

void sanitize_public_cards(std::vector<PublicCard>& zone);
PublicBoard sanitize_public_board(PublicBoard board);
NetDeck sanitize_net_deck(NetDeck deck);
NetMessage sanitize_net_message(NetMessage m);

}  // namespace cv::netplay
