#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cv::netplay {

enum class NetRole { Host, Guest };
enum class NetStatus { Idle, Listening, Connecting, Connected, Disconnected };

struct ChatLine {
  std::string from;
  std::string text;
  bool system = false;
};

// The one session record of the process; the transports fill the rest.
struct NetSession {
  std::string access_token;
  std::string player;
  std::vector<ChatLine> log;
  std::optional<std::string> room_code;
  std::optional<std::string> address;
  std::optional<std::string> peer_name;
  uint64_t generation = 0;
  std::optional<uint8_t> seat;
  std::optional<uint8_t> table_seats;
  std::optional<NetRole> role;
  std::optional<NetStatus> status;
};

// Shared handle to the session: threads that outlive a command keep a copy.
struct NetplayShared {
  std::mutex mutex;
  NetSession session;
};

struct NetplayState {
  std::shared_ptr<NetplayShared> shared = std::make_shared<NetplayShared>();
};

}  // namespace cv::netplay
