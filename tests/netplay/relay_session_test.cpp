/*
 * Runs whole relay sessions against a TestRelay that each test starts for itself. Each Player
 * bundles a NetplayState with an event sink and helpers that wait for a status or a log line.
 * Hosts open a room with start_relay_session, and guests enter it with join_relay_session. The
 * relay's hooks let a test script answers to the next connections (answer_next), cut one seat
 * (drop), inject frames (send_raw) and read each connection's first frame with its time, tag, code
 * and token (first_frames). The tests then check what the players' status and events show.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "netplay/peer.h"
#include "netplay/relay.h"
#include "services/cards/card_lookups.h"
#include "support/net_side.h"
#include "support/test_relay.h"

namespace {

using namespace cv::netplay;
using namespace std::chrono_literals;
using cv::json::Value;
using cv::relay::HookAnswer;
using cv::test::has_line;

// The host's deck. A guest sees its name as peer_deck_name, while guests themselves join without a
// deck.
const NetDeck kElves{"Elves", "modern", {{"e1", "Llanowar Elves", 4, "mainboard"}}};

// One player with relay options pointed at the test's relay.
struct Player : cv::test::NetSide {
  // Relay options are set before any session starts, so every start and rejoin of this player uses
  // them.
  explicit Player(RelayOptions o) { state.set_relay_options(std::move(o)); }
};

class RelayPlay : public ::testing::Test {
 protected:
  cv::test::TestRelay relay;

  // Options built by the test support for this relay's url. Tests change single fields, such as
  // backoff, before passing them to player().
  RelayOptions options() { return cv::test::quick_relay_options(relay.url()); }
  std::unique_ptr<Player> player(RelayOptions o) { return std::make_unique<Player>(std::move(o)); }
  std::unique_ptr<Player> player() { return player(options()); }

  // Opens a room as Hana with the kElves deck and returns what start_relay_session reports.
  // Setting table to true opens a four-seat table instead of a two-player room.
  HostedRoom host(Player& p, bool table = false, const std::string& name = "Hana") {
    return start_relay_session(p.sink, p.state, relay.url(), std::nullopt, name, kElves, table);
  }
  // Joins as Gus without a deck. A failed start surfaces as an exception, which start_error turns
  // into text.
  void join(Player& p, const std::string& code, bool table = false, const std::string& name = "Gus") {
    join_relay_session(p.sink, p.state, relay.url(), code, name, std::nullopt, table);
  }
  // The error text a start fails with.
  static std::string start_error(const std::function<void()>& start) {
    // Only cv::AppError is caught and turned into its display text; any other exception still
    // fails the test.
    try {
      start();
    } catch (const cv::AppError& e) {
      return e.display();
    }
    return "<no error>";
  }
  void wait_rooms(size_t n) {
    // Polls up to 200 times, every 10 ms, for about two seconds in all. The relay may close a room
    // only after the client's call has already returned.
    for (int i = 0; i < 200 && relay->room_count() != n; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(relay->room_count(), n);
  }
};

TEST_F(RelayPlay, TwoPlayersMeetTalkAndLeave) {
  auto hana = player(), gus = player();
  HostedRoom room = host(*hana);
  // Room codes are six characters drawn from A–Z and 2–9.
  EXPECT_TRUE(std::regex_match(room.room_code, std::regex("[A-Z2-9]{6}"))) << room.room_code;
  EXPECT_EQ(room.address, relay.url());
  Value h = hana->status();
  EXPECT_EQ(h["status"], "listening");
  EXPECT_EQ(h["room_code"], room.room_code);
  EXPECT_EQ(h["transport"], "relay");
  EXPECT_TRUE(has_line(h, "system", "Opening an internet room…"));
  EXPECT_EQ(h["log"].back()["text"], "Internet room open — share code " + room.room_code);

  // Typed in lower case with blanks around it.
  std::string typed = "  " + room.room_code + " ";
  // The guest types the code in lower case, padded with blanks. Its status must still show the
  // room's canonical code.
  for (auto& c : typed) c = static_cast<char>(std::tolower(c));
  join(*gus, typed);
  Value g = gus->status();
  EXPECT_EQ(g["status"], "connected");
  EXPECT_EQ(g["room_code"], room.room_code);
  EXPECT_TRUE(has_line(g, "system", "Connecting to room " + room.room_code + "…"));
  g = gus->wait([](const Value& v) { return v["peer_name"] == "Hana"; });
  EXPECT_EQ(g["peer_deck_name"], "Elves");
  EXPECT_TRUE(gus->logged("Connected to Hana."));
  h = hana->wait([](const Value& v) { return v["peer_name"] == "Gus" && v["status"] == "connected"; });
  EXPECT_TRUE(has_line(h, "system", "Opponent joined the room."));
  EXPECT_TRUE(has_line(h, "system", "Gus joined."));
  // A two-player room carries no seats.
  EXPECT_TRUE(h["seat"].is_null());
  EXPECT_TRUE(h["table_seats"].is_null());
  EXPECT_TRUE(g["seats"].empty());

  session_chat(gus->sink, gus->state, "good luck");
  EXPECT_FALSE(hana->wait([](const Value& v) { return has_line(v, "Gus", "good luck"); }).is_null());
  send_own_board(hana->state, {20, 7, 52, {{"e1", "Llanowar Elves", true, false, 0}}, {}, {}, {}});
  EXPECT_EQ(gus->wait([](const Value& v) { return !v["peer_board"].is_null(); })["peer_board"]["battlefield"][0]["name"],
            "Llanowar Elves");
  send_net_message(gus->state, msg::Signal{"offer"});
  EXPECT_EQ(hana->events.wait_for("netplay://signal", [](const Value&) { return true; }), "offer");

  // The host leaves: the guest hears the Bye, the room is gone.
  stop_session(hana->state);
  // Stopping the host sends a Bye, and its reason appears in the guest's log. The guest then loses
  // its transport, the host returns to idle and the relay removes the room.
  Value left = gus->wait_status("disconnected");
  EXPECT_TRUE(has_line(left, "system", "Peer left: left the session")) << left["log"].dump();
  EXPECT_TRUE(gus->wait([](const Value& v) { return v["transport"].is_null(); }).is_object());
  EXPECT_EQ(hana->status()["status"], "idle");
  wait_rooms(0);
}

TEST_F(RelayPlay, TheRoomStaysOpenForAGuestWhoComesBack) {
  auto hana = player(), gus = player(), ida = player();
  HostedRoom room = host(*hana);
  join(*gus, room.room_code);
  hana->wait([](const Value& v) { return v["peer_name"] == "Gus"; });
  // When the guest leaves, the host stays listening, clears the peer name and keeps the relay
  // transport. A different player can then take the free seat with the same code.
  stop_session(gus->state);
  Value h = hana->wait_line("Opponent disconnected. The room is still open — they can rejoin with the same code.");
  EXPECT_EQ(h["status"], "listening");
  EXPECT_TRUE(h["peer_name"].is_null());
  EXPECT_EQ(h["transport"], "relay");
  EXPECT_TRUE(has_line(h, "system", "Opponent left: left the session. The room is still open — they can rejoin with the same code."));

  join(*ida, room.room_code, false, "Ida");
  h = hana->wait([](const Value& v) { return v["peer_name"] == "Ida"; });
  EXPECT_EQ(h["status"], "connected");
}

TEST_F(RelayPlay, ATableSeatsFourAndRoutesToOneOrAll) {
  auto hana = player();
  // A table gives the host seat 0 and four seats in all. Guests take seats 1, 2 and 3 in the order
  // they join.
  HostedRoom room = host(*hana, true);
  Value h = hana->status();
  EXPECT_EQ(h["seat"], 0);
  EXPECT_EQ(h["table_seats"], 4);
  std::vector<std::unique_ptr<Player>> guests;
  for (const char* name : {"Gus", "Ida", "Jo"}) {
    guests.push_back(player());
    join(*guests.back(), room.room_code, true, name);
  }
  Value jo = guests[2]->status();
  EXPECT_EQ(jo["seat"], 3);
  EXPECT_EQ(jo["table_seats"], 4);
  ASSERT_EQ(jo["seats"].size(), 3u);  // the seats already taken, and Jo's own is not among them
  EXPECT_EQ(jo["seats"][0]["seat"], 0);
  EXPECT_EQ(jo["seats"][2]["seat"], 2);

  // A fifth player finds the table full; the first frame asked for a table.
  auto late = player();
  EXPECT_EQ(start_error([&] { join(*late, room.room_code, true, "Late"); }), "That room is full.");
  // Joining a table as a two-player room gets the kind-mismatch message, not the full-table one.
  EXPECT_EQ(start_error([&] { join(*late, room.room_code, false, "Late"); }),
            "That room is a table — join it as a table.");

  // Everyone learns every name; a board lands in its seat.
  Value seats = hana->wait([](const Value& v) {
    return v["seats"].size() == 3 && v["seats"][2]["name"] == "Jo" && v["seats"][0]["name"] == "Gus";
  });
  ASSERT_TRUE(seats.is_object()) << hana->status();
  send_own_board(guests[0]->state, {17, 1, 1, {}, {}, {}, {}});
  // Gus sits in seat 1, so his board shows as seats[0] in the host's list. In Ida's list it is
  // seats[1], since the host's seat 0 comes first.
  Value board = hana->wait([](const Value& v) { return v["seats"].size() == 3 && !v["seats"][0]["board"].is_null(); });
  EXPECT_EQ(board["seats"][0]["board"]["life"], 17);
  EXPECT_TRUE(guests[1]->wait([](const Value& v) { return v["seats"].size() == 3 && v["seats"][1]["name"] == "Gus" && !v["seats"][1]["board"].is_null(); }).is_object());

  // To one seat: only seat 2 hears the signal, named by its sender.
  send_net_message(hana->state, msg::Signal{"for ida"}, 2);
  Value signal = guests[1]->events.wait_for("netplay://table-signal", [](const Value&) { return true; });
  EXPECT_EQ(signal, Value::parse(R"({"from":0,"payload":"for ida"})"));
  // To all: the chat line reaches every other seat, under the sender's name.
  session_chat(guests[2]->sink, guests[2]->state, "hello table");
  for (auto* p : {hana.get(), guests[0].get(), guests[1].get()})
    EXPECT_TRUE(p->wait([](const Value& v) { return has_line(v, "Jo", "hello table"); }).is_object());
  // Only the seat the signal was aimed at got a table-signal event. The chat went out to everyone
  // without one.
  EXPECT_TRUE(guests[0]->events.payloads("netplay://table-signal").empty());
  EXPECT_TRUE(guests[2]->events.payloads("netplay://table-signal").empty());

  // Seat 2 leaves: the others only lose that seat.
  stop_session(guests[1]->state);
  for (auto* p : {hana.get(), guests[0].get(), guests[2].get()}) {
    // Seats are numbered from 0 but logged from 1, so seat 2 leaving reads "Seat 3 left the
    // table." The remaining players keep the relay transport and are not disconnected.
    Value after = p->wait_line("Seat 3 left the table.");
    for (const auto& s : after["seats"]) EXPECT_NE(s["seat"], 2);
    EXPECT_NE(after["status"], "disconnected");
    EXPECT_EQ(after["transport"], "relay");
  }
}

TEST_F(RelayPlay, ADroppedGuestReconnectsOnScheduleAndCatchesUp) {
  RelayOptions o = options();
  // Short back-off steps keep the test quick and give the schedule checked below exact lower
  // bounds.
  o.backoff = {150ms, 300ms, 600ms};
  auto hana = player(), gus = player(o);
  HostedRoom room = host(*hana);
  join(*gus, room.room_code);
  hana->wait([](const Value& v) { return v["peer_name"] == "Gus"; });
  // The first two rejoins are turned away, the third is let in.
  relay->answer_next({{HookAnswer::Kind::Error, "busy", "busy", {}}, {HookAnswer::Kind::Error, "busy", "busy", {}}});
  const auto dropped_at = std::chrono::steady_clock::now();
  // Seat 1 is the guest. A dropped guest reconnects on its own, unlike a dropped host.
  ASSERT_TRUE(relay->drop(room.room_code, 1));

  Value lost = gus->wait_line("Connection lost. Reconnecting… (attempt 1 of 8)");
  EXPECT_EQ(lost["status"], "connecting");
  EXPECT_EQ(lost["transport"], "relay");
  EXPECT_TRUE(lost["peer_name"].is_null());
  // Sent while away: queued, and delivered after the repeated Hello.
  session_chat(gus->sink, gus->state, "still here");
  // Attempt 3 in the log shows that each of the two refusals used up an attempt before the third
  // got in.
  Value back = gus->wait_line("Reconnected.");
  EXPECT_EQ(back["status"], "connected");
  EXPECT_TRUE(has_line(back, "system", "Connection lost. Reconnecting… (attempt 3 of 8)"));
  Value h = hana->wait([](const Value& v) { return has_line(v, "Gus", "still here"); });
  ASSERT_TRUE(h.is_object());
  // The loop keeps the last index of each line. The check therefore compares the Hello repeated on
  // the rejoin with the chat queued while away.
  size_t hello = 0, chat = 0;
  for (size_t i = 0; i < h["log"].size(); ++i) {
    if (h["log"][i]["text"] == "Gus joined.") hello = i;
    if (h["log"][i]["text"] == "still here") chat = i;
  }
  EXPECT_LT(hello, chat);

  // Attempts begin after 150, 300 and 600 ms.
  auto frames = relay->first_frames();
  ASSERT_EQ(frames.size(), 5u);  // host, join, three rejoins
  auto after = dropped_at;
  // Frames 2 to 4 are the rejoins. The first wait is measured from the drop and each later one
  // from the previous attempt's frame, so 150, 300 and 600 ms bound each step from below.
  for (size_t i = 2; i < 5; ++i) {
    const auto wait = frames[i].at - after;
    EXPECT_GE(wait, o.backoff[i - 2]) << "attempt " << i - 1;
    // Each wait also holds a rejection and a new connection, which take seconds on a crowded machine; the default
    // schedule's third wait (4 s) is still beyond this bound.
    EXPECT_LT(wait, o.backoff[i - 2] + 3000ms) << "attempt " << i - 1;
    EXPECT_EQ(frames[i].tag, "join");
    EXPECT_EQ(frames[i].code, room.room_code);
    after = frames[i].at;
  }
}

TEST_F(RelayPlay, ADroppedHostClosesItsRoomAndDoesNotReconnect) {
  auto hana = player();
  HostedRoom room = host(*hana);
  // Seat 0 is the host.
  ASSERT_TRUE(relay->drop(room.room_code, 0));
  Value h = hana->wait_line("Lost the connection to the relay. The room is closed — open a new one to keep playing.");
  h = hana->wait([](const Value& v) { return v["status"] == "disconnected" && v["transport"].is_null(); });
  ASSERT_TRUE(h.is_object());
  EXPECT_FALSE(has_line(h, "system", "Disconnected from the relay."));
  // Waiting three times the last back-off step leaves room for any rejoin to appear. Only the
  // host's first frame may be recorded.
  std::this_thread::sleep_for(options().backoff.back() * 3);
  EXPECT_EQ(relay->first_frames().size(), 1u);
}

TEST_F(RelayPlay, AGuestGivesUpAfterEightFailedRejoins) {
  auto hana = player(), gus = player();
  HostedRoom room = host(*hana);
  join(*gus, room.room_code);
  // One rejoin the relay never answers counts like the refused ones.
  std::vector<HookAnswer> answers(8, {HookAnswer::Kind::Error, "no such room", "not_found", {}});
  // The fourth answer is silence. That attempt must still end and count as a failure.
  answers[3] = {HookAnswer::Kind::Silent, "", "", {}};
  relay->answer_next(answers);
  ASSERT_TRUE(relay->drop(room.room_code, 1));
  Value g = gus->wait([](const Value& v) { return v["status"] == "disconnected"; });
  EXPECT_EQ(g["log"].back()["text"],
            "Could not get back to the room after 8 tries. The code stays valid for a few more minutes — try joining "
            "again.");
  EXPECT_TRUE(has_line(g, "system", "Connection lost. Reconnecting… (attempt 8 of 8)"));
  EXPECT_FALSE(has_line(g, "system", "Disconnected from the relay."));
  EXPECT_TRUE(g["transport"].is_null());
  // Two first frames come from the host and the join, then one for each attempt: eight rejoins and
  // no ninth.
  EXPECT_EQ(relay->first_frames().size(), 2u + 8u);
  // After giving up, the session has no transport, so sending chat fails.
  EXPECT_EQ(start_error([&] { session_chat(gus->sink, gus->state, "anyone?"); }), "invalid input: not connected");
}

TEST_F(RelayPlay, TheTokenGoesToTheBuiltInRelayOnlyAndNeverShows) {
  const std::string token = "secret-token-4711";
  // The token is sent only when the trimmed address equals the built-in relay's url exactly. A
  // trailing slash, or the name localhost for the same relay, gets an empty token. The reported
  // room address is the trimmed one, and no event payload may contain the token.
  const std::pair<std::string, std::string> cases[] = {
      {relay.url(), token},
      {relay.url() + "/", ""},             // a trailing slash makes it another address
      {relay.url("localhost"), ""},        // the same relay under another name
      {"  " + relay.url() + "\t", token},  // trimmed first
  };
  for (const auto& [url, sent] : cases) {
    auto p = player();
    lock_session(p->state)->access_token = token;
    HostedRoom room = start_relay_session(p->sink, p->state, url, std::nullopt, "Hana", std::nullopt, false);
    EXPECT_EQ(relay->first_frames().back().token, sent) << url;
    EXPECT_EQ(room.address, cv::cards::trim_unicode_space(url));
    for (const auto& e : p->events.events()) EXPECT_EQ(e.payload.dump().find(token), std::string::npos) << e.name;
  }
}

TEST_F(RelayPlay, ARefusedTokenAsksForANewOne) {
  // First connection: the start fails, and the interface is asked to refresh.
  auto gus = player();
  lock_session(gus->state)->access_token = "old-token";
  // The relay refuses the first connection as unauthorized. The client turns this into a sign-in
  // message and one auth-refused event carrying the relay's own text.
  relay->answer_next({{HookAnswer::Kind::Error, "token expired", "unauthorized", {}}});
  EXPECT_EQ(start_error([&] { join(*gus, "ABCDEF"); }), "Your sign-in expired. It is being refreshed — try again.");
  EXPECT_EQ(gus->events.payloads("netplay://auth-refused"), std::vector<Value>{Value::parse(R"({"message":"token expired"})")});
  EXPECT_TRUE(gus->logged("Could not connect: Your sign-in expired. It is being refreshed — try again."));

  // Against another relay no token was sent, so the refusal is just an error.
  auto ida = player();
  lock_session(ida->state)->access_token = "old-token";
  // The same refusal from a relay that was sent no token is shown as the relay's text and raises
  // no event.
  relay->answer_next({{HookAnswer::Kind::Error, "token expired", "unauthorized", {}}});
  EXPECT_EQ(start_error([&] {
              join_relay_session(ida->sink, ida->state, relay.url("localhost"), "ABCDEF", "Ida", std::nullopt, false);
            }),
            "token expired");
  EXPECT_TRUE(ida->events.payloads("netplay://auth-refused").empty());

  // On a rejoin: the refusal flow waits for a new token and uses it next time.
  auto hana = player();
  HostedRoom room = host(*hana);
  RelayOptions o = options();
  // After a refusal, the session checks for a new token every 100 ms.
  o.token_poll_interval = 100ms;
  gus->state.set_relay_options(o);
  join(*gus, room.room_code);
  // From here on the relay refuses old-token. The rejoin after the drop is therefore turned away,
  // and the client has to wait for a replacement token.
  relay->refuse_token("old-token");
  ASSERT_TRUE(relay->drop(room.room_code, 1));
  EXPECT_TRUE(gus->events
                  .wait_for("netplay://auth-refused",
                            [](const Value& v) { return v == Value::parse(R"({"message":"Your sign-in was refused."})"); })
                  .is_object());
  gus->wait_line("Your sign-in expired — refreshing it and trying again.");
  // Putting a new token into the session is what lets the next rejoin through.
  lock_session(gus->state)->access_token = "new-token";
  Value back = gus->wait_line("Reconnected.");
  EXPECT_EQ(back["status"], "connected");
  auto frames = relay->first_frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames.back().token, "new-token");
  // The refused rejoin carried the old token and the accepted one carried the new token. Neither
  // token may appear in any event.
  EXPECT_EQ(frames[frames.size() - 2].token, "old-token");
  for (const auto& e : gus->events.events()) {
    EXPECT_EQ(e.payload.dump().find("old-token"), std::string::npos) << e.name;
    EXPECT_EQ(e.payload.dump().find("new-token"), std::string::npos) << e.name;
  }
}

TEST_F(RelayPlay, FailedStartsSayWhy) {
  struct Case {
    const char* what;
    std::vector<HookAnswer> answers;
    // start_timeout bounds a whole start, and verdict_timeout is the wait a rejoin uses. Each case
    // scripts the relay's answer to one join and names the display text the start must fail with.
    std::chrono::milliseconds start_timeout, verdict_timeout;
    std::string expected;
  };
  const std::string in_time =
      "invalid input: couldn't reach the relay in time — the other player's network may be blocking it";
  const Case cases[] = {
      // The first connection waits as long as the start, however short a rejoin's wait is.
      {"a relay that never answers", {{HookAnswer::Kind::Silent, "", "", {}}}, 1500ms, 300ms, in_time},
      {"the relay hangs up", {{HookAnswer::Kind::Drop, "", "", {}}}, 5000ms, 5000ms, "the relay closed the connection"},
      {"the relay says no", {{HookAnswer::Kind::Error, "Try later.", "busy", {}}}, 5000ms, 5000ms, "Try later."},
      {"a long refusal is cut", {{HookAnswer::Kind::Error, std::string(5000, 'n'), "x", {}}}, 5000ms, 5000ms,
       std::string(kRelayTextChars, 'n')},
      {"frames that are not answers are skipped",
       {{HookAnswer::Kind::Raw, "", "", {"{\"t\":\"Joined\"}", "[\"hosting\"]", "{\"t\":\"peer_left\"}"}}}, 5000ms,
       5000ms, "No room has that code — check it with the host."},
  };
  for (const auto& c : cases) {
    RelayOptions o = options();
    o.start_timeout = c.start_timeout;
    o.verdict_timeout = c.verdict_timeout;
    auto gus = player(o);
    relay->answer_next(c.answers);
    // "nosuch" never names a real room, so each outcome comes from the scripted answer. The same
    // text is also logged after "Could not connect: ".
    EXPECT_EQ(start_error([&] { join(*gus, "nosuch"); }), c.expected) << c.what;
    Value g = gus->status();
    EXPECT_EQ(g["status"], "disconnected") << c.what;
    EXPECT_EQ(g["log"].back()["text"], "Could not connect: " + c.expected) << c.what;
    // A start that gave up may still reach the relay later: let it leave
    // before the next case plans its answers.
    gus.reset();
    for (int i = 0; i < 500 && relay->connection_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  }
  // Nobody listens there.
  auto gus = player();
  // The test expects nothing to listen on port 1 of the loopback address, so the connection is
  // refused.
  const std::string closed = "ws://127.0.0.1:1/relay";
  EXPECT_EQ(start_error([&] { join_relay_session(gus->sink, gus->state, closed, "X", "Gus", std::nullopt, false); }),
            "could not reach the relay: Connection refused");
}

TEST_F(RelayPlay, BadAddressesLeaveTheLiveSessionAlone) {
  auto hana = player();
  HostedRoom room = host(*hana);
  for (const char* url : {"https://relay.example/relay", "WSS://relay.example/relay", "relay.example", ""}) {
    EXPECT_EQ(start_error([&] { start_relay_session(hana->sink, hana->state, url, std::nullopt, "Hana", std::nullopt, false); }),
              "invalid input: the relay address must start with ws:// or wss:// — set it in Settings → Remote play")
        << url;
  }
  EXPECT_EQ(hana->status()["status"], "listening");
  EXPECT_EQ(hana->status()["room_code"], room.room_code);
}

TEST_F(RelayPlay, WhatTheRelaySendsInTheRoomIsCheckedAndEverySeatKept) {
  auto hana = player(), gus = player();
  HostedRoom room = host(*hana);
  join(*gus, room.room_code);
  gus->wait([](const Value& v) { return v["peer_name"] == "Hana"; });
  const std::string chat = R"({\"type\":\"chat\",\"text\":\"from seat seven\"})";
  // These raw frames go to seat 1, the guest: text that is not JSON, a data frame whose payload is
  // not a message, a chat from seat 7, and an error of 5000 characters.
  for (const std::string& raw : {
           std::string("not json"),
           std::string(R"({"t":"data","payload":"not a message"})"),
           std::string(R"({"t":"data","payload":")") + chat + R"(","from":7})",
           std::string(R"({"t":"error","message":")") + std::string(5000, 'x') + "\"}",
       })
    ASSERT_TRUE(relay->send_raw(room.room_code, 1, raw));
  ASSERT_TRUE(relay->send_raw(room.room_code, 1, R"({"t":"peer_joined"})", true));  // binary: ignored
  // The error frame is sent last and its line is cut to kRelayTextChars. Once that line shows, the
  // earlier frames have been handled too.
  Value g = gus->wait_line("Relay error: " + std::string(kRelayTextChars, 'x'));
  ASSERT_TRUE(g.is_object());
  // A seat the relay names is kept whatever its number, and its message applied.
  ASSERT_EQ(g["seats"].size(), 1u);
  EXPECT_EQ(g["seats"][0]["seat"], 7);
  EXPECT_TRUE(has_line(g, "Hana", "from seat seven"));
  EXPECT_EQ(g["status"], "connected");
  session_chat(hana->sink, hana->state, "still fine");
  EXPECT_TRUE(gus->wait([](const Value& v) { return has_line(v, "Hana", "still fine"); }).is_object());
  EXPECT_FALSE(gus->logged("Opponent joined the room."));
  // The earlier peer_joined without a seat was binary and left no line. This text frame adds seat
  // 5, which is listed before seat 7.
  ASSERT_TRUE(relay->send_raw(room.room_code, 1, R"({"t":"peer_joined","seat":5})"));
  g = gus->wait_line("Opponent joined the room.");
  ASSERT_EQ(g["seats"].size(), 2u);
  EXPECT_EQ(g["seats"][0]["seat"], 5);
}

TEST_F(RelayPlay, QueuesAndFramesHaveLimits) {
  RelayOptions o = options();
  // A 60 s back-off keeps the guest away after the drop long enough for the queue limit to be
  // reached.
  o.backoff = {60s};
  o.max_queued_messages = 3;
  o.max_frame_bytes = 1024;
  auto hana = player(), gus = player(o);
  HostedRoom room = host(*hana);
  join(*gus, room.room_code);
  // A message longer than a frame may be is refused before it is queued.
  EXPECT_EQ(start_error([&] { send_net_message(gus->state, msg::Signal{std::string(2000, 's')}); }),
            "invalid input: send failed: the message is longer than 1024 bytes");
  // A frame from the relay past the limit ends the connection.
  ASSERT_TRUE(relay->send_raw(room.room_code, 1,
                              R"({"t":"error","message":")" + std::string(o.max_frame_bytes + 8192, 'm') + "\"}"));
  // The oversized frame ends the connection just as a drop would, so the guest starts rejoining.
  Value g = gus->wait_line("Connection lost. Reconnecting… (attempt 1 of 8)");
  EXPECT_EQ(g["status"], "connecting");
  // While away, only so much waits.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(start_error([&] { send_net_message(gus->state, msg::Chat{"wait"}); }), "<no error>");
  EXPECT_EQ(start_error([&] { send_net_message(gus->state, msg::Chat{"one too many"}); }),
            "invalid input: too many messages are waiting for the relay — try again once the connection is back");
  // Leaving cuts the back-off short (a loaded machine took 4 s to stop; the
  // back-off would take 60).
  const auto before = std::chrono::steady_clock::now();
  stop_session(gus->state);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  // Stopping during the back-off leaves the player idle rather than disconnected.
  EXPECT_EQ(gus->status()["status"], "idle");
}

TEST_F(RelayPlay, DisconnectingWhileTheStartWaitsSupersedesIt) {
  auto gus = player();
  // The relay never answers the join, so the start blocks on its own thread until stop_session
  // supersedes it.
  relay->answer_next({{HookAnswer::Kind::Silent, "", "", {}}});
  std::thread start([&] {
    EXPECT_NE(start_error([&] { join(*gus, "ABCDEF"); }), "<no error>");
  });
  gus->wait_status("connecting");
  // The pause gives the start time to be waiting for the relay's answer when the stop arrives.
  std::this_thread::sleep_for(100ms);
  stop_session(gus->state);
  start.join();
  // The start still fails, and the player ends idle.
  EXPECT_EQ(gus->status()["status"], "idle");
}

TEST(RelaySeats, SeatDataIsCappedToATableOfFour) {
  // Builds session state by hand: generation 5 and a named seat 1.
  NetplayState state;
  {
    auto s = lock_session(state);
    s->generation = 5;
    s->seats[1] = SeatInfo{1, "Ida", "Elves", std::nullopt};
  }
  apply_seat_info(state, 4, 1, 4, std::nullopt);  // an older session: nothing
  EXPECT_FALSE(lock_session(state)->seat);
  // This call carries the current generation. Seat 5 lies outside a table of four and stays unset,
  // and table_seats 9 is capped to 4. Of peers 0, 1 and 7, only 0 and 1 are kept: seat 0 is added
  // without a name, while seat 1 keeps Ida.
  apply_seat_info(state, 5, 5, 9, std::vector<uint8_t>{0, 1, 7});
  auto s = lock_session(state);
  EXPECT_EQ(s->seat, std::nullopt);
  EXPECT_EQ(s->table_seats, 4);
  ASSERT_EQ(s->seats.size(), 2u);
  EXPECT_EQ(s->seats[0].name, std::nullopt);
  EXPECT_EQ(s->seats[1].name, "Ida");
}

}  // namespace
