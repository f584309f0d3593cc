#pragma once

// The one stand-in for a running program that tests share: a fresh data
// folder (the temporary folder itself), its database opened as start-up opens it (migrated, with the
// program's own indexes), the application state over it, and a dispatcher
// answering every command of the build. Events are recorded; asynchronous
// commands run on threads that are joined when the fixture ends.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "json/record.h"
#include "state/app_state.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace cv::test {

// One answer: the result JSON, or the error text as a JSON string.
struct Reply {
  bool ok = false;
  std::string json = {};
  json::Value value() const { return json::Value::parse(json); }
  std::string error() const { return ok ? "" : json::Value::parse(json).get<std::string>(); }
};

struct Event {
  std::string name;
  json::Value payload;
};

// Every event, in order, for tests to read and wait for.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const std::string& payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), json::Value::parse(payload_json)});
    wake_.notify_all();
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The `sync://progress` payloads, in order.
  std::vector<json::Value> progress() const {
    std::vector<json::Value> out;
    for (const auto& e : events())
      if (e.name == "sync://progress") out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : progress()) out.push_back(p["phase"].get<std::string>());
    return out;
  }
  bool wait_for_phase(const std::string& phase, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return wake_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_)
        if (e.name == "sync://progress" && e.payload["phase"] == phase) return true;
      return false;
    });
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Event> events_;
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
    ctx_.spawn = [this](std::function<void()> task) {
      std::lock_guard lock(threads_mu_);
      threads_.emplace_back(std::move(task));
    };
    register_commands(dispatcher_);
  }
  ~AppFixture() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(threads_mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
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
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;
};

}  // namespace cv::test
