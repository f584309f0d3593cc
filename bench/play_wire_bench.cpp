// Play wire between two sessions on loopback: round-trip latency per message
// (p50/p99) and messages per second, with boards of about 1 KiB. Each board
// goes the whole way a real one goes: clamped, written, sent as a line, read,
// clamped again, applied to the session and published as a status snapshot.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "netplay/lan.h"
#include "netplay/peer.h"

using namespace cv::netplay;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps the `life` of the newest peer board each published snapshot carries.
class BoardWatch : public cv::EventSink {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    if (event != kStatusEvent) return;
    auto at = payload.find(R"("peer_board":{"life":)");
    if (at == std::string::npos) return;
    long life = std::strtol(payload.c_str() + at + 21, nullptr, 10);
    std::lock_guard lock(mu_);
    if (life == last_) return;
    last_ = life;
    lives_.push_back(life);
    wake_.notify_all();
  }
  // Waits for the next board that arrived; -1 after the timeout.
  long next(std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    if (!wake_.wait_for(lock, timeout, [&] { return !lives_.empty(); })) return -1;
    long v = lives_.front();
    lives_.pop_front();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<long> lives_;
  long last_ = -1;
};

PublicBoard board_of(long life) {
  PublicBoard b{life, 7, 53, {}, {}, {}, {}};
  for (int i = 0; i < 6; ++i)
    b.battlefield.push_back({"0dcb0b57-0f63-4e14-a2d7-e7b9aa4fa6a" + std::to_string(i), "Llanowar Elves of the Deep", i % 2 == 0, false, i});
  for (int i = 0; i < 2; ++i) b.graveyard.push_back({"3f2ab0c1-7d11-4e0a-9f5e-00aa11bb22c" + std::to_string(i), "Lightning Bolt", false, false, 0});
  return b;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  LanOptions o;
  o.listen_address = o.probe_target = "127.0.0.1";
  o.port = 0;
  NetplayState host, guest;
  host.set_lan_options(o);
  guest.set_lan_options(o);
  BoardWatch host_seen, guest_seen;
  auto host_sink = host.sink(&host_seen), guest_sink = guest.sink(&guest_seen);
  HostedRoom room = host_lan_session(host_sink, host, "Host", std::nullopt);
  join_lan_session(guest_sink, guest, room.room_code, "Guest", std::nullopt);
  std::printf("board message: %zu bytes\n", write_net_message(msg::Board{board_of(1000)}).size() + 1);

  // The host sends every board it receives straight back.
  std::atomic<bool> echoing{true};
  std::thread echo([&] {
    while (echoing) {
      long life = host_seen.next(std::chrono::seconds(1));
      if (life >= 0) send_own_board(host, board_of(life));
    }
  });

  constexpr int kRoundTrips = 5000;
  std::vector<double> micros;
  micros.reserve(kRoundTrips);
  for (int i = 0; i < kRoundTrips; ++i) {
    const long life = 1000 + i % 8000;
    const auto t0 = Clock::now();
    send_own_board(guest, board_of(life));
    if (guest_seen.next() != life) {
      std::fprintf(stderr, "lost round trip %d\n", i);
      return 1;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  echoing = false;
  echo.join();
  std::printf("round trip, %d boards: p50 %.1f µs, p99 %.1f µs\n", kRoundTrips, percentile(micros, 0.50),
              percentile(micros, 0.99));

  // Throughput: boards sent back to back, counted as the host applies them.
  constexpr int kBurst = 20000;
  const auto t0 = Clock::now();
  std::thread sender([&] {
    for (int i = 0; i < kBurst; ++i) send_own_board(guest, board_of(i % 9000));
  });
  int applied = 0;
  while (host_seen.next(std::chrono::seconds(2)) >= 0) {
    if (++applied == kBurst) break;
  }
  sender.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("one way, %d boards sent back to back: %d applied in %.2f s = %.0f messages/s\n", kBurst, applied,
              seconds, applied / seconds);
  host.shutdown();
  guest.shutdown();
  return 0;
}
