/*
 * Tests of the netplay session state. A fixture sets up a connected session by hand, with a
 * FakeLink that records every message sent through it. Messages are fed in through
 * handle_net_message as if a reader thread had received them. Each test then checks the result
 * through status_json, the session log, the recorded interface events, and what the link sent or
 * whether it was closed.
 */
#include <gtest/gtest.h>

#include "netplay/peer.h"
#include "netplay/session.h"
#include "support/event_recorder.h"

namespace {

using namespace cv::netplay;
using cv::json::Value;

// A link that keeps what is sent through it.
class FakeLink : public NetLink {
 public:
  explicit FakeLink(std::string name = "lan") : name_(std::move(name)) {}
  // Holds mu_ so that sent() can copy the list safely while other threads send; once close() has
  // run, every send throws, like a dead connection.
  void send(const NetMessage& m) override {
    std::lock_guard lock(mu_);
    if (closed_) throw cv::AppError::invalid_input("send failed: closed");
    sent_.push_back(m);
  }
  // Records the seat first and then goes through send, so a seat-targeted message also appears in
  // sent().
  void send_to(const NetMessage& m, std::optional<uint8_t> seat) override {
    targets_.push_back(seat);
    send(m);
  }
  void close() noexcept override { closed_ = true; }
  std::string_view name() const noexcept override { return name_; }

  std::vector<NetMessage> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  bool closed() const { return closed_; }
  // Public so tests can check which seat a message was addressed to.
  std::vector<std::optional<uint8_t>> targets_;

 private:
  std::string name_;
  std::mutex mu_;
  std::vector<NetMessage> sent_;
  std::atomic<bool> closed_{false};
};

struct SessionTest : ::testing::Test {
  NetplayState state;
  cv::test::EventRecorder events;
  // The sink is bound to this state, and every event it emits lands in events, where tests read it
  // by channel.
  NetEventSink sink = state.sink(&events);
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();

  // A connected session of generation 1 with the fake link.
  uint64_t connect(NetRole role = NetRole::Host) {
    // Fields are written directly instead of through a handshake; generation 1 matches deliver's
    // default, so delivered messages count as current.
    auto s = lock_session(state);
    s->generation = 1;
    s->role = role;
    s->status = NetStatus::Connected;
    s->player = "Me";
    s->local_deck = NetDeck{"Mine", "modern", {}};
    s->link = link;
    return 1;
  }
  Value status() { return Value::parse(status_json(*lock_session(state))); }
  std::vector<std::string> log_texts() {
    std::vector<std::string> out;
    const Value st = status();
    for (const auto& line : st["log"]) out.push_back(line["text"]);
    return out;
  }
  void deliver(const NetMessage& m, uint64_t generation = 1, std::optional<uint8_t> seat = std::nullopt) {
    // Passes the fixture's link as the reader's link, so delivery looks like it came from the
    // session's own connection unless a test swaps s->link.
    handle_net_message(sink, state, m, generation, seat, link.get());
  }
};

TEST_F(SessionTest, AFreshProcessReportsIdle) {
  EXPECT_EQ(status_json(*lock_session(state)),
            R"({"role":null,"status":"idle","room_code":null,"address":null,"player":"","peer_name":null,)"
            R"("peer_deck_name":null,"local_deck_name":null,"transport":null,"log":[],"peer_board":null,)"
            R"("seat":null,"table_seats":null,"seats":[]})");
}

TEST_F(SessionTest, StopSaysByeClosesTheLinkAndKeepsRoleAndLog) {
  connect();
  {
    auto s = lock_session(state);
    s->room_code = "CODE";
    s->address = "1.2.3.4:5";
    s->peer_name = "Peer";
    s->peer_board = PublicBoard{};
    push_log_line(*s, "kept");
  }
  stop_session(state);
  EXPECT_EQ(link->sent(), std::vector<NetMessage>{msg::Bye{"left the session"}});
  EXPECT_TRUE(link->closed());
  Value st = status();
  EXPECT_EQ(st["role"], "host");
  EXPECT_EQ(st["status"], "idle");
  for (const char* k : {"room_code", "address", "peer_name", "peer_board", "transport"}) EXPECT_TRUE(st[k].is_null()) << k;
  EXPECT_EQ(st["local_deck_name"], "Mine");
  EXPECT_EQ(log_texts(), std::vector<std::string>{"kept"});
  // Each stop raises the generation by one, from 1 to 2 to 3; the second stop finds no link, so
  // sent() still holds the single Bye.
  stop_session(state);
  EXPECT_EQ(lock_session(state)->generation, 3u);
  EXPECT_EQ(link->sent().size(), 1u);
}

TEST_F(SessionTest, SendingWithoutALinkFailsAndChangesNothing) {
  const std::string before = status_json(*lock_session(state));
  try {
    send_net_message(state, msg::Chat{"x"});
    FAIL();
  } catch (const cv::AppError& e) {
    EXPECT_EQ(e.display(), "invalid input: not connected");
  }
  EXPECT_THROW(session_chat(sink, state, "hello"), cv::AppError);
  // Text that is only whitespace, including the ideographic space U+3000, is dropped before the
  // connection check, so it does not throw.
  EXPECT_NO_THROW(session_chat(sink, state, " \t\u3000"));
  EXPECT_EQ(status_json(*lock_session(state)), before);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(SessionTest, TheLogKeepsTheNewest500Lines) {
  connect();
  {
    auto s = lock_session(state);
    for (int i = 0; i < 500; ++i) push_log_line(*s, std::to_string(i));
  }
  deliver(msg::Chat{"from the peer"});
  auto texts = log_texts();
  ASSERT_EQ(texts.size(), 500u);
  EXPECT_EQ(texts.front(), "1");
  EXPECT_EQ(texts.back(), "from the peer");
}

TEST_F(SessionTest, HandshakeAnswersAndNamesThePeer) {
  connect();
  NetDeck theirs{"Theirs", "legacy", {{"a", "A", 1, "mainboard"}}};
  // A chat arriving before Hello has no peer name yet, so it is logged as from "peer"; the later
  // chat is logged as from "Ann".
  deliver(msg::Chat{"early"});
  deliver(msg::Hello{1, "Ann", theirs});
  EXPECT_EQ(link->sent(), std::vector<NetMessage>{(msg::Welcome{1, "Me", NetDeck{"Mine", "modern", {}}})});
  Value st = status();
  EXPECT_EQ(st["status"], "connected");
  EXPECT_EQ(st["peer_name"], "Ann");
  EXPECT_EQ(st["peer_deck_name"], "Theirs");
  EXPECT_EQ(st["log"][0], Value::parse(R"({"from":"peer","text":"early","system":false})"));
  EXPECT_EQ(st["log"][1]["text"], "Ann joined.");
  deliver(msg::Chat{"later"});
  EXPECT_EQ(status()["log"][2]["from"], "Ann");
  deliver(msg::Ping{});
  EXPECT_EQ(link->sent().back(), NetMessage(msg::Pong{}));
  ASSERT_FALSE(events.payloads("netplay://status").empty());
  EXPECT_EQ(events.payloads("netplay://status").back(), status());
}

// The refusal is told and shown; the link is the peer's to close (a relay
// host's room stays open for a guest of the right version).
TEST_F(SessionTest, AnotherVersionIsRefusedAndTheLinkLeftInPlace) {
  connect();
  // The peer sends protocol 2 while this build speaks 1, so the session answers with a Bye and
  // resets the peer's details.
  deliver(msg::Hello{2, "Old", std::nullopt});
  EXPECT_EQ(link->sent(), std::vector<NetMessage>{msg::Bye{"protocol mismatch (theirs 2, ours 1)"}});
  EXPECT_FALSE(link->closed());
  Value st = status();
  EXPECT_EQ(st["status"], "disconnected");
  EXPECT_TRUE(st["peer_name"].is_null());
  EXPECT_EQ(st["transport"], "lan");
  EXPECT_EQ(log_texts().back(),
            "Rejected peer: incompatible version 2 (this build speaks 1). Both players need the same app version.");
}

TEST_F(SessionTest, AHostOfAnotherVersionIsLeftWithoutAnswer) {
  connect(NetRole::Guest);
  // As a guest, a Welcome with version 0 is refused in the log only; nothing is sent back.
  deliver(msg::Welcome{0, "Host", std::nullopt});
  EXPECT_TRUE(link->sent().empty());
  EXPECT_FALSE(link->closed());
  Value st = status();
  EXPECT_EQ(st["status"], "disconnected");
  EXPECT_TRUE(st["peer_name"].is_null());
  EXPECT_EQ(st["transport"], "lan");
  EXPECT_EQ(log_texts().back(),
            "Host speaks protocol 0, this build speaks 1. Both players need the same app version.");
}

TEST_F(SessionTest, ByeEndsALocalSessionButKeepsARelayRoomOpen) {
  connect();
  deliver(msg::Board{PublicBoard{5, 0, 0, {}, {}, {}, {}}});
  deliver(msg::Bye{"gone"});
  EXPECT_EQ(status()["status"], "disconnected");
  EXPECT_TRUE(status()["transport"].is_null());
  EXPECT_TRUE(link->closed());
  EXPECT_EQ(log_texts().back(), "Peer left: gone");
  // After the Bye the session is disconnected, so this chat adds nothing to the log.
  deliver(msg::Chat{"after bye"});
  EXPECT_EQ(log_texts().back(), "Peer left: gone");

  // A second round on a link named "relay": there a Bye returns the host to listening and keeps
  // the last board, life 7.
  link = std::make_shared<FakeLink>("relay");
  connect();
  deliver(msg::Hello{1, "Guest", std::nullopt});
  deliver(msg::Board{PublicBoard{7, 0, 0, {}, {}, {}, {}}});
  deliver(msg::Bye{"brb"});
  Value st = status();
  EXPECT_EQ(st["status"], "listening");
  EXPECT_EQ(st["transport"], "relay");
  EXPECT_TRUE(st["peer_name"].is_null());
  EXPECT_EQ(st["peer_board"]["life"], 7);
  EXPECT_FALSE(link->closed());
  EXPECT_EQ(log_texts().back(), "Opponent left: brb. The room is still open — they can rejoin with the same code.");
}

TEST_F(SessionTest, SignalsGoToTheInterfaceUnchanged) {
  connect();
  // The empty signal produces no event. The signal carrying seat 2 goes to table-signal with
  // "from":2 instead of the plain signal channel.
  deliver(msg::Signal{""});
  deliver(msg::Signal{R"({"sdp":"x"})"});
  deliver(msg::Signal{"ice"}, 1, 2);
  EXPECT_EQ(events.payloads("netplay://signal"), std::vector<Value>{R"({"sdp":"x"})"});
  EXPECT_EQ(events.payloads("netplay://table-signal"), std::vector<Value>{Value::parse(R"({"from":2,"payload":"ice"})")});
}

TEST_F(SessionTest, MessagesOfAnEndedSessionChangeNothing) {
  connect();
  stop_session(state);
  stop_session(state);
  const std::string before = status_json(*lock_session(state));
  events.clear();
  // After two stops the generation is 3, so messages tagged with generation 1 or 2 are ignored as
  // stale.
  deliver(msg::Hello{1, "Late", std::nullopt}, 1);
  deliver(msg::Chat{"late"}, 2);
  deliver(msg::Signal{"late"}, 1);
  EXPECT_EQ(status_json(*lock_session(state)), before);
  EXPECT_TRUE(events.events().empty());
  // A reader whose link is no longer the session's is stale too.
  auto other = std::make_shared<FakeLink>();
  {
    auto s = lock_session(state);
    s->link = other;
  }
  // Generation 3 is current here, but the reader's link is not the session's link, so the chat is
  // still ignored.
  deliver(msg::Chat{"old link"}, 3);
  EXPECT_EQ(lock_session(state)->log.size(), 0u);
}

TEST_F(SessionTest, WhatLeavesIsClamped) {
  connect();
  // The 2104 characters are trimmed to 2100 and then cut to 2000, and the same 2000 characters are
  // both sent and logged as from "Me".
  session_chat(sink, state, "  " + std::string(2100, 'x') + "  ");
  // The board is clamped before sending: -20000 becomes -9999, 900 becomes 400 and -3 becomes 0;
  // the fourth field of the card is true, and its id and name leave as "" and "Face-down card".
  send_own_board(state, {-20000, 900, -3, {{"0dcb0b57", "Hidden", false, true, 0}}, {}, {}, {}});
  send_net_message(state, msg::Signal{"to seat"}, 3);
  auto sent = link->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(std::get<msg::Chat>(sent[0]).text, std::string(2000, 'x'));
  EXPECT_EQ(lock_session(state)->log.back().text, std::string(2000, 'x'));
  EXPECT_EQ(lock_session(state)->log.back().from, "Me");
  EXPECT_EQ(std::get<msg::Board>(sent[1]).board,
            (PublicBoard{-9999, 400, 0, {{"", "Face-down card", false, true, 0}}, {}, {}, {}}));
  EXPECT_EQ(link->targets_.back(), std::optional<uint8_t>(3));
}

TEST_F(SessionTest, APoisonedLockFailsCommandsAndSkipsThreadChanges) {
  connect();
  // With the lock poisoned, commands throw. Delivery still forwards the signal event but skips the
  // chat, so no status event is emitted.
  state.session().poison();
  EXPECT_THROW(lock_session(state), cv::AppError);
  EXPECT_THROW(stop_session(state), cv::AppError);
  EXPECT_THROW(send_net_message(state, msg::Ping{}), cv::AppError);
  deliver(msg::Signal{"still delivered"});
  deliver(msg::Chat{"skipped"});
  EXPECT_EQ(events.payloads("netplay://signal").size(), 1u);
  EXPECT_TRUE(events.payloads("netplay://status").empty());
}

}  // namespace
