#pragma once

// A migrated database and a netplay session behind one dispatcher, for the
// play commands. Each test registers the command groups it calls.

#include <memory>
#include <string>
#include <thread>

#include "app/dispatcher.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "netplay/session.h"
#include "state/app_state.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/temp_dir.h"

namespace cv::test {

struct PlayCall {
  bool ok = false;
  std::string json;  // the result, or the error text as a JSON string
  std::string error() const { return ok ? "" : json::Value::parse(json).get<std::string>(); }
};

class PlayDb {
 public:
  PlayDb() {
    db::Connection conn = db::open_connection(dir_ / "corvalunde.db");
    db::run_migrations(conn);
    state_ = std::make_unique<AppState>(dir_.path(), std::move(conn), dir_ / "image_cache");
    ctx_.state = state_.get();
    ctx_.net = &net_;
    ctx_.events = &events_;
    ctx_.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  }
  ~PlayDb() { net_.shutdown(); }

  Dispatcher& dispatcher() { return dispatcher_; }
  AppState& state() { return *state_; }
  netplay::NetplayState& net() { return net_; }
  EventRecorder& events() { return events_; }

  void exec(const std::string& sql) { state_->db.lock()->exec(sql); }
  int64_t count(const std::string& sql) { return state_->db.lock()->query_int(sql).value_or(-1); }
  std::string text(const std::string& sql) { return state_->db.lock()->query_text(sql).value_or("<null>"); }

  PlayCall call(const std::string& name, const std::string& args_json = "{}") {
    auto a = call_command(dispatcher_, ctx_, name, Payload{json::Value::parse(args_json), false});
    if (!a) return {false, "\"no such command\""};
    return {a->ok, a->json};
  }

 private:
  TempDir dir_;
  std::unique_ptr<AppState> state_;
  netplay::NetplayState net_;
  EventRecorder events_;
  Dispatcher dispatcher_;
  AppContext ctx_;
};

}  // namespace cv::test
