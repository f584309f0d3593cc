#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatcher.h"

namespace cv::shell {

// Runs a shell plugin command: the name without "plugin:", the call's
// arguments; answers like the dispatcher.
using PluginCall = std::function<Answer(std::string_view name, const json::Value& args)>;

// The test-mode command that emits an event: {"event": NAME, "payload": ANY}.
inline constexpr std::string_view kTestEmitCommand = "__test_emit";

// A JSON string answer holding `text`.
Answer error_answer(std::string_view text);

// Where the calls of the page go. Synchronous commands run one at a time on
// the command thread, in arrival order, so a slow one never holds up the
// socket; asynchronous commands and plugin commands run on a thread pool.
class CommandRouter {
 public:
  // `base` carries the managed states and the event sink; its `spawn` is
  // replaced by the pool. `test_mode` admits `kTestEmitCommand`.
  CommandRouter(const Dispatcher& dispatcher, AppContext base, PluginCall plugins, bool test_mode,
                size_t pool_threads = 0);
  ~CommandRouter();
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  // Answers the call exactly once through `reply`, from another thread.
  void submit(std::string cmd, json::Value args, Responder reply);

  // Takes no more calls and waits up to `grace` for the command in progress
  // and the pool's tasks. False when one of them was still running; its
  // thread is then left to the end of the process.
  bool stop(std::chrono::milliseconds grace);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace cv::shell
