#include "netplay/peer.h"

#include "netplay/clamp.h"
#include "services/cards/card_lookups.h"

namespace cv::netplay {

namespace {

// Runs `change` under the lock when the session is still the one the
// message belongs to (and still holds the link it came through). Returns
// whether it ran.
template <class F>
bool if_current(const NetplayState& state, uint64_t generation, const NetLink* source, F&& change) {
  auto lock = try_lock_session(state);
  if (!lock) return false;
  NetSession& s = **lock;
  if (s.generation != generation) return false;
  if (source && s.link.get() != source) return false;
  change(s);
  return true;
}

// The reply goes through the link the message came in on, so a reader of an
// ended session never answers into a newer one. At a table it goes to the
// sending seat only.
void reply(const std::shared_ptr<NetLink>& link, const NetMessage& m, std::optional<uint8_t> to) noexcept {
  if (!link) return;
  try {
    link->send_to(sanitize_net_message(m), to);
  } catch (...) {
    // A failed answer is ignored.
  }
}

// The table seat a message came from, when the session keeps an entry for it.
SeatInfo* seat_of(NetSession& s, std::optional<uint8_t> from) {
  if (!from) return nullptr;
  auto it = s.seats.find(*from);
  return it == s.seats.end() ? nullptr : &it->second;
}

void close_link(const std::shared_ptr<NetLink>& link) noexcept {
  if (link) link->close();
}

template <class M>
void on_greeting(const NetEventSink& sink, const NetplayState& state, const M& m, uint64_t generation,
                 std::optional<uint8_t> from, const NetLink* source) {
  constexpr bool hello = std::is_same_v<M, msg::Hello>;
  const uint32_t ours = kNetProtocolVersion;
  if (m.protocol == ours) {
    std::shared_ptr<NetLink> link;
    std::optional<msg::Welcome> answer;
    bool applied = if_current(state, generation, source, [&](NetSession& s) {
      s.peer_name = m.player;
      s.peer_deck = m.deck;
      s.status = NetStatus::Connected;
      if (SeatInfo* seat = seat_of(s, from)) {
        seat->name = m.player;
        seat->deck_name = m.deck ? std::optional(m.deck->name) : std::nullopt;
      }
      if constexpr (hello) {
        push_log_line(s, m.player + " joined.");
        answer = msg::Welcome{ours, s.player, s.local_deck};
        link = s.link;
      } else {
        push_log_line(s, "Connected to " + m.player + ".");
      }
    });
    if (!applied) return;
    if (answer) reply(link, *answer, from);
  } else {
    // The peer is told and the session reports the refusal; the link stays
    // for the peer to close (or the next start to end).
    const std::string theirs = std::to_string(m.protocol);
    if constexpr (hello) {
      std::shared_ptr<NetLink> current;
      if (!if_current(state, generation, source, [&](NetSession& s) { current = s.link; })) return;
      reply(current, msg::Bye{"protocol mismatch (theirs " + theirs + ", ours " + std::to_string(ours) + ")"}, from);
    }
    bool applied = if_current(state, generation, source, [&](NetSession& s) {
      if constexpr (hello) {
        push_log_line(s, "Rejected peer: incompatible version " + theirs + " (this build speaks " +
                             std::to_string(ours) + "). Both players need the same app version.");
      } else {
        push_log_line(s, "Host speaks protocol " + theirs + ", this build speaks " + std::to_string(ours) +
                             ". Both players need the same app version.");
      }
      s.status = NetStatus::Disconnected;
    });
    if (!applied) return;
  }
  publish_status(sink, state);
}

void on_bye(const NetEventSink& sink, const NetplayState& state, const msg::Bye& m, uint64_t generation,
            std::optional<uint8_t> from, const NetLink* source) {
  std::shared_ptr<NetLink> ended;
  bool table = false;
  bool applied = if_current(state, generation, source, [&](NetSession& s) {
    if (from && s.seat) {
      // One player leaving a table ends nobody else's session: the relay's
      // own notice of the free seat follows.
      table = true;
      return;
    }
    if (s.link && s.role == NetRole::Host && s.link->name() == "relay") {
      // The relay keeps the room open for the guest to come back.
      s.status = NetStatus::Listening;
      s.peer_name.reset();
      s.peer_deck.reset();
      push_log_line(s, "Opponent left: " + m.reason + ". The room is still open — they can rejoin with the same code.");
      return;
    }
    push_log_line(s, "Peer left: " + m.reason);
    s.status = NetStatus::Disconnected;
    ended = std::move(s.link);
    s.link.reset();
  });
  if (!applied || table) return;
  close_link(ended);
  publish_status(sink, state);
}

}  // namespace

void handle_net_message(const NetEventSink& sink, const NetplayState& state, const NetMessage& m,
                        uint64_t generation, std::optional<uint8_t> from_seat, const NetLink* source) noexcept {
  run_session_thread([&] {
    // Messages of an ended session are dropped without a trace.
    if (!if_current(state, generation, source, [](NetSession&) {})) {
      if (try_lock_session(state)) return;
      // A poisoned lock: go on without the check; changes are skipped below.
    }
    std::visit(
        [&](const auto& v) {
          using M = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<M, msg::Hello> || std::is_same_v<M, msg::Welcome>) {
            on_greeting(sink, state, v, generation, from_seat, source);
          } else if constexpr (std::is_same_v<M, msg::Chat>) {
            if (if_current(state, generation, source, [&](NetSession& s) {
                  const SeatInfo* seat = seat_of(s, from_seat);
                  push_chat_line(s, seat && seat->name ? *seat->name : s.peer_name.value_or("peer"), v.text);
                }))
              publish_status(sink, state);
          } else if constexpr (std::is_same_v<M, msg::Board>) {
            if (if_current(state, generation, source, [&](NetSession& s) {
                  s.peer_board = v.board;
                  if (SeatInfo* seat = seat_of(s, from_seat)) seat->board = v.board;
                }))
              publish_status(sink, state);
          } else if constexpr (std::is_same_v<M, msg::Signal>) {
            if (v.payload.empty()) return;
            json::Writer w;
            if (from_seat) {
              w.begin_object().key("from").uinteger(*from_seat).key("payload").string(v.payload).end_object();
              sink.emit_event(kTableSignalEvent, w.take());
            } else {
              w.string(v.payload);
              sink.emit_event(kSignalEvent, w.take());
            }
          } else if constexpr (std::is_same_v<M, msg::Ping>) {
            std::shared_ptr<NetLink> link;
            if (if_current(state, generation, source, [&](NetSession& s) { link = s.link; }))
              reply(link, msg::Pong{}, from_seat);
          } else if constexpr (std::is_same_v<M, msg::Pong>) {
            // Nothing to do: the probe was answered.
          } else if constexpr (std::is_same_v<M, msg::Bye>) {
            on_bye(sink, state, v, generation, from_seat, source);
          }
        },
        m);
  });
}

void session_chat(const NetEventSink& sink, const NetplayState& state, std::string_view text) {
  // Cut to what the peer keeps, so that both logs hold the same line.
  std::string line = truncate_chars(cards::trim_unicode_space(text), kChatChars);
  if (line.empty()) return;
  send_net_message(state, msg::Chat{line});
  {
    auto s = lock_session(state);
    push_chat_line(*s, s->player, std::move(line));
  }
  publish_status(sink, state);
}

void send_own_board(const NetplayState& state, const PublicBoard& board) {
  send_net_message(state, msg::Board{sanitize_public_board(board)});
}

}  // namespace cv::netplay
