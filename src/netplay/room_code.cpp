#include "netplay/room_code.h"

#include "services/cards/card_lookups.h"

namespace cv::netplay {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four decimal numbers 0..255, one to three digits each, no leading zero.
std::optional<uint32_t> parse_dotted(std::string_view s) {
  if (s.empty() || s.size() > 15) return std::nullopt;
  uint32_t address = 0;
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    size_t len = i - start;
    if (len == 0 || len > 3 || (len > 1 && s[start] == '0')) return std::nullopt;
    uint32_t v = 0;
    for (size_t k = start; k < i; ++k) v = v * 10 + static_cast<uint32_t>(s[k] - '0');
    if (v > 255) return std::nullopt;
    address = (address << 8) | v;
    ++parts;
    if (i == s.size()) break;
    if (s[i] != '.' || parts == 4) return std::nullopt;
    ++i;
  }
  if (parts != 4) return std::nullopt;
  return address;
}

std::optional<uint16_t> parse_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

int symbol_value(char c) {
  auto pos = kRoomCodeAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

}  // namespace

std::string ipv4_text(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
         "." + std::to_string(a & 255);
}

std::string endpoint_text(const LanEndpoint& e) { return ipv4_text(e.address) + ":" + std::to_string(e.port); }

std::string encode_room_code(const LanEndpoint& e) {
  const uint64_t value = (static_cast<uint64_t>(e.address) << 16) | e.port;
  std::string out;
  for (int i = 1; i <= 10; ++i) {
    out += kRoomCodeAlphabet[(value >> (5 * (10 - i))) & 31];
    if (i == 5) out += '-';
  }
  return out;
}

std::string normalize_room_code(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || is_digit(c)) {
      out += c;
    }
  }
  return out;
}

std::optional<LanEndpoint> parse_room_code(std::string_view text) {
  const std::string trimmed = cards::trim_unicode_space(text);
  if (auto colon = trimmed.rfind(':'); colon != std::string::npos) {
    auto address = parse_dotted(cards::trim_unicode_space(std::string_view(trimmed).substr(0, colon)));
    auto port = parse_port(cards::trim_unicode_space(std::string_view(trimmed).substr(colon + 1)));
    if (address && port) return LanEndpoint{*address, *port};
  }
  const std::string code = normalize_room_code(trimmed);
  if (code.size() != 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : code) {
    int v = symbol_value(c);
    if (v < 0) return std::nullopt;
    value = value * 32 + static_cast<uint64_t>(v);
  }
  const auto port = static_cast<uint16_t>(value & 0xFFFF);
  if (port == 0) return std::nullopt;
  return LanEndpoint{static_cast<uint32_t>((value >> 16) & 0xFFFFFFFFu), port};
}

}  // namespace cv::netplay
