// Paths that are no regular file, given to every command that takes a path:
// each answers within two seconds (a pipe with no writer once held the single
// command thread for good), and none replaces what is there.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "app/dispatcher.h"
#include "backup/state_fixture.h"
#include "json/record.h"
#include "state/app_context.h"
#include "support/command_call.h"

namespace {

namespace fs = std::filesystem;
using cv::test::LiveState;

struct Command {
  std::string name;
  std::string key;
  bool writes;
  std::string extra;  // further arguments, as JSON members
};

const Command kCommands[] = {
    {"read_text_file", "path", false, ""},
    {"import_collection_csv", "path", false, ""},
    {"inspect_backup", "src", false, ""},
    {"import_backup", "src", false, ""},
    {"save_binary", "path", true, R"(,"dataBase64":"eA==")"},
    {"export_collection_csv", "path", true, ""},
    {"export_backup", "dest", true, ""},
    {"set_cache_location", "path", true, ""},
};

class SpecialPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::register_all_commands(dispatcher);
    ctx.state = live.state.get();
    ctx.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  }

  // The answer, or nullopt when none came within two seconds. A command that
  // hangs is left behind (the test fails; the process ends all the same).
  std::optional<cv::Answer> call_briefly(const std::string& name, const std::string& args) {
    auto answer = std::make_shared<std::promise<cv::Answer>>();
    std::future<cv::Answer> got = answer->get_future();
    std::thread([this, answer, name, args] {
      cv::Payload payload;
      payload.value = cv::json::Value::parse(args);
      answer->set_value(cv::test::call_command(dispatcher, ctx, name, std::move(payload)).value_or(cv::Answer{}));
    }).detach();
    if (got.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
    return got.get();
  }

  LiveState live;
  cv::Dispatcher dispatcher;
  cv::AppContext ctx;
};

TEST_F(SpecialPaths, EveryPathCommandAnswersAtOnceAndReplacesNothing) {
  const fs::path fifo = live.dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = live.dir / "folder";
  fs::create_directory(folder);
  // Writers get a device of their own, never the system's: if the refusal
  // failed, the test would replace it. Creating one needs root.
  const fs::path device = live.dir / "zero";
  const bool own_device = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;

  struct Kind {
    std::string what;
    fs::path path;
    bool for_writers;
  };
  const Kind kinds[] = {
      {"a pipe", fifo, true},
      {"/dev/zero", "/dev/zero", false},
      {"a device", device, own_device},
      {"a folder", folder, true},
  };
  for (const Command& c : kCommands) {
    for (const Kind& k : kinds) {
      if (c.writes && !k.for_writers) continue;
      if (!c.writes && k.what == "a device") continue;
      const std::string args = R"({")" + c.key + R"(":)" + cv::json::Value(k.path.string()).dump() + c.extra + "}";
      const auto answer = call_briefly(c.name, args);
      ASSERT_TRUE(answer.has_value()) << c.name << " on " << k.what << " did not answer within 2 s";
      // Choosing a folder as the image cache is what that command is for.
      const bool fine = c.name == "set_cache_location" && k.what == "a folder";
      EXPECT_EQ(answer->ok, fine) << c.name << " on " << k.what << ": " << answer->json;
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder));
  if (own_device) {
    EXPECT_TRUE(fs::is_character_file(device));
  }
}

TEST_F(SpecialPaths, ABackupWhoseJournalIsAPipeIsRefused) {
  const fs::path backup = live.dir / "backup.db";
  {
    auto c = cv::test::open_migrated(backup);
    c.exec("PRAGMA journal_mode = DELETE");
  }
  const fs::path journal = backup.string() + "-journal";
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  for (const std::string name : {"inspect_backup", "import_backup"}) {
    const auto answer = call_briefly(name, R"({"src":)" + cv::json::Value(backup.string()).dump() + "}");
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->json.find("not a readable database file"), std::string::npos) << answer->json;
  }
}

}  // namespace
