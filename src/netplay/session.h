#pragma once

// The one netplay session of the process. Every command, transport thread
// and relay task reads and writes one record behind one lock; each change the
// interface must see is published as a status snapshot. A thread or task
// carries the generation its session started with and changes nothing once
// the record has moved on to another session.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/guarded.h"
#include "netplay/protocol.h"

namespace cv::netplay {

enum class NetRole { Host, Guest };
enum class NetStatus { Idle, Listening, Connecting, Connected, Disconnected };

std::string_view role_name(NetRole r) noexcept;
std::string_view status_name(NetStatus s) noexcept;

inline constexpr size_t kMaxLogLines = 500;
inline constexpr std::string_view kStatusEvent = "netplay://status";
inline constexpr std::string_view kSignalEvent = "netplay://signal";
inline constexpr std::string_view kTableSignalEvent = "netplay://table-signal";
inline constexpr std::string_view kAuthRefusedEvent = "netplay://auth-refused";

struct ChatLine {
  std::string from;
  std::string text;
  bool system = false;
  bool operator==(const ChatLine&) const = default;
};

// Another seat at a relay table.
struct SeatInfo {
  uint8_t seat = 0;
  std::optional<std::string> name;
  std::optional<std::string> deck_name;
  std::optional<PublicBoard> board;
};

// A live connection to the peer: `LanLink` on the local network, the relay's
// link through the relay. Used only outside the session lock.
class NetLink {
 public:
  virtual ~NetLink() = default;
  // Throws AppError.
  virtual void send(const NetMessage& m) = 0;
  // A link without seats ignores the target.
  virtual void send_to(const NetMessage& m, std::optional<uint8_t> seat) = 0;
  virtual void close() noexcept = 0;
  virtual std::string_view name() const noexcept = 0;
};

// A background part of a session that must end with it: the room's listener
// on the local network, or the relay's supervisor task. `stop` returns once
// the worker holds no more resources of the session (the listening port is
// free again); the worker then touches the record no more.
class SessionWorker {
 public:
  virtual ~SessionWorker() = default;
  virtual void stop() noexcept = 0;
};

struct NetSession {
  std::string access_token;
  std::string player;
  std::vector<ChatLine> log;
  std::optional<std::string> room_code;
  std::optional<std::string> address;
  std::optional<std::string> peer_name;
  std::optional<NetDeck> local_deck;
  std::optional<NetDeck> peer_deck;
  std::optional<PublicBoard> peer_board;
  std::map<uint8_t, SeatInfo> seats;
  std::shared_ptr<NetLink> link;
  std::shared_ptr<SessionWorker> worker;
  uint64_t generation = 0;
  std::optional<uint8_t> seat;
  std::optional<uint8_t> table_seats;
  std::optional<NetRole> role;
  std::optional<NetStatus> status;
};

// Where the local network's transport binds and probes; tests point these at
// loopback and shorten the waits.
struct LanOptions {
  std::string listen_address = "0.0.0.0";
  uint16_t port = 47777;
  // The probe only asks the routing table which interface leads here; a UDP
  // connect sends nothing. A documentation address, so that no real host is
  // named even in principle.
  std::string probe_target = "192.0.2.1";
  std::chrono::milliseconds connect_timeout{10000};
  // A peer that stops reading must not hold the command thread forever.
  std::chrono::milliseconds send_timeout{10000};
  // A vanished peer is noticed after about idle + interval × count.
  std::chrono::seconds keepalive_idle{30};
  std::chrono::seconds keepalive_interval{10};
  int keepalive_count = 3;
};

// The defaults with the environment's overrides:
// CORVALUNDE_LAN_LISTEN_ADDRESS and CORVALUNDE_LAN_PROBE_ADDRESS.
LanOptions lan_options_from_env();

// The relay's address, waits and limits; tests shorten the waits and trust
// a CA of their own.
struct RelayOptions {
  // The built-in relay: the one address the access token is ever sent to.
  std::string default_url = "wss://relay.corvalunde.app/relay";
  // How long a start waits for the relay's first answer.
  std::chrono::milliseconds start_timeout{20000};
  // Opening the WebSocket: connection, TLS and handshake.
  std::chrono::milliseconds connect_timeout{15000};
  // A rejoin the relay accepts but never answers counts as a failed attempt
  // after this long. (A first connection waits as long as the start.)
  std::chrono::milliseconds verdict_timeout{15000};
  // The waits before a guest's reconnection attempts 1, 2, ...; the last one repeats.
  std::vector<std::chrono::milliseconds> backoff{std::chrono::seconds(1),  std::chrono::seconds(2),
                                                 std::chrono::seconds(4),  std::chrono::seconds(8),
                                                 std::chrono::seconds(16), std::chrono::seconds(30)};
  uint32_t max_attempts = 8;
  std::chrono::milliseconds token_poll_interval{100};
  uint32_t token_poll_rounds = 30;
  // Messages held while a guest reconnects.
  size_t max_queued_messages = 1000;
  size_t max_queued_bytes = 16u << 20;
  // The longest frame either way (a peer message rides in it escaped).
  size_t max_frame_bytes = 2u << 20;
  // After a stop, how long the last queued frames may take before the socket is dropped.
  std::chrono::milliseconds stop_grace{2000};
  // A CA file to trust instead of the system's store (tests).
  std::string ca_file;
};

// The defaults with CORVALUNDE_RELAY_URL: the relay's base address
// ("wss://host[:port][/prefix]"), to which "/relay" is added.
RelayOptions relay_options_from_env();

// Hands events to the shell's sink until the process shuts netplay down; the
// sink itself may be gone by then, so threads never hold it directly.
class EventGate {
 public:
  void bind(EventSink* target);
  void close();
  void emit(std::string_view event, const std::string& payload_json);

 private:
  std::mutex mu_;
  EventSink* target_ = nullptr;
  bool closed_ = false;
};

// The event side of a session, shared by every thread and task it starts.
class NetEventSink {
 public:
  NetEventSink() = default;
  explicit NetEventSink(std::shared_ptr<EventGate> gate) : gate_(std::move(gate)) {}
  void emit_status(const std::string& snapshot_json) const { emit_event(kStatusEvent, snapshot_json); }
  void emit_event(std::string_view event, const std::string& payload_json) const {
    if (gate_) gate_->emit(event, payload_json);
  }

 private:
  std::shared_ptr<EventGate> gate_;
};

// The managed netplay state: a cheap handle to the one record. Copies share
// it; threads that outlive a command keep a copy.
class NetplayState {
 public:
  NetplayState();

  Guarded<NetSession>& session() const noexcept { return shared_->session; }
  // The sink of a command: events go to `target` from now on.
  NetEventSink sink(EventSink* target) const;
  const LanOptions& lan() const noexcept { return shared_->lan; }
  void set_lan_options(LanOptions o) { shared_->lan = std::move(o); }
  // Set before the first session starts; read by every relay start.
  const RelayOptions& relay() const noexcept { return shared_->relay; }
  void set_relay_options(RelayOptions o) { shared_->relay = std::move(o); }
  // Ends the live session and stops all events: the process is closing.
  void shutdown() noexcept;

 private:
  struct Shared {
    Guarded<NetSession> session;
    std::shared_ptr<EventGate> gate = std::make_shared<EventGate>();
    LanOptions lan;
    RelayOptions relay;
  };
  std::shared_ptr<Shared> shared_;
};

using SessionLock = Guarded<NetSession>::Lock;

// Command paths: throws AppError StateLocked when the lock is poisoned.
SessionLock lock_session(const NetplayState& state);
// Thread paths: nullopt when poisoned (they skip their change).
std::optional<SessionLock> try_lock_session(const NetplayState& state);
// A thread's top level: a fault (not an AppError) poisons the locks it unwound through.
template <class F>
void run_session_thread(F&& body) noexcept {
  try {
    body();
  } catch (const AppError&) {
    forget_unwound_locks();
  } catch (...) {
    poison_unwound_locks();
  }
}

// The status snapshot as the interface receives it.
std::string status_json(const NetSession& s);
// Locks, emits the snapshot while still holding the lock (so snapshots
// leave in the order they were taken), releases. Poisoned: nothing.
void publish_status(const NetEventSink& sink, const NetplayState& state);

void push_log_line(NetSession& s, std::string text);
void push_chat_line(NetSession& s, std::string from, std::string text);

// Sends through the current link, outside the lock, clamped like every
// message that leaves. Throws StateLocked or InvalidInput "not connected",
// or the link's own error.
void send_net_message(const NetplayState& state, const NetMessage& m, std::optional<uint8_t> target = std::nullopt);

// Ends whatever session is live: a new generation, link and worker taken
// out, the peer told "left the session", the link closed, then the worker
// stopped (so a relay's last frames still leave). Does not publish. Throws
// StateLocked.
void stop_session(const NetplayState& state);

}  // namespace cv::netplay
