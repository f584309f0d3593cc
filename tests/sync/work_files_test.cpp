// A catalogue sync's download beside the other users of its data folder:
// another process's start-up and `clear_cache` remove what a killed import
// left, and leave the running job's files alone.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <set>

#include "services/files/file_service.h"
#include "support/running_process.h"
#include "sync/raw_http_server.h"
#include "sync/sync_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace cv::test;
using namespace std::chrono_literals;
using cv::json::Value;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.insert(entry.path().filename().string());
  return out;
}

TEST(WorkFiles, ADownloadInProgressOutlivesOtherStartsAndClearCache) {
  TempDir data;
  FakeScryfall scryfall;
  // The bulk file comes in two halves, the second when the test says so.
  const std::string body = gzip(generated_lines(50));
  std::atomic<bool> release{false};
  RawHttpServer file_server([&](RawHttpServer& server, int fd) {
    const size_t half = body.size() / 2;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    if (!RawHttpServer::send_all(fd, head + body.substr(0, half))) return;
    while (!release && !server.stopping()) server.pause(10ms);
    RawHttpServer::send_all(fd, body.substr(half));
  });
  scryfall.index(file_server.url("/bulk.jsonl.gz"));
  const std::vector<std::pair<std::string, std::string>> env = {
      {"CORVALUNDE_DATA_DIR", data.path().string()}, {"CORVALUNDE_SCRYFALL_API", scryfall.server().base_url()}};

  PipedCorvalunde sync({"invoke", "sync_game", R"({"game":"mtg"})"}, env);
  auto next_phase = [&]() -> std::optional<Value> {
    while (auto line = sync.next_line()) {
      Value v = Value::parse(*line, nullptr, false);
      if (v.is_object() && v.value("event", "") == "sync://progress") return v["payload"];
    }
    return std::nullopt;
  };
  std::optional<Value> progress;
  while ((progress = next_phase()) && !((*progress)["phase"] == "download" && (*progress)["processed"] != 0)) {
  }
  ASSERT_TRUE(progress) << "the sync ended before its download was under way";

  const fs::path bulk = data / "bulk";
  const std::set<std::string> the_jobs = names_in(bulk);
  ASSERT_EQ(the_jobs.size(), 2u);  // the unfinished download and its lock
  EXPECT_TRUE(the_jobs.count(".scryfall_bulk.jsonl.gz.lock"));
  // What killed imports of each kind leave, which no one owns.
  auto leave_leftovers = [&] {
    for (const char* name : {".lorcast_cards.json.part-Ab12Cd", "ygoprodeck_cardinfo.json", ".lorcast_cards.json.lock"})
      spit(bulk / name, "left");
  };

  leave_leftovers();
  const auto other = run_corvalunde({"invoke", "get_setting", R"({"key":"currency"})"}, env);
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(names_in(bulk), the_jobs);

  leave_leftovers();
  {
    cv::AppState state(data.path(), cv::open_and_upgrade_database(data / "corvalunde.db"), data / "image_cache");
    EXPECT_EQ(cv::files::clear_cache(state), 2u);  // lock files are not counted
  }
  EXPECT_EQ(names_in(bulk), the_jobs);

  release = true;
  while ((progress = next_phase()) && (*progress)["phase"] != "done" && (*progress)["phase"] != "error") {
  }
  ASSERT_TRUE(progress) << "the sync ended without a word";
  EXPECT_EQ((*progress)["phase"], "done") << (*progress)["message"];
  EXPECT_EQ((*progress)["processed"], 50);
  const int status = sync.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(names_in(bulk), std::set<std::string>{});
}

}  // namespace
