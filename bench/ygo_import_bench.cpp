// The Yu-Gi-Oh! catalogue sync as a user waits for it: a full-size card list
// (the real sample repeated with fresh passcodes and names, about 14,000
// cards) served from loopback, fetched, read as a stream, written in one
// transaction and finished as the sync job does it; into a new database, and
// the same list again into the filled one.
//
//   ygo_import_bench [CARDS] [SAMPLE] [--keep PREFIX]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game_sync_bench.h"
#include "json/record.h"
#include "services/ygoprodeck/ygoprodeck_import.h"

namespace {

// The sample repeated until it holds at least `cards` cards; copy k adds
// k·10⁹ to each passcode and " (k)" to each name, so every copy is a new card
// with new printings. Returns the number of cards written.
size_t write_list(const std::filesystem::path& sample, size_t cards, const std::filesystem::path& out) {
  std::ifstream in(sample, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const cv::json::Value original = cv::json::Value::parse(ss.str())["data"];
  cv::json::Value data = cv::json::Value::array();
  for (int64_t copy = 0; data.size() < cards; ++copy) {
    for (const cv::json::Value& card : original) {
      if (data.size() >= cards) break;
      cv::json::Value c = card;
      if (copy > 0) {
        c["id"] = c["id"].get<int64_t>() + copy * 1000000000;
        c["name"] = c["name"].get<std::string>() + " (" + std::to_string(copy) + ")";
      }
      data.push_back(std::move(c));
    }
  }
  std::ofstream(out, std::ios::binary) << cv::json::Value{{"data", data}}.dump();
  return data.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--keep") ++i;
    else positional.emplace_back(argv[i]);
  }
  const size_t cards = positional.size() > 0 ? std::strtoul(positional[0].c_str(), nullptr, 10) : 14000;
  const std::filesystem::path sample =
      positional.size() > 1 ? std::filesystem::path(positional[1])
                            : std::filesystem::path(CORVALUNDE_SHARED_DATA) / "ygoprodeck" / "cardinfo_v7_2020_sample.json";
  bench::ScratchFolder folder("ygo-list");
  const auto list = folder.path() / "cardinfo.json";
  // Made in the server's process, so the importers' processes never hold it.
  bench::ChildServer server([&](const std::string&) {
    const size_t n = write_list(sample, cards, list);
    std::printf("card list: %zu cards, %.1f MB\n", n, std::filesystem::file_size(list) / 1048576.0);
    std::fflush(stdout);
    return bench::ChildServer::Routes{{std::string(cv::ygoprodeck::kCardInfoPath), "@" + list.string()}};
  });
  cv::ygoprodeck::YgoprodeckOptions options;
  options.api_base = server.base();
  return bench::bench_game_sync(
      "yugioh",
      [&](cv::db::Connection& conn, const cv::sync::ProgressReporter& report) {
        return cv::ygoprodeck::import_ygoprodeck(conn, report, options);
      },
      {.keep = bench::keep_arg(argc, argv)});
}
