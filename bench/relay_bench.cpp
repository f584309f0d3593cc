// The play relay on loopback. Four seats of one table, each a WebSocket client
// of our own, exchange boards of about 1 KiB through corvalunde-relay: every
// board goes to the three other seats. Figures: deliveries per second when all
// four send as fast as the relay takes them (at most 64 boards each on their
// way), and the latency of a delivery (p50/p99) when each
// seat sends at a steady pace. Then the relay's resident memory per open room,
// with 250 full tables in a fresh relay.
//
// The relay runs as its own process (CORVALUNDE_RELAY_BINARY), so its memory
// is its own and the clients' threads do not share its core.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/websocket_client.h"
#include "netplay/protocol.h"
#include "netplay/relay_frames.h"

extern char** environ;

namespace asio = boost::asio;
using namespace cv::netplay;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSeats = 4;

PublicBoard board_of(long life) {
  PublicBoard b{life, 7, 53, {}, {}, {}, {}};
  for (int i = 0; i < 6; ++i)
    b.battlefield.push_back(
        {"0dcb0b57-0f63-4e14-a2d7-e7b9aa4fa6a" + std::to_string(i), "Llanowar Elves of the Deep", i % 2 == 0, false, i});
  for (int i = 0; i < 2; ++i)
    b.graveyard.push_back({"3f2ab0c1-7d11-4e0a-9f5e-00aa11bb22c" + std::to_string(i), "Lightning Bolt", false, false, 0});
  return b;
}

std::string data_frame(long life) { return relay_frame_json(client::Data{write_net_message(msg::Board{board_of(life)}), std::nullopt}); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The relay program on a free port; gone with this object.
class RelayProcess {
 public:
  RelayProcess() {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Every seat comes from 127.0.0.1: as many rooms as the benchmark opens may come from one address.
    std::vector<std::string> args = {CORVALUNDE_RELAY_BINARY, "--port", "0", "--max-queue", "4096",
                                     "--max-rooms-per-address", "1000"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " CORVALUNDE_RELAY_BINARY);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const auto at = line.find("ws://");
    if (at == std::string::npos) throw std::runtime_error("the relay said: " + line);
    url_ = line.substr(at);
  }
  ~RelayProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& url() const { return url_; }
  // Resident memory in KiB.
  long rss_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
      if (key == "VmRSS:") {
        in >> value;
        return value;
      }
      std::getline(in, key);
    }
    return -1;
  }

 private:
  pid_t pid_ = 0;
  std::string url_;
};

// Runs `body` to its end on a fresh io_context with one thread.
template <class F>
void run(F body) {
  asio::io_context ioc{1};
  std::exception_ptr failure;
  asio::co_spawn(ioc, body(ioc), [&](std::exception_ptr e) { failure = e; });
  ioc.run();
  if (failure) std::rethrow_exception(failure);
}

struct Seat {
  std::shared_ptr<cv::net::WebSocketClient> ws;
};

// Opens a table: the host in seat 0, then the guests. Each seat's "joined"
// and the others' "peer_joined" are read before the next one comes.
asio::awaitable<std::vector<Seat>> open_table(asio::io_context& ioc, const std::string& url, int seats) {
  std::vector<Seat> table;
  std::string code;
  for (int s = 0; s < seats; ++s) {
    cv::net::WsClientOptions o;
    auto ws = std::make_shared<cv::net::WebSocketClient>(ioc.get_executor(), o);
    co_await ws->open(url);
    const std::string first = s == 0 ? relay_frame_json(client::Host{2, ""}) : relay_frame_json(client::Join{2, "", code});
    co_await ws->write_text(first);
    auto answer = co_await ws->read();
    if (!answer) throw std::runtime_error("the relay closed a new seat");
    auto frame = parse_server_frame(true, answer->data);
    if (s == 0) {
      auto* hosting = frame ? std::get_if<server::Hosting>(&*frame) : nullptr;
      if (!hosting) throw std::runtime_error("no room: " + answer->data);
      code = hosting->code;
    }
    for (int other = 0; other < s; ++other) co_await table[other].ws->read();  // peer_joined
    table.push_back({ws});
  }
  co_return table;
}

struct Exchange {
  // Send times by seat and sequence number.
  std::array<std::vector<Clock::time_point>, kSeats> sent;
  // Deliveries of each seat's boards.
  std::array<long, kSeats> delivered_from{};
  std::vector<double> micros;
  long delivered = 0;
  long expected = 0;
};

// Boards a seat may have on their way before it waits: past a reader's
// queue the relay stops reading the sender, and a burst would time that.
constexpr long kWindow = 64;

asio::awaitable<void> receive(Seat& seat, Exchange& x) {
  while (x.delivered < x.expected) {
    auto m = co_await seat.ws->read();
    if (!m) throw std::runtime_error("the relay ended a seat's connection");
    const auto now = Clock::now();
    auto frame = parse_server_frame(m->text, m->data);
    auto* data = frame ? std::get_if<server::Data>(&*frame) : nullptr;
    if (!data || !data->from) continue;
    auto in = read_net_message(data->payload);
    auto* board = in.message ? std::get_if<msg::Board>(&*in.message) : nullptr;
    if (!board) continue;
    x.micros.push_back(std::chrono::duration<double, std::micro>(now - x.sent[*data->from][board->board.life]).count());
    ++x.delivered;
    ++x.delivered_from[*data->from];
  }
}

asio::awaitable<void> send(asio::io_context& ioc, Seat& seat, int index, Exchange& x, int count,
                           std::chrono::microseconds pace) {
  asio::steady_timer timer(ioc);
  auto next = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string frame = data_frame(i);
    if (pace.count() > 0) {
      next += pace;
      timer.expires_at(next);
      co_await timer.async_wait(asio::use_awaitable);
    }
    while ((static_cast<long>(i) - kWindow) * (kSeats - 1) > x.delivered_from[index]) {
      timer.expires_after(std::chrono::microseconds(100));
      co_await timer.async_wait(asio::use_awaitable);
    }
    x.sent[index][i] = Clock::now();
    co_await seat.ws->write_text(frame);
  }
}

// Every seat sends `count` boards to the table, `pace` apart (0: back to back).
// Returns the seconds until the last of them arrived.
double exchange(const std::string& url, int count, std::chrono::microseconds pace, Exchange& x) {
  double seconds = 0;
  run([&](asio::io_context& ioc) -> asio::awaitable<void> {
    auto table = co_await open_table(ioc, url, kSeats);
    for (auto& s : x.sent) s.assign(count, Clock::time_point{});
    x.expected = static_cast<long>(count) * kSeats * (kSeats - 1);
    x.micros.reserve(x.expected);
    const auto t0 = Clock::now();
    for (int s = 0; s < kSeats; ++s) {
      asio::co_spawn(ioc, send(ioc, table[s], s, x, count, pace), asio::detached);
      asio::co_spawn(ioc, receive(table[s], x), asio::detached);
    }
    asio::steady_timer wait(ioc);
    const auto give_up = t0 + std::chrono::seconds(60);
    while (x.delivered < x.expected && Clock::now() < give_up) {
      wait.expires_after(std::chrono::milliseconds(1));
      co_await wait.async_wait(asio::use_awaitable);
    }
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto& s : table) s.ws->abort();
  });
  return seconds;
}

}  // namespace

int main() {
  try {
    {
      constexpr int kRooms = 250;
      RelayProcess fresh;  // nothing served yet
      const long before = fresh.rss_kib();
      long after = 0;
      run([&](asio::io_context& ioc) -> asio::awaitable<void> {
        std::vector<std::vector<Seat>> tables;
        for (int r = 0; r < kRooms; ++r) tables.push_back(co_await open_table(ioc, fresh.url(), kSeats));
        after = fresh.rss_kib();
        for (auto& t : tables)
          for (auto& s : t) s.ws->abort();
      });
      std::printf("memory: %d tables of 4 seats open: relay resident %ld KiB -> %ld KiB = %.1f KiB per room\n", kRooms,
                  before, after, static_cast<double>(after - before) / kRooms);
    }

    RelayProcess relay;
    std::printf("relay: %s\n", relay.url().c_str());
    std::printf("board frame: %zu bytes\n", data_frame(1000).size());

    {
      Exchange x;
      constexpr int kBoards = 5000;
      const double seconds = exchange(relay.url(), kBoards, std::chrono::microseconds(0), x);
      std::printf("4 seats, %d boards each, at most %ld on their way: %ld of %ld delivered in %.2f s = %.0f deliveries/s\n",
                  kBoards, kWindow, x.delivered, x.expected, seconds, x.delivered / seconds);
    }
    {
      Exchange x;
      constexpr int kBoards = 2000;
      const auto pace = std::chrono::microseconds(5000);
      exchange(relay.url(), kBoards, pace, x);
      std::printf("4 seats, one board each every %ld µs (%ld deliveries/s): latency p50 %.0f µs, p99 %.0f µs\n",
                  static_cast<long>(pace.count()), static_cast<long>(kSeats * (kSeats - 1) * 1000000 / pace.count()),
                  percentile(x.micros, 0.50), percentile(x.micros, 0.99));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relay_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
