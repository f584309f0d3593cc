#pragma once

// Play through a relay: a WebSocket server that puts the players of one
// room in touch. A start opens or joins a room and waits (with a limit) for
// the relay's first answer; one supervisor per session then owns the
// connection, reconnects a guest whose connection broke, and sends what the
// session queues through its link.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netplay/lan.h"
#include "netplay/session.h"
#include "state/app_state.h"

namespace cv::netplay {

// Relay texts (error messages) are cut to this many characters before they
// reach the log, an error or an event.
inline constexpr size_t kRelayTextChars = 300;

// The relay address to use: the `relay_url` setting, trimmed, when it is
// not blank, else the built-in one. Throws StateLocked only.
std::string read_relay_url(AppState& app, const NetplayState& net);

// Opens a room (no code) or joins one. Blocks until the relay's first
// answer, at most the start timeout. Throws AppError.
HostedRoom start_relay_session(const NetEventSink& sink, const NetplayState& state, std::string_view url,
                               std::optional<std::string> code, std::string player, std::optional<NetDeck> deck,
                               bool table);
// The code trimmed and upper-cased, then `start_relay_session`.
void join_relay_session(const NetEventSink& sink, const NetplayState& state, std::string_view url,
                        std::string_view code, std::string player, std::optional<NetDeck> deck, bool table);

// Stores what the relay says of the table: this side's seat (below 4), the
// table size (at most 4) and empty entries for the seats already taken.
void apply_seat_info(const NetplayState& state, uint64_t generation, std::optional<uint8_t> seat,
                     std::optional<uint8_t> seats, const std::optional<std::vector<uint8_t>>& peers);

// One item of a session's relay queue: a "data" frame ready to go, or the
// link's close.
struct RelayCommand {
  enum class Kind { Send, Close } kind = Kind::Send;
  std::string frame;
};

// Many senders (the link), one receiver (the supervisor). Ordered, never
// blocks a sender, capped so that a long reconnection cannot fill memory.
class RelayQueue {
 public:
  RelayQueue(size_t max_items, size_t max_bytes) : max_items_(max_items), max_bytes_(max_bytes) {}

  // Throws InvalidInput when the receiver is gone or the queue is full.
  void push(std::string frame);
  void push_close() noexcept;
  // The last sending end is gone: the receiver sees the queue end.
  void senders_gone() noexcept;

  std::optional<RelayCommand> pop();
  // Nothing left and no sender any more.
  bool ended() const;
  void receiver_gone() noexcept;
  // Called (on the pushing thread) after every change the receiver must see.
  void set_notify(std::function<void()> notify);

 private:
  void notify_locked() noexcept;

  mutable std::mutex mu_;
  std::deque<RelayCommand> items_;
  size_t bytes_ = 0;
  size_t max_items_;
  size_t max_bytes_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
  std::function<void()> notify_;
};

// The session's link on the relay: it only queues. Dropping the last copy
// ends the queue, which closes the connection.
class RelayLink : public NetLink {
 public:
  RelayLink(std::shared_ptr<RelayQueue> queue, size_t max_frame_bytes)
      : queue_(std::move(queue)), max_frame_bytes_(max_frame_bytes) {}
  ~RelayLink() override { queue_->senders_gone(); }
  void send(const NetMessage& m) override { send_to(m, std::nullopt); }
  void send_to(const NetMessage& m, std::optional<uint8_t> seat) override;
  void close() noexcept override { queue_->push_close(); }
  std::string_view name() const noexcept override { return "relay"; }

 private:
  std::shared_ptr<RelayQueue> queue_;
  size_t max_frame_bytes_;
};

}  // namespace cv::netplay
