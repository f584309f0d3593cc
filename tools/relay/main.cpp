// corvalunde-relay: the play relay as a program of its own. See README.md,
// "Running your own relay".

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "relay_server.h"

namespace {

// Printed to standard output for --help. After an unknown option it goes to standard error, and
// the program exits with code 2.
constexpr const char* kUsage =
    R"(usage: corvalunde-relay [options]

Puts the players of one room in touch: hosts open rooms with upper-case codes,
guests join them; a two-player room or a table of up to four seats.

  --listen ADDRESS        address to listen on (default 127.0.0.1; 0.0.0.0 for every interface)
  --port N                port (default 8787; 0 picks a free one)
  --tls-cert FILE         serve wss:// directly with this PEM certificate chain ...
  --tls-key FILE          ... and its key (otherwise plain ws://, meant to sit behind a TLS proxy)
  --max-rooms N           rooms open at once (default 1000)
  --max-connections N     connections at once, counted from accept (default 4000)
  --max-frame-bytes N     longest frame a player may send (default 1048576)
  --max-queue N           frames waiting for one player; past them whoever sends to it is not
                          read until it catches up (default 256)
  --max-queue-bytes N     bytes waiting for one player, the same way (default 4194304)
  --stall-seconds N       a player whose full queue sends nothing for this long is dropped (default 15)
  --max-total-queue-bytes N
                          bytes waiting for all players together; past it the player with
                          the most waiting is dropped (default 268435456)
  --max-rooms-per-address N
                          rooms one address may hold open at once (default 10)
  --unjoined-room-seconds N
                          a room no guest has joined this long after it opened is closed (default 600)
  --max-pending-per-address N
                          connections one address may hold outside a room, handshakes
                          included (default 32)
  --max-failed-joins N    joins naming no open room before a connection is closed (default 3)
  --address-failed-joins N
                          joins naming no open room one address may make in a row (default 20);
                          then every join from it is refused until it earns another try
  --failed-join-seconds N how often such an address earns one more try (default 3)
  --handshake-seconds N   time from accept to the end of the WebSocket upgrade (default 5)
  --forwarded-for         behind a reverse proxy: a player's address is the last entry of the
                          X-Forwarded-For header the proxy sets
  --test-hooks            the /__test/ control routes; only with CORVALUNDE_TEST_MODE=1
  --help                  this text

Once listening it prints one line, "corvalunde-relay listening on ws://ADDRESS:PORT/relay",
on standard output.
)";

// Parses a decimal count into `out` and leaves `out` untouched on refusal. It refuses empty text,
// trailing characters and zero, so every count and seconds option ends up at least 1. For example,
// "12" gives 12, while "12s" and "0" are both refused.
bool read_count(const char* text, size_t& out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (!*text || *end || v == 0) return false;
  out = static_cast<size_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  cv::relay::ServerOptions o;
  cv::relay::Limits& l = o.limits;
  // Maps each option name to the Limits field it sets. The pointers aim into `o.limits`, so this
  // table is only valid while `o` lives.
  const std::pair<std::string_view, size_t*> counts[] = {
      {"--max-rooms", &l.max_rooms},
      {"--max-connections", &l.max_connections},
      {"--max-frame-bytes", &l.max_frame_bytes},
      {"--max-queue", &l.max_queue},
      {"--max-queue-bytes", &l.max_queue_bytes},
      {"--max-total-queue-bytes", &l.max_total_queue_bytes},
      {"--max-rooms-per-address", &l.max_rooms_per_address},
      {"--max-pending-per-address", &l.max_pending_per_address},
      {"--max-failed-joins", &l.max_failed_joins},
      {"--address-failed-joins", &l.address_failed_joins},
  };
  // These options are given in whole seconds and parsed as counts, so 0 is refused. They are
  // stored as milliseconds: "--stall-seconds 15" stores 15000 ms.
  const std::pair<std::string_view, std::chrono::milliseconds*> seconds[] = {
      {"--failed-join-seconds", &l.failed_join_interval},
      {"--handshake-seconds", &l.handshake_timeout},
      {"--unjoined-room-seconds", &l.unjoined_room_timeout},
      {"--stall-seconds", &l.stall_timeout},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as this option's value and advances `i` past it, so the loop does
    // not later read that value as an option. An option given last with no value exits with code
    // 2.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::cerr << "corvalunde-relay: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    // Shared by both tables: any refused count prints the option and the text it got, then exits
    // with code 2.
    auto count = [&](size_t& field) {
      const char* v = value();
      if (!read_count(v, field)) {
        std::cerr << "corvalunde-relay: " << arg << " needs a positive whole number, not " << v << "\n";
        std::exit(2);
      }
    };
    // Both tables are searched for every argument. Arguments found in neither fall through to the
    // chain of fixed names below.
    auto count_of = std::find_if(std::begin(counts), std::end(counts), [&](const auto& c) { return c.first == arg; });
    auto seconds_of = std::find_if(std::begin(seconds), std::end(seconds), [&](const auto& c) { return c.first == arg; });
    if (count_of != std::end(counts)) {
      count(*count_of->second);
    } else if (seconds_of != std::end(seconds)) {
      size_t n = 0;
      count(n);
      *seconds_of->second = std::chrono::seconds(n);
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--listen") {
      o.address = value();
    } else if (arg == "--port") {
      // Unlike counts, 0 is allowed here so the system picks a free port. "70000", "8080x" and an
      // empty value are all refused.
      const char* v = value();
      char* end = nullptr;
      const unsigned long port = std::strtoul(v, &end, 10);
      if (!*v || *end || port > 65535) {
        std::cerr << "corvalunde-relay: --port needs a number from 0 to 65535\n";
        return 2;
      }
      o.port = static_cast<uint16_t>(port);
    } else if (arg == "--tls-cert") {
      o.tls_cert = value();
    } else if (arg == "--tls-key") {
      o.tls_key = value();
    } else if (arg == "--forwarded-for") {
      o.forwarded_for = true;
    } else if (arg == "--test-hooks") {
      o.test_hooks = true;
    } else {
      std::cerr << "corvalunde-relay: unknown option " << arg << "\n" << kUsage;
      return 2;
    }
  }
  // Test hooks need both the flag and the environment variable set to exactly "1". A value such as
  // "true" or "01" is refused with exit code 2.
  if (o.test_hooks) {
    const char* mode = std::getenv("CORVALUNDE_TEST_MODE");
    if (!mode || std::strcmp(mode, "1") != 0) {
      std::cerr << "corvalunde-relay: --test-hooks needs CORVALUNDE_TEST_MODE=1\n";
      return 2;
    }
  }
  // Every connection takes a descriptor: allow as many as the system lets us.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // A failure while building the server, such as a missing TLS key or a failed bind, exits with
  // code 1. This keeps it apart from code 2, which means bad options.
  try {
    cv::relay::RelayServer server(o);
    const bool v6 = o.address.find(':') != std::string::npos;
    std::cout << "corvalunde-relay listening on " << (server.tls() ? "wss://" : "ws://") << (v6 ? "[" : "")
              << o.address << (v6 ? "]" : "") << ":" << server.port() << "/relay" << std::endl;
    // Blocks while the event loop runs. SIGINT or SIGTERM stops the loop, after which main returns
    // 0.
    server.run(true);
  } catch (const std::exception& e) {
    std::cerr << "corvalunde-relay: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
