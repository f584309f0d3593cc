/*
 * Drives two headless hosts through one short networked game by their commands: over loopback,
 * through a local test relay, and across a pair of network namespaces. play_a_game holds the
 * shared script. The first host opens a room and the second joins with its code. Each later step
 * waits on the other host's status or signal events before checking them. The tests differ in the
 * environment and namespace each host starts with, and in what they check afterwards: the room's
 * address and code, the relay's first frames, or a match record.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "netplay/room_code.h"
#include "support/test_relay.h"
#include "support/headless_host.h"
#include "support/temp_dir.h"

namespace {

using cv::json::Value;
using cv::test::HeadlessHost;
using cv::test::HostOptions;

// True as soon as one log entry of the status event has both the given sender and the given text;
// an event without such a line gives false.
bool has_line(const Value& status, const std::string& from, const std::string& text) {
  for (const auto& line : status["log"])
    if (line["from"] == from && line["text"] == text) return true;
  return false;
}

// Blocks until the host emits a status event that satisfies pred; the callers treat a null result
// as no such event.
Value status_where(HeadlessHost& h, const std::function<bool(const Value&)>& pred) {
  return h.wait_event("netplay://status", pred);
}

// Two hosts play one short game through their commands: host, join by code,
// a board with a face-down card, chat, a signal, and the host leaving. On
// the local network, or through the relay. Returns the room the first host
// opened.
Value play_a_game(HeadlessHost& ann, HeadlessHost& bob, bool relay = false) {
  auto room = ann.call(relay ? "netplay_host_relay" : "netplay_host", {{"player", "Ann"}});
  EXPECT_TRUE(room.ok) << room.value << ann.log();
  // Without a room there is no code to join with, so the rest of the script is skipped and an
  // empty value returned.
  if (!room.ok) return {};
  auto joined =
      bob.call(relay ? "netplay_join_relay" : "netplay_join", {{"code", room.value["room_code"]}, {"player", "Bob"}});
  EXPECT_TRUE(joined.ok) << joined.value << bob.log();
  EXPECT_FALSE(status_where(ann, [](const Value& s) { return s["peer_name"] == "Bob"; }).is_null()) << ann.log();
  Value b = status_where(bob, [](const Value& s) { return s["peer_name"] == "Ann"; });
  EXPECT_EQ(b["status"], "connected") << bob.log();
  EXPECT_EQ(b["transport"], relay ? "relay" : "lan");

  Value board = Value::parse(R"({"life":18,"hand_count":6,"library_count":50,
      "battlefield":[{"id":"e1","name":"Llanowar Elves","tapped":true},{"id":"0dcb0b57","name":"Hidden Gem","face_down":true}],
      "graveyard":[],"exile":[],"command":[]})");
  EXPECT_TRUE(ann.call("netplay_send_board", {{"board", board}}).ok);
  Value seen = status_where(bob, [](const Value& s) { return !s["peer_board"].is_null(); })["peer_board"];
  EXPECT_EQ(seen["life"], 18);
  EXPECT_EQ(seen["battlefield"][0]["name"], "Llanowar Elves");
  // The face-down card reaches the peer with an empty id and a generic name, while the face-up
  // card keeps its own name.
  EXPECT_EQ(seen["battlefield"][1]["id"], "");
  EXPECT_EQ(seen["battlefield"][1]["name"], "Face-down card");

  EXPECT_TRUE(bob.call("netplay_chat", {{"text", "good game"}}).ok);
  EXPECT_FALSE(status_where(ann, [](const Value& s) { return has_line(s, "Bob", "good game"); }).is_null());
  EXPECT_TRUE(bob.call("netplay_signal", {{"payload", "offer"}}).ok);
  // The signal's payload arrives at the other host unchanged, as the event's value.
  EXPECT_EQ(ann.wait_event("netplay://signal", [](const Value&) { return true; }), "offer");

  EXPECT_TRUE(ann.call("netplay_disconnect").ok);
  Value left = status_where(bob, [](const Value& s) { return s["status"] == "disconnected"; });
  // The peer sees the host leaving both as a disconnected status and as a system line in its log.
  EXPECT_TRUE(has_line(left, "system", "Peer left: left the session")) << left;
  return room.value;
}

TEST(TwoHosts, PlayOverLoopbackThroughTheirCommands) {
  cv::test::TempDir dir;
  // Both the listening and the probed address are pinned to loopback, so the room's address begins
  // with 127.0.0.1.
  const std::vector<std::pair<std::string, std::string>> loopback = {
      {"CORVALUNDE_LAN_LISTEN_ADDRESS", "127.0.0.1"}, {"CORVALUNDE_LAN_PROBE_ADDRESS", "127.0.0.1"}};
  HeadlessHost ann({dir / "ann", loopback, ""});
  HeadlessHost bob({dir / "bob", loopback, ""});
  Value room = play_a_game(ann, bob);
  // rfind from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(room["address"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
  // The match is recorded in the host's own data folder only.
  auto id = ann.call("record_match", {{"input", {{"game", "mtg"}, {"result", "win"}, {"opponent", "Bob"}, {"remote", true}}}});
  ASSERT_TRUE(id.ok) << id.value;
  EXPECT_EQ(ann.call("list_matches").value.size(), 1u);
  EXPECT_EQ(bob.call("list_matches").value.size(), 0u);
}

TEST(TwoHosts, PlayThroughTheRelay) {
  cv::test::TempDir dir;
  cv::test::TestRelay relay;
  const std::string base = "ws://127.0.0.1:" + std::to_string(relay.port());
  // Both hosts read the relay URL from the environment; the default relay each reports is that
  // base with /relay appended.
  const std::vector<std::pair<std::string, std::string>> env = {{"CORVALUNDE_RELAY_URL", base}};
  HeadlessHost ann({dir / "ann", env, ""});
  HeadlessHost bob({dir / "bob", env, ""});
  EXPECT_EQ(ann.call("netplay_default_relay").value, base + "/relay");
  EXPECT_TRUE(bob.call("netplay_set_access_token", {{"token", "bob-token"}}).ok);
  Value room = play_a_game(ann, bob, true);
  EXPECT_EQ(room["address"], base + "/relay");
  // The relay keeps the first frame of each connection. The joining host connects second, and its
  // frame carries the token set before joining, while the token never appears in that host's log.
  auto frames = relay->first_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].token, "bob-token");
  EXPECT_EQ(bob.log().find("bob-token"), std::string::npos);
}

// Runs a shell command; true when it exits 0.
bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Two namespaces joined by a veth pair, made here and removed again; nothing
// touches the machine's own interfaces.
class VethPair {
 public:
  // Names carry the process id so that parallel runs use distinct namespaces; the && chain stops
  // at the first failing command and leaves ok_ false.
  VethPair() : a_("cvplay-a-" + std::to_string(::getpid())), b_("cvplay-b-" + std::to_string(::getpid())) {
    ok_ = sh("ip netns add " + a_) && sh("ip netns add " + b_) &&
          sh("ip -n " + a_ + " link add veth-a type veth peer name veth-b netns " + b_) &&
          sh("ip -n " + a_ + " addr add 10.77.0.1/24 dev veth-a") && sh("ip -n " + b_ + " addr add 10.77.0.2/24 dev veth-b") &&
          sh("ip -n " + a_ + " link set lo up") && sh("ip -n " + b_ + " link set lo up") &&
          sh("ip -n " + a_ + " link set veth-a up") && sh("ip -n " + b_ + " link set veth-b up") &&
          // A default route lets the address probe pick the veth, as on a home network.
          sh("ip -n " + a_ + " route add default via 10.77.0.2") && sh("ip -n " + b_ + " route add default via 10.77.0.1");
  }
  // Both namespaces are deleted whether or not setup succeeded, and errors from ip are ignored.
  ~VethPair() {
    sh("ip netns del " + a_);
    sh("ip netns del " + b_);
  }
  bool ok() const { return ok_; }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

 private:
  std::string a_, b_;
  bool ok_ = false;
};

TEST(TwoHosts, PlayAcrossAVethPairWithTheRealPortAndProbe) {
  // Creating namespaces needs root, so without it the test is skipped rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root; CI runs as root";
  VethPair net;
  if (!net.ok()) GTEST_SKIP() << "could not make network namespaces with a veth pair (ip netns / veth unavailable here)";
  cv::test::TempDir dir;
  // No overrides: the hosts bind 0.0.0.0:47777 and probe the documentation
  // address, which inside the namespaces routes over the veth.
  HeadlessHost ann({dir / "ann", {}, net.a()});
  HeadlessHost bob({dir / "bob", {}, net.b()});
  Value room = play_a_game(ann, bob);
  EXPECT_EQ(room["address"], "10.77.0.1:47777");
  EXPECT_EQ(room["room_code"], cv::netplay::encode_room_code({(10u << 24) | (77u << 16) | 1u, 47777}));
}

}  // namespace
