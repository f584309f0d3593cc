#pragma once

// Play over the local network: one side opens a TCP room and shows a room
// code, the other connects to it. Messages travel one per line.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "netplay/room_code.h"
#include "netplay/session.h"

namespace cv::netplay {

// Longest line a peer may send, its line feed included.
inline constexpr size_t kMaxLineBytes = 1048576;

struct HostedRoom {
  std::string room_code;
  std::string address;
};
std::string hosted_room_json(const HostedRoom& room);

// Opens a room on the configured port (another free one when it is taken)
// and waits for one guest on a thread of its own. The first connection wins
// the room: the listener closes after it. Throws AppError.
HostedRoom host_lan_session(const NetEventSink& sink, const NetplayState& state, std::string player,
                            std::optional<NetDeck> deck);

// Connects to the room of a code (or "a.b.c.d:port") and says Hello. Throws AppError.
void join_lan_session(const NetEventSink& sink, const NetplayState& state, std::string_view code, std::string player,
                      std::optional<NetDeck> deck);

// This machine's address on the local network: the local end of a UDP
// socket "connected" to `probe_target` (nothing is sent), or nullopt.
std::optional<uint32_t> probe_lan_address(const std::string& probe_target);

// The local network's link: the write half of one connected socket.
class LanLink : public NetLink {
 public:
  LanLink(int write_fd, std::shared_ptr<std::atomic<bool>> closed) : fd_(write_fd), closed_(std::move(closed)) {}
  ~LanLink() override;
  void send(const NetMessage& m) override;
  void send_to(const NetMessage& m, std::optional<uint8_t>) override { send(m); }
  void close() noexcept override;
  std::string_view name() const noexcept override { return "lan"; }

 private:
  std::mutex mu_;
  int fd_;
  std::shared_ptr<std::atomic<bool>> closed_;
};

// Makes a connected socket the session's link and starts its reader, unless
// the session has moved past `generation` (then the socket is closed).
// Throws AppError.
std::shared_ptr<LanLink> attach_lan_peer(const NetEventSink& sink, const NetplayState& state, int fd,
                                         uint64_t generation);

// Reads newline-ended lines from `fd` until the connection ends, a line
// grows past `max_line` bytes (line feed included) or `on_line` returns
// false. Each line arrives as valid UTF-8 (ill-formed bytes become U+FFFD),
// trimmed, and only when not blank. A last line without a line feed counts.
void read_lines(int fd, const std::function<bool(std::string_view)>& on_line, size_t max_line = kMaxLineBytes);

}  // namespace cv::netplay
