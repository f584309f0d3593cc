#pragma once

// The one stand-in for a running program that tests share: a fresh data
// folder (the temporary folder itself), its database opened as start-up opens it (migrated, with the
// program's own indexes), the application state over it, and a dispatcher
// answering every command of the build. Events are recorded; asynchronous
// commands run on threads that are joined when the fixture ends.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "json/record.h"
#include "state/app_state.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/task_threads.h"
#include "support/temp_dir.h"

namespace cv::test {

// One answer: the result JSON, or the error text as a JSON string.
struct Reply {
  bool ok = false;
  std::string json = {};
  json::Value value() const { return json::Value::parse(json); }
  std::string error() const { return ok ? "" : json::Value::parse(json).get<std::string>(); }
};

// The shared recorder with the progress views the import tests read.
class RecordingSink : public EventRecorder {
 public:
  // The `sync://progress` payloads, in order.
  std::vector<json::Value> progress() const { return payloads("sync://progress"); }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : progress()) out.push_back(p["phase"].get<std::string>());
    return out;
  }
  bool wait_for_phase(const std::string& phase, std::chrono::milliseconds timeout) {
    return !wait_for("sync://progress", [&](const json::Value& p) { return p["phase"] == phase; }, timeout).is_null();
  }
};

class AppFixture {
 public:
  // `register_commands` fills the dispatcher; by default every command group.
  explicit AppFixture(const std::function<void(Dispatcher&)>& register_commands = register_all_commands) {
    data_ = dir_.path();
    std::filesystem::create_directories(data_ / "image_cache");
    state_ = std::make_unique<AppState>(data_, open_and_upgrade_database(data_ / "corvalunde.db"),
                                        data_ / "image_cache");
    ctx_.state = state_.get();
    ctx_.events = &events_;
    ctx_.spawn = tasks_.spawner();
    register_commands(dispatcher_);
  }
  AppFixture(const AppFixture&) = delete;
  AppFixture& operator=(const AppFixture&) = delete;

  AppState& state() { return *state_; }
  AppContext& ctx() { return ctx_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  RecordingSink& events() { return events_; }
  const TempDir& dir() const { return dir_; }
  const std::filesystem::path& data_dir() const { return data_; }

  auto lock() { return state_->db.lock(); }
  void exec(const std::string& sql) { lock()->exec(sql); }
  int64_t count(const std::string& sql) { return lock()->query_int(sql).value_or(-1); }
  std::optional<std::string> text(const std::string& sql) { return lock()->query_text(sql); }

  // Runs a command to its answer, also an asynchronous one.
  Reply call(const std::string& name, const std::string& args_json = "{}") {
    auto a = call_command(dispatcher_, ctx_, name, Payload{json::Value::parse(args_json), false});
    if (!a) return {false, "\"no such command\""};
    return {a->ok, a->json};
  }

 private:
  TempDir dir_;
  std::filesystem::path data_;
  std::unique_ptr<AppState> state_;
  RecordingSink events_;
  AppContext ctx_;
  Dispatcher dispatcher_;
  TaskThreads tasks_;  // joined first, while the rest still stands
};

}  // namespace cv::test
