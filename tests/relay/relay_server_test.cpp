#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "json/record.h"
#include "net/http_client.h"
#include "support/test_relay.h"
#include "support/ws_test_client.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using cv::json::Value;
using cv::test::WsTestClient;
using cv::test::WsTestClientOptions;

const std::string kBadFrame = R"({"t":"error","message":"That frame could not be read.","code":"bad_frame"})";
const std::string kNotFound =
    R"({"t":"error","message":"No room has that code — check it with the host.","code":"not_found"})";
const std::string kSlowDown =
    R"({"t":"error","message":"Too many tries with codes of no open room — wait a few seconds and try again.","code":"slow_down"})";
const std::string kHostFrame = R"({"t":"host","v":1,"token":""})";
// A data frame as long as the relay takes by default.
const std::string kLongestData = R"({"t":"data","payload":")" + std::string((1u << 20) - 64, 'x') + "\"}";

std::string join_frame(const std::string& code, int v = 1) {
  return R"({"t":"join","v":)" + std::to_string(v) + R"(,"token":"","code":")" + code + "\"}";
}

// A code of the relay's alphabet that differs from `code`: guess number `n`.
std::string wrong_code(const std::string& code, size_t n) {
  static const std::string alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  std::string guess;
  for (size_t i = 0, rest = n; i < 6; ++i, rest /= alphabet.size()) guess += alphabet[rest % alphabet.size()];
  return guess == code ? wrong_code(code, n + 1000000) : guess;
}

// The code of a "hosting" answer.
std::string code_of(const std::optional<std::string>& hosting) {
  if (!hosting) return "";
  auto v = Value::parse(*hosting, nullptr, false);
  return v.is_object() && v.value("t", "") == "hosting" && v.contains("code") ? v["code"].get<std::string>() : "";
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(c));
  return s;
}

// What one player read: data frames counted, anything else kept.
struct Received {
  int data = 0;
  std::vector<std::string> other;
  std::string ended;  // why reading stopped before all data came
};

// Reads until `frames` data frames came. `busy` is a while before the first
// read, as a player's program busy with something else would take.
Received read_data(WsTestClient& c, int frames, std::chrono::milliseconds busy = {}) {
  std::this_thread::sleep_for(busy);
  Received r;
  while (r.data < frames) {
    auto m = c.read();
    if (!m) {
      r.ended = c.error();
      break;
    }
    if (m->rfind(R"({"t":"data")", 0) == 0) {
      ++r.data;
    } else {
      r.other.push_back(*m);
    }
  }
  return r;
}

// Sends `frames` copies of `frame` on a thread of its own, since the relay
// may stop reading the sender for a while.
class Flood {
 public:
  Flood(WsTestClient& from, std::string frame, int frames)
      : done_(finished_.get_future()), thread_([this, &from, frame = std::move(frame), frames] {
          for (int i = 0; i < frames; ++i) from.send(frame);
          finished_.set_value();
        }) {}
  ~Flood() { thread_.join(); }
  bool finished(std::chrono::milliseconds within) { return done_.wait_for(within) == std::future_status::ready; }

 private:
  std::promise<void> finished_;
  std::future<void> done_;
  std::thread thread_;
};

class Relay : public ::testing::Test {
 protected:
  std::unique_ptr<cv::test::TestRelay> relay = std::make_unique<cv::test::TestRelay>();

  void restart(cv::relay::Limits limits) {
    relay.reset();
    cv::relay::ServerOptions o;
    o.limits = limits;
    relay = std::make_unique<cv::test::TestRelay>(o);
  }
  std::unique_ptr<WsTestClient> client(const std::string& from = "") {
    WsTestClientOptions o;
    o.from = from;
    return std::make_unique<WsTestClient>(relay->port(), o);
  }
  // A room with every seat taken (a table beyond two), its arrivals read.
  std::vector<std::unique_ptr<WsTestClient>> open_room(int seats) {
    const int v = seats > 2 ? 2 : 1;
    std::vector<std::unique_ptr<WsTestClient>> players;
    players.push_back(client());
    players[0]->send(R"({"t":"host","v":)" + std::to_string(v) + R"(,"token":""})");
    const std::string code = code_of(players[0]->read());
    for (int s = 1; s < seats; ++s) {
      players.push_back(client());
      players[s]->send(join_frame(code, v));
      EXPECT_NE(players[s]->read(), std::nullopt);
      for (int earlier = 0; earlier < s; ++earlier) EXPECT_NE(players[earlier]->read(), std::nullopt);  // peer_joined
    }
    return players;
  }
  void wait_rooms(size_t n) {
    for (int i = 0; i < 500 && (*relay)->room_count() != n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ((*relay)->room_count(), n);
  }
};

TEST_F(Relay, ATableSeatsUpToFourAndAnnouncesEveryArrival) {
  auto host = client();
  ASSERT_TRUE(host->connected()) << host->error();
  host->send(R"({"t":"host","v":2,"token":""})");
  auto hosting = host->read();
  const std::string code = code_of(hosting);
  ASSERT_TRUE(std::regex_match(code, std::regex("[ABCDEFGHJKMNPQRSTUVWXYZ2-9]{6}"))) << *hosting;
  EXPECT_EQ(*hosting, R"({"t":"hosting","code":")" + code + R"(","seat":0,"seats":4})");

  std::vector<std::unique_ptr<WsTestClient>> guests;
  for (int seat = 1; seat <= 3; ++seat) {
    guests.push_back(client());
    // The code is read without regard to case.
    guests.back()->send(R"({"t":"join","v":2,"token":"","code":")" + lower(code) + R"("})");
    std::string peers;
    for (int p = 0; p < seat; ++p) peers += (p ? "," : "") + std::to_string(p);
    EXPECT_EQ(guests.back()->read(),
              R"({"t":"joined","seat":)" + std::to_string(seat) + R"(,"peers":[)" + peers + R"(],"seats":4})");
    const std::string arrived = R"({"t":"peer_joined","seat":)" + std::to_string(seat) + "}";
    EXPECT_EQ(host->read(), arrived);
    for (int g = 0; g + 1 < seat; ++g) EXPECT_EQ(guests[g]->read(), arrived);
  }
  auto fifth = client();
  fifth->send(R"({"t":"join","v":2,"token":"","code":")" + code + R"("})");
  EXPECT_EQ(fifth->read(), R"({"t":"error","message":"That room is full.","code":"room_full"})");
  fifth->send(R"({"t":"join","v":1,"token":"","code":")" + code + R"("})");
  EXPECT_EQ(fifth->read(),
            R"({"t":"error","message":"That room is a table — join it as a table.","code":"wrong_kind"})");
}

TEST_F(Relay, ATwoPlayerRoomCarriesNoSeats) {
  auto host = client(), guest = client(), third = client();
  host->send(R"({"t":"host","v":1,"token":"abc"})");
  const auto hosting = host->read();
  const std::string code = code_of(hosting);
  EXPECT_EQ(*hosting, R"({"t":"hosting","code":")" + code + "\"}");
  guest->send(R"({"t":"join","v":1,"token":"","code":")" + code + "\"}");
  EXPECT_EQ(guest->read(), R"({"t":"joined"})");
  EXPECT_EQ(host->read(), R"({"t":"peer_joined"})");
  third->send(R"({"t":"join","v":1,"token":"","code":")" + code + "\"}");
  EXPECT_EQ(third->read(), R"({"t":"error","message":"That room is full.","code":"room_full"})");

  // Data goes to the other player, without a seat, whatever `to` says.
  guest->send(R"({"t":"data","payload":"{\"type\":\"ping\"}","to":3})");
  EXPECT_EQ(host->read(), R"({"t":"data","payload":"{\"type\":\"ping\"}"})");
  host->send(R"({"t":"data","payload":"p"})");
  EXPECT_EQ(guest->read(), R"({"t":"data","payload":"p"})");

  // A guest's bye: the host hears it, the guest's connection is closed.
  guest->send(R"({"t":"bye"})");
  EXPECT_EQ(host->read(), R"({"t":"peer_left"})");
  EXPECT_EQ(guest->read(), std::nullopt);
  EXPECT_EQ(guest->close_code(), 1000);
  EXPECT_EQ((*relay)->room_count(), 1u);

  // The room stays for the next guest; the host's leaving closes it.
  third->send(R"({"t":"join","v":1,"token":"","code":")" + code + "\"}");
  EXPECT_EQ(third->read(), R"({"t":"joined"})");
  EXPECT_EQ(host->read(), R"({"t":"peer_joined"})");
  host.reset();
  EXPECT_EQ(third->read(), R"({"t":"peer_left"})");
  EXPECT_EQ(third->read(), std::nullopt);
  EXPECT_EQ((*relay)->room_count(), 0u);
}

TEST_F(Relay, DataGoesToOneSeatOrToAllOthers) {
  auto host = client();
  host->send(R"({"t":"host","v":2,"token":""})");
  const std::string code = code_of(host->read());
  std::vector<std::unique_ptr<WsTestClient>> g;
  for (int seat = 1; seat <= 2; ++seat) {
    g.push_back(client());
    g.back()->send(R"({"t":"join","v":2,"token":"","code":")" + code + "\"}");
    g.back()->read();
  }
  host->read();
  host->read();
  g[0]->read();  // seat 2 arrived
  // To seat 2 only; to the sender's own or an empty seat: to nobody. The
  // broadcast after them shows what else each seat received.
  host->send(R"({"t":"data","payload":"one","to":2})");
  host->send(R"({"t":"data","payload":"self","to":0})");
  host->send(R"({"t":"data","payload":"empty","to":3})");
  host->send(R"({"t":"data","payload":"all"})");
  EXPECT_EQ(g[1]->read(), R"({"t":"data","payload":"one","from":0})");
  EXPECT_EQ(g[1]->read(), R"({"t":"data","payload":"all","from":0})");
  EXPECT_EQ(g[0]->read(), R"({"t":"data","payload":"all","from":0})");
  g[1]->send(R"({"t":"data","payload":"up"})");
  EXPECT_EQ(host->read(), R"({"t":"data","payload":"up","from":2})");
  EXPECT_EQ(g[0]->read(), R"({"t":"data","payload":"up","from":2})");

  // A seat that drops is announced; the host's leaving ends the table.
  g[1].reset();
  EXPECT_EQ(host->read(), R"({"t":"peer_left","seat":2})");
  EXPECT_EQ(g[0]->read(), R"({"t":"peer_left","seat":2})");
  host.reset();
  EXPECT_EQ(g[0]->read(), R"({"t":"peer_left","seat":0})");
  EXPECT_EQ(g[0]->read(), R"({"t":"error","message":"The host closed the table.","code":"room_closed"})");
  EXPECT_EQ(g[0]->read(), std::nullopt);
}

TEST_F(Relay, WhatCannotBeServedIsRefused) {
  auto host = client();
  host->send(R"({"t":"host","v":1,"token":""})");
  const std::string code = code_of(host->read());
  struct Case {
    const char* what;
    std::string frame;
    bool binary;
    std::string answer;
  };
  const Case cases[] = {
      {"not JSON", "hello", false, kBadFrame},
      {"a frame of the other direction", R"({"t":"hosting","code":"X"})", false, kBadFrame},
      {"a binary message", R"({"t":"host","v":1,"token":""})", true, kBadFrame},
      {"data outside a room", R"({"t":"data","payload":"x"})", false,
       R"({"t":"error","message":"Open or join a room first.","code":"bad_request"})"},
      {"an unknown room", R"({"t":"join","v":1,"token":"","code":"ZZZZZZ"})", false,
       R"({"t":"error","message":"No room has that code — check it with the host.","code":"not_found"})"},
      {"a room kind that does not exist", R"({"t":"host","v":3,"token":""})", false,
       R"({"t":"error","message":"This relay opens rooms of kind 1 and 2 only.","code":"bad_version"})"},
      {"a table join into a two-player room", R"({"t":"join","v":2,"token":"","code":")" + code + "\"}", false,
       R"({"t":"error","message":"That room is for two players — join it without the table option.","code":"wrong_kind"})"},
  };
  auto other = client();
  for (const auto& c : cases) {
    other->send(c.frame, c.binary);
    EXPECT_EQ(other->read(), c.answer) << c.what;
  }
  host->send(R"({"t":"host","v":1,"token":""})");
  EXPECT_EQ(host->read(), R"({"t":"error","message":"This connection is already in a room.","code":"bad_request"})");
}

TEST_F(Relay, LimitsHoldRoomsFramesQueuesAndSilentConnections) {
  cv::relay::Limits limits;
  limits.max_rooms = 2;
  limits.max_frame_bytes = 1u << 20;
  limits.max_queue = 4;
  limits.stall_timeout = 500ms;
  limits.first_frame_timeout = 300ms;
  restart(limits);
  std::vector<std::unique_ptr<WsTestClient>> hosts;
  for (int i = 0; i < 2; ++i) {
    hosts.push_back(client());
    hosts.back()->send(R"({"t":"host","v":1,"token":""})");
    EXPECT_NE(code_of(hosts.back()->read()), "");
  }
  auto third = client();
  third->send(R"({"t":"host","v":1,"token":""})");
  EXPECT_EQ(third->read(),
            R"({"t":"error","message":"The relay has no space for another room right now — try again later.","code":"busy"})");

  // A frame over the limit closes the connection with "message too big".
  hosts[0]->send(R"({"t":"data","payload":")" + std::string(limits.max_frame_bytes, 'x') + "\"}");
  EXPECT_EQ(hosts[0]->read(), std::nullopt);
  EXPECT_EQ(hosts[0]->close_code(), 1009);

  // A guest that stops reading is dropped once its full queue has stalled.
  auto guest = client();
  {
    auto probe = client();
    probe->send(R"({"t":"host","v":1,"token":""})");  // a room is free again
    const std::string c = code_of(probe->read());
    guest->send(R"({"t":"join","v":1,"token":"","code":")" + c + "\"}");
    EXPECT_EQ(guest->read(), R"({"t":"joined"})");
    EXPECT_EQ(probe->read(), R"({"t":"peer_joined"})");
    const std::string big = R"({"t":"data","payload":")" + std::string(512 * 1024, 'b') + "\"}";
    const int sent = 64;  // 32 MiB: far more than the socket buffers hold
    for (int i = 0; i < sent; ++i) probe->send(big);
    int received = 0;
    while (guest->read()) ++received;
    EXPECT_LT(received, sent);
    EXPECT_NE(guest->error(), "nothing came in time");
  }

  // A connection that never says host or join is closed.
  auto quiet = client();
  EXPECT_EQ(quiet->read(2s), std::nullopt);
  EXPECT_NE(quiet->error(), "nothing came in time");
}

// Room codes are short enough to guess. A connection gets a few tries; an
// address (everyone behind one NAT) a burst of them and then one every few
// seconds, whatever code it names; other addresses are not slowed.
TEST_F(Relay, GuessingRoomCodesIsCutShort) {
  const cv::relay::Limits limits;  // the defaults
  auto host = client();
  host->send(R"({"t":"host","v":1,"token":""})");
  const std::string code = code_of(host->read());
  size_t guess = 0, not_found = 0, slowed = 0;

  auto first = client();
  for (size_t i = 0; i < limits.max_failed_joins; ++i) {
    first->send(join_frame(wrong_code(code, guess++)));
    EXPECT_EQ(first->read(), kNotFound);
    ++not_found;
  }
  first->send(join_frame(code));
  EXPECT_EQ(first->read(), std::nullopt) << "the connection was left open for more guesses";

  // 300 guesses on fresh connections, as fast as the relay answers.
  const auto started = std::chrono::steady_clock::now();
  while (guess < 300) {
    auto guesser = client();
    for (size_t i = 0; i < limits.max_failed_joins; ++i) {
      guesser->send(join_frame(wrong_code(code, guess++)));
      const auto answer = guesser->read();
      if (answer == kNotFound) {
        ++not_found;
      } else if (answer == kSlowDown) {
        ++slowed;
      } else {
        ADD_FAILURE() << answer.value_or("closed: " + guesser->error());
      }
    }
  }
  const auto earned = (std::chrono::steady_clock::now() - started) / limits.failed_join_interval;
  EXPECT_LE(not_found, limits.address_failed_joins + static_cast<size_t>(earned) + 1);
  EXPECT_GT(slowed, 0u);

  // Meanwhile not even the right code gets this address in; another's player joins.
  auto lucky = client();
  lucky->send(join_frame(code));
  EXPECT_EQ(lucky->read(), kSlowDown);
  auto elsewhere = client("127.0.0.2");
  ASSERT_TRUE(elsewhere->connected()) << elsewhere->error();
  elsewhere->send(join_frame(code));
  EXPECT_EQ(elsewhere->read(), R"({"t":"joined"})");
}

TEST_F(Relay, OneAddressHoldsOnlySoManyRooms) {
  cv::relay::Limits limits;
  limits.max_rooms_per_address = 2;
  restart(limits);
  const std::string host_frame = R"({"t":"host","v":2,"token":""})";
  std::vector<std::unique_ptr<WsTestClient>> hosts;
  for (int i = 0; i < 2; ++i) {
    hosts.push_back(client());
    hosts.back()->send(host_frame);
    EXPECT_NE(code_of(hosts.back()->read()), "");
  }
  // A header naming another address counts for nothing without a proxy.
  WsTestClientOptions forged;
  forged.headers = {{"X-Forwarded-For", "198.51.100.9"}};
  auto third = std::make_unique<WsTestClient>(relay->port(), forged);
  third->send(host_frame);
  EXPECT_EQ(third->read(),
            R"({"t":"error","message":"Too many rooms are open from your network — close one and try again.","code":"too_many_rooms"})");
  auto elsewhere = client("127.0.0.2");
  elsewhere->send(host_frame);
  EXPECT_NE(code_of(elsewhere->read()), "");
  // A room that closes makes way for another.
  hosts[0].reset();
  wait_rooms(2);
  third->send(host_frame);
  EXPECT_NE(code_of(third->read()), "");
}

// Behind a proxy every player comes from the proxy's address: the address the
// proxy adds last counts instead, an IPv6 one by its /64.
TEST_F(Relay, BehindAProxyTheForwardedAddressCounts) {
  relay.reset();
  cv::relay::ServerOptions o;
  o.forwarded_for = true;
  o.limits.max_rooms_per_address = 1;
  relay = std::make_unique<cv::test::TestRelay>(o);
  const struct {
    std::string forwarded;
    bool opens;
  } cases[] = {
      {"198.51.100.7", true},
      {"203.0.113.1, 198.51.100.8", true},
      {"198.51.100.8,198.51.100.7", false},  // what a player wrote before counts for nothing
      {"2001:db8::1", true},
      {"2001:db8::2", false},
      {"not an address", true},  // the proxy's own then
  };
  std::vector<std::unique_ptr<WsTestClient>> hosts;
  for (const auto& c : cases) {
    WsTestClientOptions co;
    co.headers = {{"X-Forwarded-For", c.forwarded}};
    hosts.push_back(std::make_unique<WsTestClient>(relay->port(), co));
    hosts.back()->send(R"({"t":"host","v":1,"token":""})");
    EXPECT_EQ(!code_of(hosts.back()->read()).empty(), c.opens) << c.forwarded;
  }
}

// Connections that are not in a room yet count against their address, an
// IPv6 one by its /64, so that one address cannot hold every slot.
TEST_F(Relay, ConnectionsOutsideRoomsCountAgainstTheirAddress) {
  relay.reset();
  cv::relay::ServerOptions o;
  o.forwarded_for = true;
  o.limits.max_pending_per_address = 2;
  relay = std::make_unique<cv::test::TestRelay>(o);
  auto from = [&](const std::string& address) {
    WsTestClientOptions co;
    co.headers = {{"X-Forwarded-For", address}};
    co.timeout = 2s;
    return std::make_unique<WsTestClient>(relay->port(), co);
  };
  auto first = from("2001:db8::1"), second = from("2001:db8::2");
  ASSERT_TRUE(first->connected()) << first->error();
  ASSERT_TRUE(second->connected()) << second->error();
  EXPECT_FALSE(from("2001:db8::3")->connected()) << "a third from the same /64 got in";
  auto neighbour = from("2001:db8:0:1::1");
  EXPECT_TRUE(neighbour->connected()) << neighbour->error();
  // A connection that takes a seat no longer counts.
  first->send(kHostFrame);
  EXPECT_NE(code_of(first->read()), "");
  auto fourth = from("2001:db8::4");
  EXPECT_TRUE(fourth->connected()) << fourth->error();
}

// Every address at its room cap still leaves most rooms to everyone else.
TEST_F(Relay, TenAddressesCannotFillEveryRoom) {
  std::vector<std::unique_ptr<WsTestClient>> hosts;
  for (int a = 1; a <= 10; ++a) {
    for (std::optional<std::string> answer; !answer || !code_of(answer).empty();) {
      hosts.push_back(client("127.0.1." + std::to_string(a)));
      hosts.back()->send(kHostFrame);
      answer = hosts.back()->read();
    }
  }
  auto honest = client("127.0.2.1");
  honest->send(kHostFrame);
  EXPECT_NE(code_of(honest->read()), "") << "after " << hosts.size() << " tries from ten addresses";
}

// A room that no guest joins gives its place back; one a guest has joined
// stays, so that a guest whose connection broke can come back.
TEST_F(Relay, ARoomNoGuestJoinsIsClosed) {
  cv::relay::Limits limits;
  limits.max_rooms = 2;
  limits.unjoined_room_timeout = 1s;
  restart(limits);
  auto joined = client();
  joined->send(R"({"t":"host","v":2,"token":""})");
  const std::string code = code_of(joined->read());
  auto guest = client();
  guest->send(join_frame(code, 2));
  EXPECT_EQ(guest->read(), R"({"t":"joined","seat":1,"peers":[0],"seats":4})");
  guest->send(R"({"t":"bye"})");
  EXPECT_EQ(guest->read(), std::nullopt);

  // Opened after the joined room: once it closes, that one's time is up too.
  auto unjoined = client();
  unjoined->send(kHostFrame);
  EXPECT_NE(code_of(unjoined->read()), "");
  auto waiting = client();
  waiting->send(kHostFrame);
  EXPECT_EQ(waiting->read(),
            R"({"t":"error","message":"The relay has no space for another room right now — try again later.","code":"busy"})");
  EXPECT_EQ(joined->read(), R"({"t":"peer_joined","seat":1})");
  EXPECT_EQ(joined->read(), R"({"t":"peer_left","seat":1})");

  EXPECT_EQ(unjoined->read(5s),
            R"({"t":"error","message":"No one joined this room in time, so it was closed — open a new one.","code":"room_expired"})");
  EXPECT_EQ(unjoined->read(), std::nullopt);
  EXPECT_EQ(unjoined->close_code(), 1000);
  waiting->send(kHostFrame);
  EXPECT_NE(code_of(waiting->read()), "");
  auto back = client();
  back->send(join_frame(code, 2));
  EXPECT_EQ(back->read(), R"({"t":"joined","seat":1,"peers":[0],"seats":4})");
}

// Seats sending as fast as they can are held back; the players they send to
// read when they can and are never dropped for it.
TEST_F(Relay, FloodingSeatsAreHeldBackNotTheirReaders) {
  constexpr int kFrames = 32;
  const std::string to_host = R"({"t":"data","payload":")" + std::string((1u << 20) - 64, 'x') + R"(","to":0})";
  const struct {
    const char* what;
    int seats, flooders;
    const std::string& frame;
  } cases[] = {
      {"a guest floods the host", 2, 1, kLongestData},
      {"a seat floods the table", 4, 1, kLongestData},
      {"three seats flood the host", 4, 3, to_host},
  };
  for (const auto& c : cases) {
    auto players = open_room(c.seats);
    const int first_flooder = c.seats - c.flooders;
    std::vector<std::unique_ptr<Flood>> floods;
    for (int s = first_flooder; s < c.seats; ++s)
      floods.push_back(std::make_unique<Flood>(*players[s], c.frame, kFrames));
    std::vector<std::future<Received>> readers;
    for (int s = 0; s < first_flooder; ++s)
      readers.push_back(
          std::async(std::launch::async, [&, s] { return read_data(*players[s], kFrames * c.flooders, 500ms); }));
    for (size_t s = 0; s < readers.size(); ++s) {
      const Received got = readers[s].get();
      EXPECT_EQ(got.data, kFrames * c.flooders) << c.what << ", seat " << s << ": " << got.ended;
      EXPECT_TRUE(got.other.empty()) << c.what << ", seat " << s << ": " << got.other.front();
    }
    bool finished = true;
    for (auto& f : floods) finished = f->finished(10s) && finished;
    EXPECT_TRUE(finished) << c.what;
    if (!finished) return relay.reset();  // ends the floods' last writes
  }
}

// A seat that reads nothing holds up the seats sending to it only for a
// while: then it is dropped and the table plays on.
TEST_F(Relay, AStuckSeatIsDroppedAndTheTablePlaysOn) {
  cv::relay::Limits limits;
  limits.stall_timeout = 1s;
  restart(limits);
  auto seats = open_room(4);
  constexpr int kFrames = 64;  // far more than seat 2's queue and socket buffers take
  const std::string frame = R"({"t":"data","payload":")" + std::string(512 * 1024, 'b') + "\"}";
  Flood flood(*seats[0], frame, kFrames);
  auto one = std::async(std::launch::async, [&] { return read_data(*seats[1], kFrames); });
  const Received three = read_data(*seats[3], kFrames);
  const Received first = one.get();
  EXPECT_TRUE(flood.finished(10s));
  for (const Received* got : {&first, &three}) {
    EXPECT_EQ(got->data, kFrames) << got->ended;
    EXPECT_EQ(got->other, std::vector<std::string>{R"({"t":"peer_left","seat":2})"});
  }
  EXPECT_EQ(seats[0]->read(), R"({"t":"peer_left","seat":2})");
  seats[1]->send(R"({"t":"data","payload":"on"})");
  EXPECT_EQ(seats[0]->read(), R"({"t":"data","payload":"on","from":1})");
  if (!flood.finished(0ms)) relay.reset();
}

TEST_F(Relay, TestHooksExistOnlyWhenSwitchedOn) {
  cv::relay::ServerOptions o;
  o.port = 0;
  cv::relay::RelayServer plain(o);
  plain.start();
  plain.answer_next({{cv::relay::HookAnswer::Kind::Error, "no", "unauthorized", {}}});
  plain.refuse_token("t");
  WsTestClient c(plain.port());
  c.send(R"({"t":"host","v":1,"token":"t"})");
  const std::string code = code_of(c.read());
  EXPECT_NE(code, "");
  EXPECT_FALSE(plain.drop(code, 0));
  EXPECT_FALSE(plain.send_raw(code, 0, "x"));
  EXPECT_TRUE(plain.first_frames().empty());
  cv::net::HttpClient http({});
  auto res = http.send({"GET", "http://127.0.0.1:" + std::to_string(plain.port()) + "/__test/first-frames", {}, {}});
  EXPECT_EQ(res.status, 426);
  EXPECT_EQ(http.send({"GET", "http://127.0.0.1:" + std::to_string(plain.port()) + "/health", {}, {}}).body, "ok\n");
  plain.stop();
}

// The program as a group would run it, and as a browser test starts it.
class RelayProgram {
 public:
  explicit RelayProgram(std::vector<std::string> args, bool test_mode) {
    std::vector<std::string> argv_text = {CORVALUNDE_RELAY_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("CORVALUNDE_TEST_MODE=", 0) != 0) env_text.emplace_back(*e);
    if (test_mode) env_text.emplace_back("CORVALUNDE_TEST_MODE=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line_ += c;
    ::close(out[0]);
  }
  ~RelayProgram() {
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, &status_, 0);
    }
  }
  const std::string& line() const { return line_; }
  uint16_t port() const {
    std::smatch m;
    return std::regex_search(line_, m, std::regex(":(\\d+)/relay$")) ? static_cast<uint16_t>(std::stoi(m[1])) : 0;
  }
  int exit_code() {
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  // The most memory the relay has held, in KiB.
  long peak_rss_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
  double cpu_seconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) fields >> field;  // up to utime, the 14th
    long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  void limit_descriptors(rlim_t n) const {
    const rlimit limit{n, n};
    EXPECT_EQ(::prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr), 0);
  }
  rlimit descriptors() const {
    rlimit limit{};
    EXPECT_EQ(::prlimit(pid_, RLIMIT_NOFILE, nullptr, &limit), 0);
    return limit;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  std::string line_;
};

TEST(RelayProgram, PrintsWhereItListensAndServesTestRoutesOnlyInTestMode) {
  {
    RelayProgram refused({"--port", "0", "--test-hooks"}, false);
    EXPECT_EQ(refused.exit_code(), 2);
  }
  RelayProgram relay({"--port", "0", "--test-hooks", "--max-rooms", "5"}, true);
  ASSERT_TRUE(std::regex_match(relay.line(), std::regex("corvalunde-relay listening on ws://127\\.0\\.0\\.1:\\d+/relay")))
      << relay.line();
  const std::string base = "http://127.0.0.1:" + std::to_string(relay.port());
  cv::net::HttpClient http({});
  auto hooked = http.send({"POST", base + "/__test/answer-next", {{"Content-Type", "application/json"}},
                           R"({"answers":[{"kind":"error","message":"go away","code":"unauthorized"}]})"});
  EXPECT_EQ(hooked.status, 200) << hooked.body;
  WsTestClient c(relay.port());
  c.send(R"({"t":"host","v":2,"token":"tok"})");
  EXPECT_EQ(c.read(), R"({"t":"error","message":"go away","code":"unauthorized"})");
  c.send(R"({"t":"host","v":2,"token":"tok"})");
  const std::string code = code_of(c.read());
  EXPECT_NE(code, "");
  auto seen = Value::parse(http.send({"GET", base + "/__test/first-frames", {}, {}}).body);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], Value::parse(R"({"tag":"host","v":2,"token":"tok","code":""})"));
  auto dropped = http.send({"POST", base + "/__test/drop", {}, R"({"code":")" + code + R"(","seat":0})"});
  EXPECT_EQ(dropped.body, "true");
  EXPECT_EQ(c.read(), std::nullopt);

  RelayProgram bad({"--max-rooms", "none"}, false);
  EXPECT_EQ(bad.exit_code(), 2);
}

}  // namespace

namespace {

// A TCP connection to the relay from the loopback address `from` that never says anything.
int connect_silently(uint16_t port, const std::string& from = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  EXPECT_EQ(::inet_pton(AF_INET, from.c_str(), &a.sin_addr), 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// One run of the program with options beyond `--port 0`.
struct ProgramCase {
  const char* what;
  std::vector<std::string> options;
  std::vector<std::string> args() const {
    std::vector<std::string> all = {"--port", "0"};
    all.insert(all.end(), options.begin(), options.end());
    return all;
  }
};

// Four rooms whose hosts never read while their guests send 64 frames of
// almost 1 MiB each: what waits for the hosts is capped for each player (the
// guest is held back until its host is dropped as stuck) and for all
// together, so the relay stays small and the other rooms play on.
TEST(RelayProgram, PlayersWhoNeverReadCannotFillItsMemory) {
  const ProgramCase cases[] = {
      {"each player's cap", {"--stall-seconds", "1"}},
      {"the cap of all players together", {"--max-queue-bytes", "1073741824", "--max-total-queue-bytes", "16777216"}},
  };
  constexpr int kRooms = 4, kFrames = 64;  // 256 MiB sent in all
  for (const auto& c : cases) {
    RelayProgram relay(c.args(), false);
    ASSERT_NE(relay.port(), 0) << c.what << ": " << relay.line();
    auto open_room = [&](std::unique_ptr<WsTestClient>& host, std::unique_ptr<WsTestClient>& guest) {
      host = std::make_unique<WsTestClient>(relay.port());
      host->send(R"({"t":"host","v":1,"token":""})");
      const std::string code = code_of(host->read());
      guest = std::make_unique<WsTestClient>(relay.port());
      guest->send(join_frame(code));
      EXPECT_EQ(guest->read(), R"({"t":"joined"})") << c.what;
    };
    std::unique_ptr<WsTestClient> host, guest;
    open_room(host, guest);
    EXPECT_EQ(host->read(), R"({"t":"peer_joined"})");
    std::vector<std::unique_ptr<WsTestClient>> deaf(kRooms), senders(kRooms);
    for (int r = 0; r < kRooms; ++r) {
      open_room(deaf[r], senders[r]);
      // Once the relay drops the deaf host it closes the room, and the rest goes nowhere.
      for (int f = 0; f < kFrames; ++f) senders[r]->send(kLongestData);
    }
    guest->send(R"({"t":"data","payload":"still here"})");
    EXPECT_EQ(host->read(), R"({"t":"data","payload":"still here"})") << c.what;
    EXPECT_LT(relay.peak_rss_kib(), 128 * 1024) << c.what;
  }
}

// Sockets that never finish their handshake are counted from accept and
// closed after a few seconds. While they hold every descriptor (or every
// connection) the relay neither spins nor leaves a player hanging, and the
// player gets in once they are gone.
TEST(RelayProgram, UnfinishedHandshakesLockNobodyOut) {
  const ProgramCase cases[] = {
      {"descriptors run out first", {}},
      {"the connection limit comes first", {"--max-connections", "32"}},
  };
  for (const auto& c : cases) {
    RelayProgram relay(c.args(), false);
    ASSERT_NE(relay.port(), 0) << c.what << ": " << relay.line();
    relay.limit_descriptors(64);
    const auto started = std::chrono::steady_clock::now();
    const double cpu_before = relay.cpu_seconds();
    // From ten addresses, each within its own limit.
    std::vector<int> silent;
    for (int i = 0; i < 150; ++i)
      silent.push_back(connect_silently(relay.port(), "127.0.0." + std::to_string(2 + i % 10)));
    // The player tries again and again, as a person would.
    bool in = false;
    while (!in && std::chrono::steady_clock::now() - started < 12s) {
      WsTestClientOptions o;
      o.timeout = 2s;
      WsTestClient player(relay.port(), o);
      if (player.connected()) {
        player.send(R"({"t":"host","v":1,"token":""})");
        in = !code_of(player.read(2s)).empty();
      }
      if (!in) std::this_thread::sleep_for(100ms);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = relay.cpu_seconds() - cpu_before;
    for (int fd : silent) ::close(fd);
    EXPECT_TRUE(in) << c.what << ": no room after " << wall << " s";
    EXPECT_LT(cpu, 0.1 * wall) << c.what << ": " << cpu << " s of CPU in " << wall << " s";
  }
}

// One address opening connection after connection and never finishing them
// holds only a few: a player elsewhere gets in at the first try.
TEST(RelayProgram, OneAddressCannotHoldEverySlot) {
  const ProgramCase cases[] = {
      {"descriptors run out first", {}},
      {"the connection limit comes first", {"--max-connections", "100"}},
  };
  for (const auto& c : cases) {
    RelayProgram relay(c.args(), false);
    ASSERT_NE(relay.port(), 0) << c.what << ": " << relay.line();
    relay.limit_descriptors(128);
    std::vector<int> silent;
    for (int i = 0; i < 300; ++i) silent.push_back(connect_silently(relay.port()));
    WsTestClientOptions o;
    o.from = "127.0.0.2";
    o.timeout = 2s;
    WsTestClient player(relay.port(), o);
    EXPECT_TRUE(player.connected()) << c.what << ": " << player.error();
    player.send(kHostFrame);
    EXPECT_NE(code_of(player.read(2s)), "") << c.what << ": " << player.error();
    for (int fd : silent) ::close(fd);
  }
}

TEST(RelayProgram, TakesEveryDescriptorTheSystemAllows) {
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_GT(mine.rlim_max, 256u);
  const rlimit low{256, mine.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  RelayProgram relay({"--port", "0"}, false);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_NE(relay.port(), 0) << relay.line();
  EXPECT_EQ(relay.descriptors().rlim_cur, mine.rlim_max);
}

}  // namespace
