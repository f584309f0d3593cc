#pragma once

// What the tcgcsv job tests share: a loopback tcgcsv serving the answers in
// tests/fixtures/tcgcsv by request path (CORVALUNDE_TCGCSV points at it
// meanwhile), the real Pokémon sample sets as a local catalogue, and the
// price and sealed commands behind the sync harness.

#include <filesystem>
#include <string>

#include "db/sqlite.h"
#include "json/members.h"
#include "support/fake_http_server.h"
#include "sync/sync_fixture.h"

namespace cv::test {

class FakeTcgcsv {
 public:
  FakeTcgcsv() : env_("CORVALUNDE_TCGCSV", server_.base_url()) {
    server_.fallback([](const FakeRequest& r) {
      const auto root = std::filesystem::path(CORVALUNDE_FIXTURES) / "tcgcsv";
      const auto file = root / r.path.substr(1);
      if (r.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file))
        return FakeResponse::json(R"({"success":false,"errors":["Not Found"]})", 404);
      return FakeResponse::file(file, "application/json");
    });
  }

  FakeHttpServer& server() { return server_; }
  // Replaces the answer at `path` ("/tcgplayer/3/groups", …).
  void answer(const std::string& path, FakeResponse response) { server_.route(path, std::move(response)); }

 private:
  FakeHttpServer server_;
  ScopedEnv env_;
};

// The three real Pokémon sample sets (Base, Scarlet & Violet Energies,
// Shrouded Fable) as catalogue printings: 209 printings in 3 sets, ids as
// the data set gives them ("base1-4"), numbers as printed ("4").
inline int load_pokemon_sample(db::Connection& conn) {
  const auto data = std::filesystem::path(CORVALUNDE_SHARED_DATA) / "pokemon";
  const json::Value sets = json::Value::parse(slurp(data / "sets/en.json"));
  db::Transaction tx(conn);
  db::Statement card = conn.prepare("INSERT OR IGNORE INTO cards (oracle_id, name, game) VALUES (?1, ?2, 'pokemon')");
  db::Statement printing = conn.prepare(
      "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, game) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pokemon')");
  int count = 0;
  for (const char* set_id : {"base1", "sve", "sv6pt5"}) {
    std::string set_name;
    for (const auto& s : sets)
      if (s["id"] == set_id) set_name = s["name"].get<std::string>();
    for (const auto& c : json::Value::parse(slurp(data / "cards/en" / (std::string(set_id) + ".json")))) {
      const std::string id = c["id"].get<std::string>();
      const std::string oracle = "pokemon:" + c["name"].get<std::string>();
      card.bind_all(oracle, c["name"].get<std::string>()).run();
      card.reset();
      printing.bind_all(id, oracle, c["name"].get<std::string>(), std::string(set_id), set_name,
                        c["number"].get<std::string>(), json::text_of(c, "rarity"));
      printing.run();
      printing.reset();
      ++count;
    }
  }
  tx.commit();
  return count;
}

}  // namespace cv::test
