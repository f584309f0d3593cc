#pragma once

// corvalunde-relay: the WebSocket relay that puts the players of one room in
// touch. A host opens a room and gets an upper-case code; guests join with
// it. A two-player room (v 1) carries no seats; a table (v 2) has seats 0 to
// 3, the host in seat 0. "data" frames go to one seat or to every other
// seat; whoever leaves (bye or a closed connection) is announced with
// "peer_left"; a room lives as long as its host stays, once a guest has
// joined it.
//
// Everything runs on one Asio thread. The test hooks (answers chosen in
// advance, dropped sockets, raw frames) exist only when the options switch
// them on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cv::relay {

struct Limits {
  // The longest frame a player may send; a longer one closes its connection.
  size_t max_frame_bytes = 1u << 20;
  size_t max_rooms = 1000;
  // Counted from accept, so sockets that never finish their handshake count.
  size_t max_connections = 4000;
  // Frames and bytes waiting to go out to one connection. Once a frame fills
  // them, whoever sent it is not read again until that connection has caught
  // up, so a fast sender cannot get a slower reader dropped.
  size_t max_queue = 256;
  size_t max_queue_bytes = 4u << 20;
  // A connection whose queue stays full with no frame going out for this long
  // is stuck, and dropped so that it holds up its room no longer.
  std::chrono::milliseconds stall_timeout{15000};
  // Bytes waiting for all connections together; past it the connection with
  // the most waiting is dropped.
  size_t max_total_queue_bytes = 256u << 20;
  // Joins naming no open room: one connection is closed after this many.
  size_t max_failed_joins = 3;
  // One address (all players behind one NAT together) may name this many
  // rooms that don't exist in a row; then it earns one more try every
  // `failed_join_interval`, and every join from it is refused meanwhile.
  size_t address_failed_joins = 20;
  std::chrono::milliseconds failed_join_interval{3000};
  // Rooms one address may hold open at once: a few addresses must not fill
  // `max_rooms`.
  size_t max_rooms_per_address = 10;
  // A room that no guest has joined this long after it opened is closed.
  std::chrono::milliseconds unjoined_room_timeout{600000};
  // Connections one address may hold that are not in a room (from accept,
  // handshake included), so that one address cannot take every slot.
  size_t max_pending_per_address = 32;
  // TLS, the HTTP request and the WebSocket upgrade, from accept.
  std::chrono::milliseconds handshake_timeout{5000};
  // A connection must say "host" or "join" within this time.
  std::chrono::milliseconds first_frame_timeout{30000};
  // A connection that answers no ping for this long is closed.
  std::chrono::milliseconds idle_timeout{60000};
};

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 8787;  // 0: any free port
  Limits limits;
  // Both set: serve wss:// directly (a PEM certificate chain and its key).
  std::string tls_cert;
  std::string tls_key;
  // Behind a reverse proxy: a player's address is the last entry of the
  // X-Forwarded-For header the proxy sets, not the proxy's own.
  bool forwarded_for = false;
  bool test_hooks = false;
};

// What the relay saw as a connection's first frame (test hooks only).
struct SeenFrame {
  std::string tag;  // "host" or "join"
  uint32_t v = 0;
  std::string token;
  std::string code;
  std::chrono::steady_clock::time_point at;
};

// How the relay answers one of the next first frames (test hooks only).
struct HookAnswer {
  enum class Kind {
    Silent,  // never answer; the connection stays open
    Error,   // an "error" frame with `message` and `code`
    Drop,    // close the socket at once, without a closing handshake
    Raw,     // send `frames` as they are (text), then answer as usual
  };
  Kind kind = Kind::Silent;
  std::string message;
  std::string code;
  std::vector<std::string> frames;
};

class RelayServer {
 public:
  // Binds at once; throws std::runtime_error when it cannot.
  explicit RelayServer(ServerOptions options);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  uint16_t port() const;
  bool tls() const;
  // Serves on the calling thread until `stop` (or SIGINT/SIGTERM when
  // `handle_signals`).
  void run(bool handle_signals = false);
  // Serves on a thread of its own.
  void start();
  void stop();

  size_t room_count();
  size_t connection_count();

  // Test hooks; each does nothing (and finds nothing) unless switched on.
  // The first frames of the next connections get these answers, in order.
  // Answers a connection never came for (a client that gave up before its
  // first frame arrived) are dropped, so they don't answer the next test.
  void answer_next(std::vector<HookAnswer> answers);
  // First frames that carry exactly this token get "unauthorized".
  void refuse_token(std::string token);
  bool drop(const std::string& code, uint8_t seat);
  bool send_raw(const std::string& code, uint8_t seat, std::string data, bool binary = false);
  std::vector<SeenFrame> first_frames();
  // The host names that TLS clients asked for (SNI).
  std::vector<std::string> server_names();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace cv::relay
