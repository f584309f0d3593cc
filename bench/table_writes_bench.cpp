// What recording written tables costs a writer: the same statements on a
// connection of ours (its hooks record each row's table) and on a plain
// SQLite connection to a file of the same shape, and what one
// `tables_stamp` costs a reader.
//
//   table_writes_bench [--rows N] [--runs N]
//
// Figures are the calling thread's CPU time (the best of the runs) beside
// wall time; on a shared machine the CPU time is the one to compare.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "bench_support.h"
#include "db/connection.h"
#include "db/table_writes.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

struct Timing {
  double cpu_ms = 1e18;
  double wall_ms = 1e18;
};

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    std::exit(1);
  }
}

// Runs the steps on a fresh file, through a connection of ours or a plain one
// with the same settings, and times each; keeps the best of each over the runs.
void measure(const fs::path& dir, bool ours, int rows, Timing (&best)[4]) {
  const fs::path path = dir / (ours ? "ours.db" : "plain.db");
  fs::remove(path);
  fs::remove(path.string() + "-wal");
  fs::remove(path.string() + "-shm");
  cv::db::Connection conn;
  sqlite3* plain = nullptr;
  sqlite3* db = nullptr;
  if (ours) {
    conn = cv::db::open_connection(path);
    db = conn.handle();
  } else {
    sqlite3_open_v2(path.c_str(), &plain, cv::db::kOpenFlags, nullptr);
    exec(plain, "PRAGMA journal_mode = WAL");
    exec(plain, cv::db::kConnectionSettings);
    exec(plain, ("PRAGMA mmap_size = " + std::to_string(cv::db::kMapBytes)).c_str());
    db = plain;
  }
  exec(db,
       "CREATE TABLE cards (id INTEGER PRIMARY KEY, name TEXT NOT NULL, n INTEGER NOT NULL);"
       "CREATE INDEX cards_name ON cards (name);");
  const std::string insert_sql = "INSERT INTO cards (name, n) VALUES (?1, ?2)";
  const std::function<void()> steps[] = {
      [&] {
        exec(db, "BEGIN");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, insert_sql.c_str(), -1, &st, nullptr);
        for (int i = 0; i < rows; ++i) {
          const std::string name = "card " + std::to_string(i * 7919 % rows);
          sqlite3_bind_text(st, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
          sqlite3_bind_int64(st, 2, i);
          sqlite3_step(st);
          sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec(db, "COMMIT");
      },
      [&] { exec(db, "UPDATE cards SET n = n + 1"); },
      [&] {
        // Many small commits, as a collection edit makes them.
        for (int i = 1; i <= 2000; ++i)
          exec(db, ("UPDATE cards SET n = n + 1 WHERE id = " + std::to_string(i)).c_str());
      },
      // The program empties whole tables through delete_all_rows, which
      // keeps SQLite's truncation; a bare DELETE FROM loses it to the hook.
      [&] {
        if (ours) cv::db::delete_all_rows(conn, "cards");
        else exec(db, "DELETE FROM cards");
      },
  };
  for (int s = 0; s < 4; ++s) {
    const double cpu0 = bench::thread_cpu_ms();
    const auto t0 = Clock::now();
    steps[s]();
    const double cpu = bench::thread_cpu_ms() - cpu0;
    const double wall = bench::seconds(t0, Clock::now()) * 1e3;
    if (cpu < best[s].cpu_ms) best[s] = {cpu, wall};
  }
  if (plain) sqlite3_close(plain);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = bench::int_arg(argc, argv, "--rows", 200000);
  const int runs = bench::int_arg(argc, argv, "--runs", 5);
  const fs::path dir = fs::temp_directory_path() / ("table_writes_bench." + std::to_string(::getpid()));
  fs::create_directories(dir);

  Timing ours[4], plain[4];
  for (int r = 0; r < runs; ++r) {
    measure(dir, false, rows, plain);
    measure(dir, true, rows, ours);
  }
  const char* names[] = {"insert rows, one transaction", "update every row", "2,000 one-row commits",
                         "empty the table"};
  std::printf("%d rows, best of %d runs; thread CPU ms (wall ms)\n", rows, runs);
  std::printf("%-30s %20s %20s %8s\n", "step", "plain connection", "recorded", "CPU +%");
  for (int s = 0; s < 4; ++s) {
    std::printf("%-30s %11.1f (%6.1f) %11.1f (%6.1f) %7.1f%%\n", names[s], plain[s].cpu_ms, plain[s].wall_ms,
                ours[s].cpu_ms, ours[s].wall_ms, (ours[s].cpu_ms / plain[s].cpu_ms - 1) * 100);
  }

  // A reader's stamp over two tables while nothing is written.
  {
    cv::db::Connection conn = cv::db::open_connection(dir / "ours.db");
    constexpr std::string_view tables[] = {"cards", "decks"};
    constexpr int kStamps = 20000;
    const double cpu0 = bench::thread_cpu_ms();
    const auto t0 = Clock::now();
    uint64_t sum = 0;
    for (int i = 0; i < kStamps; ++i) sum += cv::db::tables_stamp(conn, tables)->epoch;
    const double cpu = bench::thread_cpu_ms() - cpu0;
    std::printf("tables_stamp over 2 tables: %.2f us thread CPU (%.2f us wall) per call [%llu]\n", cpu * 1e3 / kStamps,
                bench::seconds(t0, Clock::now()) * 1e6 / kStamps, static_cast<unsigned long long>(sum % 10));
    const double cpu1 = bench::thread_cpu_ms();
    const auto t1 = Clock::now();
    for (int i = 0; i < kStamps; ++i) sum += cv::db::data_stamp(conn)->changes;
    std::printf("data_stamp, for comparison: %.2f us thread CPU (%.2f us wall) per call [%llu]\n",
                (bench::thread_cpu_ms() - cpu1) * 1e3 / kStamps, bench::seconds(t1, Clock::now()) * 1e6 / kStamps,
                static_cast<unsigned long long>(sum % 10));
  }
  fs::remove_all(dir);
  return 0;
}
