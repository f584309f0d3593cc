/*
 * Builds test databases the way start-up does and fills them with user rows. open_migrated opens a
 * connection and runs the migrations, and seed_user_data then inserts cards, printings, collection
 * rows, decks and a wishlist row into it. LiveState owns a temporary folder and an AppState over a
 * migrated database in its data subfolder. Its count method reads one integer back through the
 * state's locked connection.
 */
#pragma once

// An AppState over a real database (opened and migrated as start-up does) in
// a fresh data folder, with helpers to put rows in the user's tables.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "state/app_state.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "support/temp_dir.h"

namespace cv::test {

// A negative last_step, the default, runs every migration; zero or more is handed to
// run_migrations_until, so a test can get a schema from before a later step.
inline db::Connection open_migrated(const std::filesystem::path& path, int last_step = -1) {
  db::Connection conn = db::open_connection(path);
  if (last_step < 0) {
    db::run_migrations(conn);
  } else {
    db::run_migrations_until(conn, last_step);
  }
  return conn;
}

// `printings` printings (with their cards), `items` collection rows of
// quantity 2 each, `decks` decks with one card, one wishlist row.
inline void seed_user_data(db::Connection& conn, int printings, int items, int decks) {
  for (int i = 0; i < printings; ++i) {
    const std::string n = std::to_string(i);
    conn.prepare("INSERT INTO cards (oracle_id, name) VALUES (?1, ?2)").bind_all("oracle-" + n, "Card " + n).run();
    conn.prepare("INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES (?1, ?2, ?3)")
        .bind_all("print-" + n, "oracle-" + n, "Card " + n)
        .run();
  }
  for (int i = 0; i < items; ++i) {
    // Items cycle over the printings by i % printings, so 3 printings and 5 items point at
    // print-0, 1, 2, 0, 1; printings must be positive here.
    conn.prepare("INSERT INTO collection_items (scryfall_id, quantity, added_at) VALUES (?1, 2, '2025-01-01')")
        .bind_all("print-" + std::to_string(i % printings))
        .run();
  }
  for (int i = 0; i < decks; ++i) {
    conn.prepare("INSERT INTO decks (name, created_at, updated_at) VALUES (?1, '2025-01-01', '2025-01-01')")
        .bind_all("Deck " + std::to_string(i))
        .run();
    // last_insert_rowid is read straight after the deck insert, so each deck_cards row links to
    // the deck just made.
    conn.prepare("INSERT INTO deck_cards (deck_id, scryfall_id) VALUES (?1, 'print-0')")
        .bind_all(conn.last_insert_rowid())
        .run();
  }
  conn.exec("INSERT INTO wishlist_items (scryfall_id, added_at) VALUES ('print-0', '2025-01-01')");
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct LiveState {
  TempDir dir;
  std::unique_ptr<AppState> state;

  LiveState() {
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data / "image_cache");
    // The image_cache folder is created first, so the path handed to AppState already exists.
    state = std::make_unique<AppState>(data, open_migrated(data / "corvalunde.db"), data / "image_cache");
  }
  const std::filesystem::path& data_dir() const { return state->data_dir; }
  // Gives -1 when the query yields no value, so a test can tell an empty result from a count of
  // zero.
  int64_t count(const std::string& sql) { return state->db.lock()->query_int(sql).value_or(-1); }
};

}  // namespace cv::test
