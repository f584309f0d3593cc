#pragma once

// Room codes of the local network: the host's IPv4 address and port packed
// into ten symbols, written "ABCDE-FGHJK". The code is the address itself;
// reading it back needs no server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::netplay {

inline constexpr std::string_view kRoomCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

struct LanEndpoint {
  uint32_t address = 0;  // first octet most significant
  uint16_t port = 0;
  bool operator==(const LanEndpoint&) const = default;
};

std::string ipv4_text(uint32_t address);
// "a.b.c.d:port"
std::string endpoint_text(const LanEndpoint& e);

std::string encode_room_code(const LanEndpoint& e);

// Only ASCII letters and digits, lower case raised.
std::string normalize_room_code(std::string_view text);

// The typed text as "a.b.c.d:port" (port 0 allowed), else as a code (port 0
// refused); nullopt when it is neither.
std::optional<LanEndpoint> parse_room_code(std::string_view text);

}  // namespace cv::netplay
