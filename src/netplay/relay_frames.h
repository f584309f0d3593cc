#pragma once

// Relay frames: the "t"-tagged JSON objects that travel as WebSocket text
// messages between a player and the relay. The relay never looks into the
// game: a peer message rides in a "data" frame's `payload` as plain text.
// Both directions are written and read here, so the program and our relay
// server speak one wire.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cv::netplay {

// What a player sends to the relay.
namespace client {
struct Host {
  uint32_t v = 1;  // 1: a two-player room, 2: a table of up to four
  std::string token;
  bool operator==(const Host&) const = default;
};
struct Join {
  uint32_t v = 1;
  std::string token;
  std::string code;
  bool operator==(const Join&) const = default;
};
struct Data {
  std::string payload;
  std::optional<uint8_t> to;
  bool operator==(const Data&) const = default;
};
struct Bye {
  bool operator==(const Bye&) const = default;
};
}  // namespace client

using ClientFrame = std::variant<client::Host, client::Join, client::Data, client::Bye>;

// What the relay sends to a player.
namespace server {
struct Hosting {
  std::string code;
  std::optional<uint8_t> seat;
  std::optional<uint8_t> seats;
  bool operator==(const Hosting&) const = default;
};
struct Joined {
  std::optional<uint8_t> seat;
  std::optional<std::vector<uint8_t>> peers;
  std::optional<uint8_t> seats;
  bool operator==(const Joined&) const = default;
};
struct PeerJoined {
  std::optional<uint8_t> seat;
  bool operator==(const PeerJoined&) const = default;
};
struct PeerLeft {
  std::optional<uint8_t> seat;
  bool operator==(const PeerLeft&) const = default;
};
struct Data {
  std::string payload;
  std::optional<uint8_t> from;
  bool operator==(const Data&) const = default;
};
struct Error {
  std::string message;
  std::optional<std::string> code;
  bool operator==(const Error&) const = default;
};
}  // namespace server

using ServerFrame =
    std::variant<server::Hosting, server::Joined, server::PeerJoined, server::PeerLeft, server::Data, server::Error>;

// Compact JSON: "t" first, then the members in declaration order. `token`
// is always written; `to` only when there is a target.
std::string relay_frame_json(const ClientFrame& f);

// One WebSocket message as it arrived. Anything but a text message holding a
// valid frame gives nothing; a frame that cannot be read is never an error.
std::optional<ServerFrame> parse_server_frame(bool is_text, std::string_view data);

// The relay's side: absent optional members are left out, so a two-player
// room's frames carry no seats at all.
std::string server_frame_json(const ServerFrame& f);
std::optional<ClientFrame> parse_client_frame(std::string_view text);

}  // namespace cv::netplay
