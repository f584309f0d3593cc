// The Pokémon catalogue sync as a user waits for it: the real data set's
// three card files, repeated under fresh set and card ids until the catalogue
// holds about 20,000 cards, served from loopback with one set list; then the
// whole job (set list, one request per set, the sets' rows, default
// printings, price estimates, last-sync time) into a new database, and a
// second sync over the filled one. The import's clock starts with the set
// list's request: the card files' requests are part of the import.
//
//   pokemon_import_bench [--cards N] [--keep PREFIX]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "game_sync_bench.h"
#include "json/record.h"
#include "services/pokemon/pokemon_import.h"

namespace {

using cv::json::Value;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::filesystem::path kRoot = std::filesystem::path(CORVALUNDE_SHARED_DATA) / "pokemon";
const char* const kSets[] = {"base1", "sve", "sv6pt5"};

// Which real set each generated set copies, in list order: whole sets until
// about `cards_wanted` cards.
struct Plan {
  std::vector<std::pair<const char*, int>> sets;  // real set id, round
  int cards = 0;
};

Plan plan(int cards_wanted) {
  std::map<std::string, int> sizes;
  for (const char* id : kSets) sizes[id] = static_cast<int>(Value::parse(slurp(kRoot / "cards/en" / (std::string(id) + ".json"))).size());
  Plan p;
  for (int round = 0; p.cards < cards_wanted; ++round) {
    for (const char* id : kSets) {
      if (p.cards >= cards_wanted) break;
      p.sets.emplace_back(id, round);
      p.cards += sizes[id];
    }
  }
  return p;
}

// Path → body, for the set list and every file it names.
std::map<std::string, std::string> make_files(const Plan& p) {
  const Value all_sets = Value::parse(slurp(kRoot / "sets/en.json"));
  std::map<std::string, Value> originals;
  for (const char* id : kSets) originals[id] = Value::parse(slurp(kRoot / "cards/en" / (std::string(id) + ".json")));
  std::map<std::string, std::string> files;
  Value list = Value::array();
  int made = 0;
  for (const auto& [id, round] : p.sets) {
    Value entry;
    for (const auto& s : all_sets)
      if (s["id"] == id) entry = s;
    const std::string set_id = std::string(id) + "r" + std::to_string(round);
    entry["id"] = set_id;
    entry["name"] = entry["name"].get<std::string>() + " " + std::to_string(round);
    Value cards = originals[id];
    for (auto& c : cards) {
      c["id"] = set_id + "-" + c["number"].get<std::string>();
      c["name"] = c["name"].get<std::string>() + " " + std::to_string(round);
      // The real files carry no prices; every other card gets one, as the
      // data set's API gives them, so price rows and history are timed too.
      if (made % 2 == 0) c["tcgplayer"] = {{"prices", {{"holofoil", {{"market", 0.25 + made % 97}}}}}};
      ++made;
    }
    files[std::string(cv::pokemon::kCardsPath) + "/" + set_id + ".json"] = cards.dump();
    list.push_back(std::move(entry));
  }
  files[std::string(cv::pokemon::kSetListPath)] = list.dump();
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  int cards_wanted = 20000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--cards") == 0) cards_wanted = std::atoi(argv[i + 1]);
  const Plan p = plan(cards_wanted);
  bench::ChildServer server([&](const std::string&) { return make_files(p); });
  std::printf("Pokémon import: %d cards in %zu sets from loopback\n", p.cards, p.sets.size());
  cv::pokemon::PokemonOptions options;
  options.data_base = server.base();
  return bench::bench_game_sync(
      "pokemon",
      [&](cv::db::Connection& conn, const cv::sync::ProgressReporter& report) {
        return cv::pokemon::import_pokemon(conn, report, options);
      },
      {.clock_from = "index", .keep = bench::keep_arg(argc, argv)});
}
