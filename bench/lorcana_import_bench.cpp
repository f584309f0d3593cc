// The Lorcana catalogue sync as a user waits for it: Lorcast's real sample
// (871 cards of four sets) repeated under fresh ids, names and set codes to
// about 3,000 cards, served from loopback as one bulk answer; then the whole
// job (request, the list read as a stream, one transaction, default
// printings, price estimates, last-sync time) into a new database, and a
// second sync over the filled one.
//
//   lorcana_import_bench [--cards N] [--keep PREFIX]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "game_sync_bench.h"
#include "json/record.h"
#include "services/lorcast/lorcast_import.h"

namespace {

using cv::json::Value;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string make_body(int cards_wanted) {
  const Value sample = Value::parse(
      slurp(std::filesystem::path(CORVALUNDE_SHARED_DATA) / "lorcast/bulk_cards_sample_sets_5_6_7_10.json"));
  Value out = Value::array();
  for (int round = 0; static_cast<int>(out.size()) < cards_wanted; ++round) {
    for (Value c : sample) {
      if (static_cast<int>(out.size()) >= cards_wanted) break;
      if (round > 0) {
        const std::string r = std::to_string(round);
        c["id"] = c["id"].get<std::string>() + "-r" + r;
        c["name"] = c["name"].get<std::string>() + " " + r;
        c["set"]["code"] = c["set"]["code"].get<std::string>() + "r" + r;
        c["set"]["name"] = c["set"]["name"].get<std::string>() + " " + r;
      }
      out.push_back(std::move(c));
    }
  }
  return out.dump();
}

}  // namespace

int main(int argc, char** argv) {
  int cards_wanted = 3000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--cards") == 0) cards_wanted = std::atoi(argv[i + 1]);
  bench::ChildServer server([&](const std::string&) {
    return bench::ChildServer::Routes{{std::string(cv::lorcast::kBulkPath), make_body(cards_wanted)}};
  });
  std::printf("Lorcana import: %d cards from loopback\n", cards_wanted);
  cv::lorcast::LorcastOptions options;
  options.api_base = server.base();
  return bench::bench_game_sync(
      "lorcana",
      [&](cv::db::Connection& conn, const cv::sync::ProgressReporter& report) {
        return cv::lorcast::import_lorcast(conn, report, options);
      },
      {.keep = bench::keep_arg(argc, argv)});
}
