#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netplay/lan.h"
#include "netplay/peer.h"
#include "support/event_recorder.h"

namespace {

using namespace cv::netplay;
using namespace std::chrono_literals;
using cv::json::Value;

// A port nobody listens on right now.
uint16_t free_port() {
  // Binding to port 0 lets the kernel pick an unused loopback port. getsockname reads the port
  // back, and closing the socket releases it for the caller.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

LanOptions loopback(uint16_t port) {
  LanOptions o;
  o.listen_address = "127.0.0.1";
  o.probe_target = "127.0.0.1";
  o.port = port;
  o.connect_timeout = 2s;
  o.send_timeout = 2s;
  return o;
}

// One player's side: its own session record and events.
struct Side {
  NetplayState state;
  cv::test::EventRecorder events;
  NetEventSink sink;
  // A port of 0 means "pick a free one". The sink is built with this Side's recorder, so
  // everything the state publishes for this player lands in events.
  explicit Side(uint16_t port = 0) {
    state.set_lan_options(loopback(port ? port : free_port()));
    sink = state.sink(&events);
  }
  // The destructor body runs before any member is destroyed, so the state is shut down while
  // events, which sink points to, still exists.
  ~Side() { state.shutdown(); }
  // Reads straight from the locked session, not from published events, so the result reflects the
  // state at the moment of the call.
  Value status() { return Value::parse(status_json(*lock_session(state))); }
  // Waits for a published snapshot that satisfies `pred`.
  Value wait(const std::function<bool(const Value&)>& pred) { return events.wait_for("netplay://status", pred); }
  Value wait_status(const std::string& status) {
    return wait([&](const Value& v) { return v["status"] == status; });
  }
  // Searches only the current snapshot's log, by text alone, ignoring who wrote the line.
  bool logged(const std::string& text) {
    auto st = status();
    for (const auto& line : st["log"])
      if (line["text"] == text) return true;
    return false;
  }
};

bool has_line(const Value& snapshot, const std::string& from, const std::string& text) {
  for (const auto& line : snapshot["log"])
    if (line["from"] == from && line["text"] == text) return true;
  return false;
}

// A bare TCP peer that speaks lines by hand.
class RawPeer {
 public:
  // The 5 s receive time-out keeps line() from blocking forever when the host sends nothing.
  // connected_ records whether the connect succeeded rather than throwing, so tests can assert
  // that a port refuses.
  explicit RawPeer(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawPeer() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE. send stops quietly on an
      // error or zero, leaving any failure to the host-side checks.
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // The next line, or nullopt at the end of the connection.
  std::optional<std::string> line() {
    while (true) {
      // Whole lines already buffered are returned first. Bytes after the newline stay in buffer_
      // for the next call, so one recv holding two lines loses neither.
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

// Takes the digits after the last colon of "host:port"; std::stoi throws if there are none.
uint16_t port_of(const HostedRoom& room) { return static_cast<uint16_t>(std::stoi(room.address.substr(room.address.rfind(':') + 1))); }

TEST(LanPlay, TwoSessionsPlayAndLeave) {
  Side host, guest;
  const NetDeck deck{"Elves", "modern", {{"e1", "Llanowar Elves", 4, "mainboard"}}};
  HostedRoom room = host_lan_session(host.sink, host.state, "Hana", deck);
  EXPECT_EQ(room.address, "127.0.0.1:" + std::to_string(host.state.lan().port));
  EXPECT_EQ(parse_room_code(room.room_code), (LanEndpoint{0x7F000001, host.state.lan().port}));
  Value listening = host.status();
  EXPECT_EQ(listening["status"], "listening");
  // While only listening, the transport is null. It becomes "lan" once a peer has connected, as
  // the guest snapshot below shows.
  EXPECT_TRUE(listening["transport"].is_null());
  EXPECT_EQ(listening["log"].back()["text"], "Hosting on " + room.address + " — share code " + room.room_code);

  // The code typed in lower case without its dash still finds the room, and is kept as typed.
  std::string typed = room.room_code;
  // Index 5 is the dash of the five-and-five layout, as in ABCDE-FGHJK. The dash is removed, then
  // every letter is lowercased.
  typed.erase(5, 1);
  for (auto& c : typed) c = static_cast<char>(std::tolower(c));
  join_lan_session(guest.sink, guest.state, typed, "Gus", std::nullopt);
  // Waits until a published snapshot names the host, which happens only after the greeting
  // exchange; the other fields are checked from that snapshot.
  Value g = guest.wait([](const Value& v) { return v["peer_name"] == "Hana"; });
  EXPECT_EQ(g["status"], "connected");
  EXPECT_EQ(g["room_code"], typed);
  EXPECT_EQ(g["transport"], "lan");
  EXPECT_EQ(g["peer_deck_name"], "Elves");
  EXPECT_TRUE(guest.logged("Connected to Hana."));
  Value h = host.wait([](const Value& v) { return v["peer_name"] == "Gus"; });
  EXPECT_EQ(h["status"], "connected");
  // The guest joined with no deck (nullopt), so the host has no deck name for it.
  EXPECT_TRUE(h["peer_deck_name"].is_null());
  EXPECT_TRUE(host.logged("Gus joined."));

  // The blanks are trimmed before sending. The line is logged on both sides under the sender's
  // name.
  session_chat(guest.sink, guest.state, "  good luck  ");
  EXPECT_FALSE(host.wait([](const Value& v) { return has_line(v, "Gus", "good luck"); }).is_null());
  EXPECT_TRUE(has_line(guest.status(), "Gus", "good luck"));

  // The second card is face down. The guest receives it with an empty id, the generic name
  // "Face-down card" and zero counters, so the hidden card's identity does not reach the other
  // side.
  send_own_board(host.state, {20, 7, 52, {{"e1", "Llanowar Elves", true, false, 1}, {"secret-id", "Secret", false, true, 0}}, {}, {}, {}});
  Value board = guest.wait([](const Value& v) { return !v["peer_board"].is_null(); })["peer_board"];
  EXPECT_EQ(board["battlefield"][0]["id"], "e1");
  EXPECT_EQ(board["battlefield"][1], Value::parse(R"({"id":"","name":"Face-down card","tapped":false,"face_down":true,"counters":0})"));

  send_net_message(guest.state, msg::Signal{R"({"candidate":"x"})"});
  EXPECT_EQ(host.events.wait_for("netplay://signal", [](const Value&) { return true; }), R"({"candidate":"x"})");

  // Stopping the host sends the reason "left the session", which the guest logs. The host goes
  // back to idle, while the guest is left disconnected with no transport.
  stop_session(host.state);
  Value left = guest.wait_status("disconnected");
  EXPECT_TRUE(left["transport"].is_null());
  EXPECT_TRUE(has_line(left, "system", "Peer left: left the session"));
  EXPECT_EQ(host.status()["status"], "idle");
}

TEST(LanPlay, ExactlyTheLineLimitPassesAndOneByteMoreDisconnects) {
  Side host;
  HostedRoom room = host_lan_session(host.sink, host.state, "Hana", std::nullopt);
  RawPeer peer(port_of(room));
  ASSERT_TRUE(peer.connected());
  host.wait_status("connected");
  // Builds a chat line whose size, newline included, is exactly total. With a 23-byte head and a
  // 3-byte tail, the check below of 2000 letters means kMaxLineBytes is 2026.
  auto chat_line = [](size_t total) {
    const std::string head = R"({"type":"chat","text":")", tail = "\"}\n";
    return head + std::string(total - head.size() - tail.size(), 'a') + tail;
  };
  // Blank and foreign lines are skipped; ill-formed UTF-8 arrives as U+FFFD.
  peer.send("\n   \nnot json\n{\"type\":\"chat\",\"text\":\"bad \xff byte\"}\n");
  EXPECT_FALSE(host.wait([](const Value& v) { return has_line(v, "peer", "bad \xEF\xBF\xBD byte"); }).is_null());
  peer.send(chat_line(kMaxLineBytes));
  EXPECT_FALSE(host.wait([](const Value& v) { return has_line(v, "peer", std::string(2000, 'a')); }).is_null());
  EXPECT_EQ(host.status()["status"], "connected");
  // One byte over closes the connection instead of truncating the line. The host logs "Peer
  // disconnected." and clears the transport.
  peer.send(chat_line(kMaxLineBytes + 1));
  Value gone = host.wait_status("disconnected");
  EXPECT_TRUE(has_line(gone, "system", "Peer disconnected."));
  EXPECT_TRUE(gone["transport"].is_null());
}

TEST(LanPlay, APeerOfAnotherVersionGetsTheMismatchByeAndClosesTheConnection) {
  Side host;
  HostedRoom room = host_lan_session(host.sink, host.state, "Hana", std::nullopt);
  auto peer = std::make_unique<RawPeer>(port_of(room));
  peer->send(R"({"type":"hello","protocol":2,"player":"Old"})" "\n");
  // The host answers the version-2 greeting with a bye naming both versions, as the first and only
  // line the peer reads.
  EXPECT_EQ(peer->line(), R"x({"type":"bye","reason":"protocol mismatch (theirs 2, ours 1)"})x");
  Value st = host.wait_status("disconnected");
  EXPECT_TRUE(has_line(st, "system",
                       "Rejected peer: incompatible version 2 (this build speaks 1). Both players need the same app version."));
  EXPECT_TRUE(st["peer_name"].is_null());
  // The connection is the peer's to end.
  EXPECT_EQ(st["transport"], "lan");
  peer.reset();
  st = host.wait([](const Value& v) { return has_line(v, "system", "Peer disconnected."); });
  EXPECT_EQ(st["status"], "disconnected");
  EXPECT_TRUE(st["transport"].is_null());
}

TEST(LanPlay, PortsAreTakenOverFreedAndWonByTheFirstGuest) {
  // The configured port is held by someone else: the room opens elsewhere.
  const uint16_t wanted = free_port();
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(wanted);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A listening socket on the wanted port forces the room onto another port, and the room code
  // carries that other port.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  Side host(wanted);
  HostedRoom moved = host_lan_session(host.sink, host.state, "Hana", std::nullopt);
  EXPECT_NE(port_of(moved), wanted);
  EXPECT_EQ(parse_room_code(moved.room_code)->port, port_of(moved));
  ::close(holder);

  // Stopping a room frees its port at once: the next room gets the wanted one.
  HostedRoom first = host_lan_session(host.sink, host.state, "Hana", std::nullopt);
  // With holder closed, the wanted port is free again, and the next room takes it.
  EXPECT_EQ(port_of(first), wanted);
  stop_session(host.state);
  // Nothing accepts on the port right after stop_session returns, so the listener is closed before
  // the call ends.
  EXPECT_FALSE(RawPeer(wanted).connected());
  HostedRoom again = host_lan_session(host.sink, host.state, "Hana", std::nullopt);
  EXPECT_EQ(port_of(again), wanted);

  // One guest per room: the first connection wins, the next finds no listener.
  RawPeer winner(wanted);
  ASSERT_TRUE(winner.connected());
  host.wait_status("connected");
  // Once the first guest is connected, a second connect is refused rather than queued, so only one
  // guest ever reaches the room.
  EXPECT_FALSE(RawPeer(wanted).connected());
}

TEST(LanPlay, JoinFailuresAreWordedAndLogged) {
  Side guest;
  try {
    // A malformed code is rejected before any connection attempt, leaving the status idle.
    join_lan_session(guest.sink, guest.state, "not a code", "Gus", std::nullopt);
    FAIL();
  } catch (const cv::AppError& e) {
    EXPECT_EQ(e.display(),
              "invalid input: that doesn't look like a room code — expected something like ABCDE-FGHJK");
  }
  EXPECT_EQ(guest.status()["status"], "idle");
  const uint16_t closed = free_port();
  const std::string where = "127.0.0.1:" + std::to_string(closed);
  try {
    // A plain "host:port" is accepted in place of a code. With nothing listening there, the thrown
    // text adds the system's reason. The session is left disconnected in the guest role, with both
    // the attempt and the failure logged.
    join_lan_session(guest.sink, guest.state, where, "Gus", std::nullopt);
    FAIL();
  } catch (const cv::AppError& e) {
    EXPECT_EQ(e.display(), "invalid input: could not reach " + where +
                               " — check both PCs are on the same network and the host allowed the app through the "
                               "firewall (Connection refused)");
  }
  Value st = guest.status();
  EXPECT_EQ(st["status"], "disconnected");
  EXPECT_EQ(st["role"], "guest");
  EXPECT_TRUE(has_line(st, "system", "Connecting to " + where + "…"));
  EXPECT_TRUE(has_line(st, "system", "Could not reach " + where + ": Connection refused"));
}

TEST(LanPlay, TheProbeFindsTheRouteWithoutSending) {
  // The probe returns the route's local IPv4 address as a number, or nullopt for a target that is
  // not an address. An unusable target then makes hosting fail with the worded error below.
  EXPECT_EQ(probe_lan_address("127.0.0.1"), 0x7F000001u);
  EXPECT_EQ(probe_lan_address("not an address"), std::nullopt);
  Side host;
  LanOptions o = host.state.lan();
  o.probe_target = "no address";
  host.state.set_lan_options(o);
  try {
    host_lan_session(host.sink, host.state, "Hana", std::nullopt);
    FAIL();
  } catch (const cv::AppError& e) {
    EXPECT_EQ(e.display(), "invalid input: could not determine this machine's LAN address");
  }
}

TEST(LanLines, ReadsLinesUpToTheLimit) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t limit;
    std::vector<std::string> lines;
  };
  // The cases show the limit counts the newline. "abcd" plus its newline is 5 bytes and passes a
  // limit of 5, while "abcde" plus its newline is 6 and stops reading, so the lines after it are
  // never delivered. Surrounding blanks and a trailing CR are trimmed, empty results are dropped,
  // and a final line without a newline is still delivered.
  const Case cases[] = {
      {"plain lines", "a\nb\n", 100, {"a", "b"}},
      {"blanks dropped and trimmed", " \n\t x \r\n\n", 100, {"x"}},
      {"last line without feed", "a\nb", 100, {"a", "b"}},
      {"line of exactly the limit", "abcd\nxy\n", 5, {"abcd", "xy"}},
      {"one byte over stops", "abcde\nxy\n", 5, {}},
      {"over-long later line stops there", "ab\nabcdef\nxy\n", 5, {"ab"}},
      {"ill-formed bytes replaced", "a\xc3\x28z\n", 100, {"a\xEF\xBF\xBD(z"}},
  };
  for (const auto& c : cases) {
    int fds[2];
    // Shutting down the write end gives read_lines an end of file after the last byte, so it
    // returns instead of blocking. The callback returns true to keep reading.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    ::shutdown(fds[1], SHUT_WR);
    std::vector<std::string> got;
    read_lines(fds[0], [&](std::string_view l) {
      got.emplace_back(l);
      return true;
    }, c.limit);
    EXPECT_EQ(got, c.lines) << c.what;
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
