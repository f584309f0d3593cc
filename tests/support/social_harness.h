#pragma once

// Runs the social commands as the interface does: through the dispatcher,
// asynchronously, against the cloud backend at `base_url`.

#include <stdexcept>
#include <string>

#include "app/dispatcher.h"
#include "commands/social/social_commands.h"
#include "support/command_call.h"
#include "support/scoped_env.h"
#include "support/task_threads.h"

namespace cv::test {

class SocialHarness {
 public:
  SocialHarness(const std::string& base_url, const std::string& anon_key)
      : url_("CORVALUNDE_CLOUD_URL", base_url), key_("CORVALUNDE_CLOUD_ANON_KEY", anon_key) {
    ctx_.spawn = tasks_.spawner();
    commands::register_social_commands(dispatcher_);
  }

  // The command's answer: its JSON result, or its error text as a JSON string.
  Answer call(const std::string& name, const json::Value& args) {
    Payload payload;
    payload.value = args;
    auto answer = call_command(dispatcher_, ctx_, name, std::move(payload));
    if (!answer) throw std::runtime_error("no command " + name);
    return *answer;
  }
  // The result of a call that must succeed, parsed.
  json::Value ok(const std::string& name, const json::Value& args) {
    Answer a = call(name, args);
    if (!a.ok) throw std::runtime_error(name + " failed: " + a.json);
    return json::Value::parse(a.json);
  }
  // The error text of a call that must fail.
  std::string error(const std::string& name, const json::Value& args) {
    Answer a = call(name, args);
    if (a.ok) throw std::runtime_error(name + " succeeded: " + a.json);
    return json::Value::parse(a.json).get<std::string>();
  }

 private:
  ScopedEnv url_;
  ScopedEnv key_;
  Dispatcher dispatcher_;
  AppContext ctx_;
  TaskThreads tasks_;  // joined first, while the rest still stands
};

}  // namespace cv::test
