/*
 * Exercises the command dispatcher through a set of small registered commands. make_dispatcher
 * registers sync and async handlers that bump a shared counter or lock a guarded integer. The call
 * helper passes a JSON argument string to dispatch and blocks on a promise until the answer
 * callback fires. The fixture builds a fresh counter, guarded value and dispatcher for each test,
 * and its context spawns each async task on a detached thread. The tests pin exact name matching,
 * the text of argument and error answers, and how a thrown fault differs from an AppError for a
 * held lock.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/dispatcher.h"
#include "base/guarded.h"

namespace {

using cv::AppContext;
using cv::AppError;
using cv::Args;
using cv::Dispatcher;
using cv::Payload;

// Counts handler bodies that ran; a count of zero shows argument reading stopped the command
// before its body.
struct Calls {
  int body_runs = 0;
};

Dispatcher make_dispatcher(Calls& calls, cv::Guarded<int>& guarded) {
  Dispatcher d;
  d.add_sync("get_deck", [&calls](AppContext&, const Args& a) {
    auto id = a.get<int64_t>("deckId");
    auto name = a.get<std::string>("name");
    ++calls.body_runs;
    // substr(0, 0) is always empty, so the answer is just the id, e.g. deckId 5 gives "5"; name is
    // still read, so a bad name can still fail the call.
    return std::to_string(id) + name.substr(0, 0);
  });
  // An empty string result is answered as JSON null, as AnswersErrorsAsJsonStrings checks.
  d.add_sync("returns_nothing", [](AppContext&, const Args&) { return std::string(); });
  d.add_sync("fails_other", [](AppContext&, const Args&) -> std::string { throw AppError::other("abc"); });
  d.add_sync("fails_input", [](AppContext&, const Args&) -> std::string { throw AppError::invalid_input("abc"); });
  d.add_sync("use_guarded", [&guarded](AppContext&, const Args&) {
    auto v = guarded.lock();
    return std::to_string(*v);
  });
  // Throws a plain std::runtime_error while the lock is held; the last test shows later commands
  // then cannot use the guarded value.
  d.add_sync("fault_guarded", [&guarded](AppContext&, const Args&) -> std::string {
    auto v = guarded.lock();
    throw std::runtime_error("boom");
  });
  // Throws an AppError while holding the same lock, which the last test shows leaves the value
  // usable.
  d.add_sync("error_guarded", [&guarded](AppContext&, const Args&) -> std::string {
    auto v = guarded.lock();
    throw AppError::not_found("x");
  });
  // Async, with a prefix: a fault in its task is answered as the prefix plus the message, while a
  // missing argument is answered without the prefix.
  d.add_async("sync_game", [&calls](AppContext&, const Args& a) {
    a.get<std::string>("game");
    ++calls.body_runs;
    return std::string("true");
  }, "sync task failed: ");
  d.add_async("async_fault", [](AppContext&, const Args&) -> std::string { throw std::runtime_error("boom"); },
              "sync task failed: ");
  return d;
}

struct Result {
  bool handled = false;
  cv::Answer answer;
};

// Waits on the future only when dispatch reports the name handled, so an unknown name never blocks
// and leaves answer default-constructed.
Result call(const Dispatcher& d, AppContext& ctx, const std::string& name, const std::string& args) {
  std::promise<cv::Answer> p;
  auto f = p.get_future();
  Result r;
  r.handled = d.dispatch(ctx, name, Payload{cv::json::Value::parse(args), false},
                         [&p](cv::Answer a) { p.set_value(std::move(a)); });
  if (r.handled) r.answer = f.get();
  return r;
}

class DispatcherTest : public ::testing::Test {
 protected:
  Calls calls;
  cv::Guarded<int> guarded{7};
  // Declared after calls and guarded, so both exist when make_dispatcher captures them by
  // reference.
  Dispatcher d = make_dispatcher(calls, guarded);
  AppContext ctx;
  void SetUp() override {
    // Async commands run through ctx.spawn; call() still returns only once the detached thread has
    // set the promise.
    ctx.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  }
};

TEST_F(DispatcherTest, MatchesNamesExactly) {
  // Case, a trailing space, a prefix, the empty name and a namespaced form all miss, so lookup is
  // exact string equality.
  for (const char* name : {"Get_deck", "get_deck ", "get_dec", "", "plugin:get_deck"}) {
    EXPECT_FALSE(call(d, ctx, name, "{}").handled) << name;
  }
  EXPECT_EQ(cv::command_not_found("Get_deck"), "Command Get_deck not found");
  // The extra key state is ignored.
  Result r = call(d, ctx, "get_deck", R"({"deckId":5,"name":"x","state":1})");
  ASSERT_TRUE(r.handled);
  EXPECT_TRUE(r.answer.ok);
  EXPECT_EQ(r.answer.json, "5");
}

TEST_F(DispatcherTest, ReportsOnlyTheFirstBadArgumentAndSkipsTheBody) {
  // Both arguments are wrong, yet only deckId, read first, is reported, and the body counter stays
  // at zero.
  Result r = call(d, ctx, "get_deck", R"({"deckId":5.0,"name":3})");
  EXPECT_FALSE(r.answer.ok);
  EXPECT_EQ(r.answer.json,
            R"("invalid args `deckId` for command `get_deck`: invalid type: floating point `5.0`, expected i64")");
  EXPECT_EQ(calls.body_runs, 0);
}

TEST_F(DispatcherTest, AnswersErrorsAsJsonStrings) {
  EXPECT_EQ(call(d, ctx, "fails_other", "{}").answer.json, R"("abc")");
  EXPECT_EQ(call(d, ctx, "fails_input", "{}").answer.json, R"("invalid input: abc")");
  Result none = call(d, ctx, "returns_nothing", "{}");
  EXPECT_TRUE(none.answer.ok);
  EXPECT_EQ(none.answer.json, "null");
}

TEST_F(DispatcherTest, AsyncCommandsReadArgumentsInTheirTask) {
  Result missing = call(d, ctx, "sync_game", "{}");
  EXPECT_TRUE(missing.handled);
  EXPECT_EQ(missing.answer.json,
            R"("invalid args `game` for command `sync_game`: command sync_game missing required key game")");
  EXPECT_EQ(call(d, ctx, "sync_game", R"({"game":"mtg"})").answer.json, "true");
  EXPECT_EQ(call(d, ctx, "async_fault", "{}").answer.json, R"("sync task failed: boom")");
}

TEST_F(DispatcherTest, AFaultWhileHoldingALockPoisonsItButAnErrorDoesNot) {
  EXPECT_EQ(call(d, ctx, "error_guarded", "{}").answer.json, R"("not found: x")");
  EXPECT_EQ(call(d, ctx, "use_guarded", "{}").answer.json, "7");
  EXPECT_EQ(call(d, ctx, "fault_guarded", "{}").answer.json, R"("boom")");
  // Same command as before, now answered with this fixed text instead of 7, so the order matters:
  // error_guarded first shows an AppError leaves the value usable, fault_guarded then makes it
  // unusable.
  EXPECT_EQ(call(d, ctx, "use_guarded", "{}").answer.json, R"("state is locked or unavailable")");
}

}  // namespace
