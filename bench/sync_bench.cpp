// Cloud sync: push of a 20,000-row collection with 50 decks (60 cards each)
// from one data folder, and its pull into a second, through our gateway and
// a throw-away PostgreSQL on loopback. Prints rows per second each way and
// peak memory.
//
//   build/bench/sync_bench [collection rows] [decks]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "db/connection.h"
#include "db/migrations/runner.h"
#include "net/http_client.h"
#include "services/cloud_sync/cloud_sync.h"

// Handed to posix_spawn below, so the gateway starts with this process's environment.
extern char** environ;

namespace fs = std::filesystem;
namespace cs = cv::cloudsync;
using Clock = std::chrono::steady_clock;

namespace {

// ru_maxrss is a high-water mark (kibibytes on Linux), so each later reading is at least the one
// before it, and the three figures show how far push and pull raised the peak.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reads one byte at a time, so nothing past the first newline is taken from the pipe. The newline
// is dropped, and end of input or a read error ends the line early; a gateway that closes its
// output at once gives an empty string.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Each device gets the same cards and printings, "o<i>" and "p<i>" with collector number i,
// written in one transaction. The pulled rows therefore name printings the second device also
// holds.
cv::db::Connection make_device(const fs::path& dir, int printings) {
  fs::create_directories(dir);
  cv::db::Connection conn = cv::db::open_connection(dir / "corvalunde.db");
  cv::db::run_migrations(conn);
  cv::db::Transaction t(conn);
  auto card = conn.prepare("INSERT INTO cards (oracle_id, name, game) VALUES (?1, ?2, 'mtg')");
  auto printing = conn.prepare("INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, collector_number, game) "
                               "VALUES (?1, ?2, ?3, 'bch', ?4, 'mtg')");
  for (int i = 0; i < printings; ++i) {
    const std::string o = "o" + std::to_string(i), n = "Card " + std::to_string(i);
    card.bind(1, o).bind(2, n).run();
    // Resetting after each run lets the prepared statement be bound and stepped again for the next
    // card.
    card.reset();
    printing.bind(1, "p" + std::to_string(i)).bind(2, o).bind(3, n).bind(4, std::to_string(i)).run();
    printing.reset();
  }
  t.commit();
  return conn;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so a bad argument means an empty collection rather
  // than an error.
  const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int decks = argc > 2 ? std::atoi(argv[2]) : 50;
  // Collection rows and deck cards draw from these 5,000 printings, so with 20,000 rows many rows
  // share a printing.
  const int printings = 5000;
  const fs::path root = fs::temp_directory_path() / ("cv-sync-bench-" + std::to_string(getpid()));

  // The backend: gateway and PostgreSQL, sign-up without a mailed code.
  const std::string repo = CORVALUNDE_REPO_DIR;
  // The gateway is started from an absolute path with its own throw-away PostgreSQL, which is
  // loaded with the three SQL files in this order.
  std::vector<std::string> args = {CORVALUNDE_GATEWAY_BINARY, "--temp-postgres", "--autoconfirm", "--exit-on-stdin-eof",
                                   "--sql", repo + "/tools/cloud_gateway/sql/hosted_base.sql",
                                   "--sql", repo + "/docs/social/schema.sql", "--sql", repo + "/docs/sync/schema.sql"};
  // The pointers point into the strings in args, so args must outlive the spawn; argv must end
  // with a null pointer.
  std::vector<char*> a;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  int out[2], in[2];
  // Close-on-exec, so that the gateway holds only its own ends and sees the end of its input.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The descriptors made by dup2 do not keep close-on-exec, so the child keeps its stdin and
  // stdout while the originals close at exec.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t gateway = -1;
  if (posix_spawn(&gateway, a[0], &actions, nullptr, a.data(), environ) != 0) {
    std::cerr << "the gateway did not start\n";
    return 1;
  }
  ::close(in[0]);
  ::close(out[1]);
  // Blocks until the gateway writes its first line. Parsing without exceptions gives a discarded
  // value on bad text, which fails is_object, so a bad line takes the same exit as a missing url.
  auto ready = nlohmann::json::parse(read_line(out[0]), nullptr, false);
  if (!ready.is_object() || !ready.contains("url")) {
    std::cerr << "the gateway did not start\n";
    return 1;
  }
  const std::string url = ready["url"], anon = ready["anon_key"];
  cv::net::HttpClient http({});
  cv::net::HttpRequest signup;
  signup.method = "POST";
  signup.url = url + "/auth/v1/signup";
  signup.headers = {{"apikey", anon}, {"Content-Type", "application/json"}};
  signup.body = nlohmann::json{{"email", "bench@example.com"}, {"password", "correct horse 1"}, {"data", {{"username", "bench"}}}}.dump();
  // The access token and user id are read straight from the sign-up reply; this relies on
  // --autoconfirm, since no mailed code is ever entered.
  auto session = nlohmann::json::parse(http.send(signup).body);
  cs::Account account{url, anon, session["access_token"], session["user"]["id"]};

  cv::db::Connection source = make_device(root / "a", printings);
  {
    // The fixed seed makes every run write the same collection and decks.
    std::mt19937 rng(7);
    cv::db::Transaction t(source);
    auto item = source.prepare("INSERT INTO collection_items (scryfall_id, quantity, condition, foil, added_at) VALUES (?1, ?2, 'NM', ?3, '2024-01-01')");
    for (int i = 0; i < rows; ++i) {
      item.bind(1, "p" + std::to_string(rng() % printings)).bind(2, static_cast<int64_t>(1 + rng() % 4)).bind(3, static_cast<int64_t>(rng() % 2)).run();
      item.reset();
    }
    auto deck = source.prepare("INSERT INTO decks (name, format, game, created_at, updated_at) VALUES (?1, 'modern', 'mtg', '2024-01-01', '2024-01-01')");
    auto card = source.prepare("INSERT INTO deck_cards (deck_id, scryfall_id, quantity) VALUES (?1, ?2, ?3)");
    for (int d = 0; d < decks; ++d) {
      deck.bind(1, "Deck " + std::to_string(d)).run();
      deck.reset();
      // Read before any deck card is inserted, since those inserts replace the last rowid.
      const int64_t id = source.last_insert_rowid();
      for (int c = 0; c < 60; ++c) {
        card.bind(1, id).bind(2, "p" + std::to_string(rng() % printings)).bind(3, static_cast<int64_t>(1 + rng() % 4)).run();
        card.reset();
      }
    }
    t.commit();
  }
  // The second device has the same catalogue but no collection or decks.
  cv::db::Connection target = make_device(root / "b", printings);
  cs::mark_first_sync_resolved(source);
  cs::mark_first_sync_resolved(target);
  // Taken after both databases are built, so the later figures show only what push and pull add to
  // the peak.
  const long base_kib = peak_kib();

  auto t0 = Clock::now();
  cs::PushResult pushed = cs::push_changes(source, account);
  // Wall time, including the loopback round trips to the gateway and PostgreSQL.
  const double push_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const long push_kib = peak_kib();

  t0 = Clock::now();
  cs::PullSummary pulled = cs::pull_changes(target, account);
  const double pull_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const long pull_kib = peak_kib();

  std::printf("sync_bench: %d collection rows, %d decks x 60 cards\n", rows, decks);
  std::printf("push: %llu rows in %llu batches, %.2f s, %.0f rows/s\n", static_cast<unsigned long long>(pushed.rows),
              static_cast<unsigned long long>(pushed.batches), push_s, pushed.rows / push_s);
  std::printf("pull: %llu rows inserted, %llu deferred, %.2f s, %.0f rows/s\n", static_cast<unsigned long long>(pulled.inserted),
              static_cast<unsigned long long>(pulled.deferred), pull_s, pulled.inserted / pull_s);
  std::printf("peak RSS: %.1f MiB before, %.1f MiB after push, %.1f MiB after pull\n", base_kib / 1024.0, push_kib / 1024.0,
              pull_kib / 1024.0);

  ::close(in[1]);  // the gateway stops at the end of its input
  // The gateway was told to exit when its input ends; closing in[1] above brings that end, and
  // waiting here reaps it before its scratch folder is removed.
  waitpid(gateway, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  // The exit status is nonzero whenever the pull inserted a different number of rows than the push
  // sent, so a script running this can tell the sync lost or gained rows.
  return pulled.inserted == pushed.rows ? 0 : 1;
}
