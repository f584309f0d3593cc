#pragma once

// What the session does with each message from the peer, and how this
// player's own chat lines and board leave.

#include <optional>
#include <string_view>

#include "netplay/session.h"

namespace cv::netplay {

// Applies one clamped message that a transport read for the session of
// `generation`. `source` is the link the message came through: once the
// session holds another link (or none) the message is dropped, so a reader
// stops applying messages after a `Bye`. Never throws.
void handle_net_message(const NetEventSink& sink, const NetplayState& state, const NetMessage& m,
                        uint64_t generation, std::optional<uint8_t> from_seat = std::nullopt,
                        const NetLink* source = nullptr) noexcept;

// The body of `netplay_chat`: trims, cuts to the chat limit, sends, logs.
void session_chat(const NetEventSink& sink, const NetplayState& state, std::string_view text);

// The body of `netplay_send_board`: the board is clamped like an incoming
// one (a face-down card leaves without its identity) and sent.
void send_own_board(const NetplayState& state, const PublicBoard& board);

}  // namespace cv::netplay
