#pragma once

// Peer messages: the JSON objects two players exchange over either
// transport. One writer and one strict reader; the transports add only their
// framing (a line on the local network, a relay frame through the relay).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"

namespace cv::netplay {

inline constexpr uint32_t kNetProtocolVersion = 1;

struct NetCard {
  std::string id;  // the printing's scryfall_id
  std::string name;
  int64_t qty = 0;
  std::string category;
  bool operator==(const NetCard&) const = default;
};

struct NetDeck {
  std::string name;
  std::string format;
  std::vector<NetCard> cards;
  bool operator==(const NetDeck&) const = default;
};

struct PublicCard {
  std::string id;
  std::string name;
  bool tapped = false;
  bool face_down = false;
  int64_t counters = 0;
  bool operator==(const PublicCard&) const = default;
};

struct PublicBoard {
  int64_t life = 0;
  int64_t hand_count = 0;
  int64_t library_count = 0;
  std::vector<PublicCard> battlefield;
  std::vector<PublicCard> graveyard;
  std::vector<PublicCard> exile;
  std::vector<PublicCard> command;
  bool operator==(const PublicBoard&) const = default;
};

namespace msg {
struct Hello {
  uint32_t protocol = kNetProtocolVersion;
  std::string player;
  std::optional<NetDeck> deck;
  bool operator==(const Hello&) const = default;
};
struct Welcome {
  uint32_t protocol = kNetProtocolVersion;
  std::string player;
  std::optional<NetDeck> deck;
  bool operator==(const Welcome&) const = default;
};
struct Chat {
  std::string text;
  bool operator==(const Chat&) const = default;
};
struct Board {
  PublicBoard board;
  bool operator==(const Board&) const = default;
};
struct Signal {
  std::string payload;
  bool operator==(const Signal&) const = default;
};
struct Ping {
  bool operator==(const Ping&) const = default;
};
struct Pong {
  bool operator==(const Pong&) const = default;
};
struct Bye {
  std::string reason;
  bool operator==(const Bye&) const = default;
};
}  // namespace msg

// The eight variants in their declaration order.
using NetMessage = std::variant<msg::Hello, msg::Welcome, msg::Chat, msg::Board, msg::Signal, msg::Ping, msg::Pong,
                                msg::Bye>;

// The tag a message travels under ("hello", "chat", ...).
std::string_view message_tag(const NetMessage& m) noexcept;

// Compact JSON, "type" first, then the members in declaration order; `deck`
// is always written (null when absent). Never fails.
std::string write_net_message(const NetMessage& m);
std::string write_public_board(const PublicBoard& b);
void write_public_board(json::Writer& w, const PublicBoard& b);

// The outcome of a read: the message, or why the text was refused.
struct ReadOutcome {
  std::optional<NetMessage> message;
  std::string error;
};

// Reads one complete JSON text (blanks around it allowed). Strict: repeated
// declared members, wrong value kinds, fractions or exponents in integers,
// more than 127 levels of nesting and anything after the value refuse it.
ReadOutcome read_net_message(std::string_view text);

// The same rules for a board that arrived as an already parsed value (the
// argument of `netplay_send_board`). nullopt on success, else the reason.
std::optional<std::string> read_public_board(const json::Value& v, PublicBoard& out);

}  // namespace cv::netplay

namespace cv::json {

// `PublicBoard` as a command argument and inside the status snapshot.
template <>
struct Kind<netplay::PublicBoard> {
  static std::string expectation() { return "struct PublicBoard"; }
  static ReadResult read(const Value& v, netplay::PublicBoard& out) { return netplay::read_public_board(v, out); }
  static void write(Writer& w, const netplay::PublicBoard& b) { netplay::write_public_board(w, b); }
};

}  // namespace cv::json
