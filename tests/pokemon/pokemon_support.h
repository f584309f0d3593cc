#pragma once

// A loopback stand-in for the Pokémon TCG data set's file host, and a way to
// run the import against it on a job connection of its own.

#include <string>

#include "db/connection.h"
#include "services/pokemon/pokemon_import.h"
#include "sync/sync_fixture.h"

namespace cv::test {

inline std::filesystem::path pokemon_fixture(const std::string& name) {
  return std::filesystem::path(CORVALUNDE_FIXTURES) / "pokemon" / name;
}

// Answers the set list and the card files it is given; every other path is a
// 404. CORVALUNDE_POKEMON_DATA points here meanwhile.
class FakePokemonData {
 public:
  FakePokemonData() : env_(pokemon::kDataVariable, server_.base_url()) {}

  FakeHttpServer& server() { return server_; }
  std::string base() const { return server_.base_url(); }

  static std::string cards_path(const std::string& set_id) {
    return std::string(pokemon::kCardsPath) + "/" + set_id + ".json";
  }

  void set_list(std::string body, int status = 200) {
    server_.route(std::string(pokemon::kSetListPath), FakeResponse::json(std::move(body), status));
  }
  void set_list_file(const std::filesystem::path& file) {
    server_.route(std::string(pokemon::kSetListPath), FakeResponse::file(file, "application/json"));
  }
  void cards(const std::string& set_id, FakeResponse response) { server_.route(cards_path(set_id), std::move(response)); }
  void cards_file(const std::string& set_id, const std::filesystem::path& file) {
    cards(set_id, FakeResponse::file(file, "application/json"));
  }

  // The real sample: the whole set list, with the three card files it has.
  void real_sample() {
    set_list_file(shared_data("pokemon/sets/en.json"));
    for (const char* id : {"base1", "sve", "sv6pt5"}) cards_file(id, shared_data(std::string("pokemon/cards/en/") + id + ".json"));
  }

 private:
  FakeHttpServer server_;
  ScopedEnv env_;
};

inline sync::CatalogSyncResult run_pokemon_import(SyncHarness& h, const FakePokemonData& data) {
  db::Connection conn = db::open_connection(h.state().database_path());
  pokemon::PokemonOptions options;
  options.data_base = data.base();
  return pokemon::import_pokemon(conn, sync::ProgressReporter(h.ctx().events), options);
}

}  // namespace cv::test
