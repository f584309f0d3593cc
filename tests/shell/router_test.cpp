/*
 * Tests CommandRouter over a real Dispatcher holding three commands, with a plugin handler and an
 * event sink that record what reaches them. Synchronous commands must run one at a time, in order,
 * on one thread other than the caller's. Plugin and asynchronous calls must not wait behind them.
 * stop must wait for the running command within a time limit and still answer every call it did
 * not run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "shell/command_router.h"

namespace {

using cv::Answer;
using cv::AppContext;
using cv::Args;
using cv::json::Value;
using cv::shell::CommandRouter;

// Collects emitted events under a lock, because emit is called from the router's threads.
class RecordingSink : public cv::EventSink {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), payload);
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
};

// slow_call announces itself through slow_started, then blocks until release_slow is set; each
// promise can be set only once, so each fixture may run slow_call at most once.
struct Fixture {
  cv::Dispatcher dispatcher;
  RecordingSink sink;
  std::mutex mu;
  std::vector<std::pair<int, std::thread::id>> runs;  // sync command order and thread
  std::promise<void> release_slow;
  std::shared_future<void> slow_gate = release_slow.get_future().share();
  std::promise<void> slow_started;
  std::vector<std::string> plugin_names;

  Fixture() {
    // Records n with the running thread's id and answers n as JSON text; a non-integer n fails in
    // a.get before anything is recorded.
    dispatcher.add_sync("record_call", [this](AppContext&, const Args& a) {
      auto n = a.get<int64_t>("n");
      std::lock_guard lock(mu);
      runs.emplace_back(static_cast<int>(n), std::this_thread::get_id());
      return std::to_string(n);
    });
    dispatcher.add_sync("slow_call", [this](AppContext&, const Args&) {
      slow_started.set_value();
      slow_gate.wait();
      return std::string("\"slow\"");
    });
    dispatcher.add_async("async_call", [](AppContext&, const Args&) { return std::string("\"async\""); });
  }

  // The plugin handler records the name it was given and answers ok with the arguments dumped as
  // JSON.
  std::unique_ptr<CommandRouter> router(bool test_mode) {
    AppContext base;
    base.events = &sink;
    return std::make_unique<CommandRouter>(
        dispatcher, base,
        [this](std::string_view name, const Value& args) {
          std::lock_guard lock(mu);
          plugin_names.emplace_back(name);
          return Answer{true, args.dump()};
        },
        test_mode, 2);
  }
};

// Turns the router's callback into a future; the shared_ptr lets the copyable callback own the
// promise, and the callback must be called exactly once.
std::future<Answer> submit(CommandRouter& r, const std::string& cmd, Value args) {
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  r.submit(cmd, std::move(args), [p](Answer a) { p->set_value(std::move(a)); });
  return f;
}

Answer await(std::future<Answer>& f) {
  // A missing answer after ten seconds is recorded as a test failure.
  EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return f.get();
}

TEST(CommandRouter, SynchronousCommandsRunInArrivalOrderOnOneCommandThread) {
  Fixture fx;
  auto router = fx.router(false);
  std::vector<std::future<Answer>> answers;
  // All fifty calls are queued before any answer is awaited, so ordering comes from the router,
  // not from the test.
  for (int i = 0; i < 50; ++i) answers.push_back(submit(*router, "record_call", {{"n", i}}));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(await(answers[i]).json, std::to_string(i));

  ASSERT_EQ(fx.runs.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(fx.runs[i].first, i);
    EXPECT_EQ(fx.runs[i].second, fx.runs[0].second);
  }
  // Commands never run on the thread that submitted them.
  EXPECT_NE(fx.runs[0].second, std::this_thread::get_id());
}

TEST(CommandRouter, PluginAndAsynchronousCallsAreNotHeldUpByASlowCommand) {
  Fixture fx;
  auto router = fx.router(false);
  auto slow = submit(*router, "slow_call", Value::object());
  // The "plugin:" prefix is stripped, so the handler sees "app|version".
  auto plugin = submit(*router, "plugin:app|version", {{"x", 1}});
  Answer p = await(plugin);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.json, R"({"x":1})");
  EXPECT_EQ(fx.plugin_names, std::vector<std::string>{"app|version"});
  // The slow call is still pending after the plugin answered, which shows the plugin call did not
  // queue behind it.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  fx.release_slow.set_value();
  EXPECT_EQ(await(slow).json, "\"slow\"");
  auto async = submit(*router, "async_call", Value::object());
  EXPECT_EQ(await(async).json, "\"async\"");
}

TEST(CommandRouter, UnknownNamesAndArgumentErrorsAnswerTheirTexts) {
  Fixture fx;
  auto router = fx.router(false);
  // Command names are matched with case sensitivity.
  auto unknown = submit(*router, "Record_call", Value::object());
  Answer u = await(unknown);
  EXPECT_FALSE(u.ok);
  EXPECT_EQ(u.json, "\"Command Record_call not found\"");
  auto bad = submit(*router, "record_call", {{"n", "x"}});
  Answer b = await(bad);
  EXPECT_FALSE(b.ok);
  // Only the fixed prefix is checked; the parser's detail that follows may vary.
  EXPECT_TRUE(Value::parse(b.json).get<std::string>().starts_with("invalid args `n` for command `record_call`: "))
      << b.json;
}

TEST(CommandRouter, TestEmitExistsOnlyInTestMode) {
  {
    Fixture fx;
    auto router = fx.router(false);
    // Outside test mode __test_emit is an unknown command and emits nothing.
    auto f = submit(*router, "__test_emit", {{"event", "x://y"}});
    EXPECT_EQ(await(f).json, "\"Command __test_emit not found\"");
    EXPECT_TRUE(fx.sink.events.empty());
  }
  Fixture fx;
  auto router = fx.router(true);
  auto f = submit(*router, "__test_emit", {{"event", "sync://progress"}, {"payload", {{"phase", "a"}}}});
  Answer a = await(f);
  EXPECT_TRUE(a.ok);
  // The emit answers null and forwards the payload as compact JSON text.
  EXPECT_EQ(a.json, "null");
  ASSERT_EQ(fx.sink.events.size(), 1u);
  EXPECT_EQ(fx.sink.events[0].first, "sync://progress");
  EXPECT_EQ(fx.sink.events[0].second, R"({"phase":"a"})");
}

TEST(CommandRouter, StopWaitsForTheCommandInProgress) {
  Fixture fx;
  auto router = fx.router(false);
  auto slow = submit(*router, "slow_call", Value::object());
  // Waiting until slow_call is running guarantees that stop meets a command in progress.
  ASSERT_EQ(fx.slow_started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fx.release_slow.set_value();
  });
  // stop returns true because the command ends after about 100 ms, well inside the five-second
  // limit.
  EXPECT_TRUE(router->stop(std::chrono::seconds(5)));
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  releaser.join();
}

// One answer per call, also while stopping: calls queued behind a slow one,
// and calls that arrive after the stop, are answered as not run.
TEST(CommandRouter, CallsThatWillNotRunStillGetTheirAnswer) {
  Fixture fx;
  auto router = fx.router(false);
  auto slow = submit(*router, "slow_call", Value::object());
  ASSERT_EQ(fx.slow_started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // This call waits behind the blocked slow_call on the command thread.
  auto queued = submit(*router, "record_call", Value{{"n", 1}});
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fx.release_slow.set_value();
  });
  EXPECT_TRUE(router->stop(std::chrono::seconds(5)));
  releaser.join();
  auto late = submit(*router, "record_call", Value{{"n", 2}});
  for (auto* f : {&queued, &late}) {
    const Answer a = await(*f);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, R"("Corvalunde is closing, so this command was not run.")");
  }
  EXPECT_TRUE(await(slow).ok);
  // The queued record_call never ran, although it did get an answer.
  EXPECT_TRUE(fx.runs.empty());
}

// A command that never returns (a read that never ends) must not keep the
// process from stopping: the stop gives up on it after the grace period.
TEST(CommandRouter, StopGivesUpOnACommandThatDoesNotEnd) {
  Fixture fx;
  auto router = fx.router(false);
  auto slow = submit(*router, "slow_call", Value::object());
  ASSERT_EQ(fx.slow_started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto start = std::chrono::steady_clock::now();
  // stop gives up and returns false once the 200 ms grace period has passed.
  EXPECT_FALSE(router->stop(std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The router is destroyed while slow_call is still blocked on the gate.
  router.reset();
  // Let the command end before the fixture it runs in goes.
  fx.release_slow.set_value();
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The pause gives the released command's thread time to deliver its answer before fx is
  // destroyed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace
