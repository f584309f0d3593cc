#include "shell/command_router.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace cv::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kStoppingText = "Corvalunde is closing, so this command was not run.";

struct Call {
  std::string cmd;
  json::Value args;
  Responder reply;
};

}  // namespace

Answer error_answer(std::string_view text) {
  return {false, json::Value(std::string(text)).dump(-1, ' ', false, json::Value::error_handler_t::replace)};
}

struct CommandRouter::Impl {
  Impl(const Dispatcher& d, AppContext b, PluginCall p, bool t, size_t threads)
      : dispatcher(d), base(std::move(b)), plugins(std::move(p)), test_mode(t), pool(threads) {}

  const Dispatcher& dispatcher;
  AppContext base;
  PluginCall plugins;
  bool test_mode;
  boost::asio::thread_pool pool;

  std::mutex mu;
  std::condition_variable wake;
  std::deque<Call> queue;
  bool stopping = false;
  bool loop_ended = false;
  std::condition_variable ended;
  std::thread command_thread;

  void run_on_pool(std::function<void()> task) {
    boost::asio::post(pool, [task = std::move(task)] {
      try {
        task();
      } catch (...) {
        // Tasks answer their own failures; nothing may escape into the pool.
      }
    });
  }

  void command_loop() {
    for (;;) {
      Call call;
      {
        std::unique_lock lock(mu);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) {
          loop_ended = true;
          ended.notify_all();
          return;
        }
        call = std::move(queue.front());
        queue.pop_front();
      }
      run_command(std::move(call));
    }
  }

  void run_command(Call call) {
    if (test_mode && call.cmd == kTestEmitCommand) {
      const json::Value& a = call.args;
      if (!a.is_object() || !a.contains("event") || !a["event"].is_string()) {
        call.reply(error_answer("invalid args `event` for command `__test_emit`: expected a string"));
        return;
      }
      json::Value payload = a.contains("payload") ? a["payload"] : json::Value();
      base.emit(a["event"].get<std::string>(), payload.dump(-1, ' ', false, json::Value::error_handler_t::replace));
      call.reply({true, "null"});
      return;
    }
    AppContext ctx = base;
    ctx.spawn = [this](std::function<void()> task) { run_on_pool(std::move(task)); };
    Payload payload;
    payload.value = std::move(call.args);
    std::string name = call.cmd;
    Responder reply = call.reply;
    bool handled = false;
    try {
      handled = dispatcher.dispatch(ctx, name, std::move(payload), std::move(call.reply));
    } catch (const std::exception& e) {
      reply(error_answer(e.what()));
      return;
    }
    if (!handled) reply(error_answer(command_not_found(name)));
  }
};

CommandRouter::CommandRouter(const Dispatcher& dispatcher, AppContext base, PluginCall plugins, bool test_mode,
                             size_t pool_threads) {
  if (pool_threads == 0) pool_threads = std::max<size_t>(4, std::thread::hardware_concurrency());
  impl_ = std::make_shared<Impl>(dispatcher, std::move(base), std::move(plugins), test_mode, pool_threads);
  // The thread holds the state it works on: a command that never returns
  // (a read that never ends) may outlive the router, which leaves it behind.
  impl_->command_thread = std::thread([impl = impl_] { impl->command_loop(); });
}

CommandRouter::~CommandRouter() { stop(std::chrono::seconds(5)); }

void CommandRouter::submit(std::string cmd, json::Value args, Responder reply) {
  if (cmd.starts_with(kPluginPrefix)) {
    // Plugin commands may wait on the user (dialogs) or the network (updates),
    // so they never occupy the command thread.
    std::string name = cmd.substr(kPluginPrefix.size());
    impl_->run_on_pool([impl = impl_.get(), name = std::move(name), args = std::move(args),
                        reply = std::move(reply)] {
      Answer answer;
      try {
        answer = impl->plugins ? impl->plugins(name, args) : error_answer("plugins are not available");
      } catch (const std::exception& e) {
        answer = error_answer(e.what());
      }
      reply(std::move(answer));
    });
    return;
  }
  if (impl_->dispatcher.is_async(cmd)) {
    // An asynchronous command only moves into its task here, so it never
    // waits behind a slow synchronous one.
    impl_->run_command({std::move(cmd), std::move(args), std::move(reply)});
    return;
  }
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->stopping) {
      impl_->queue.push_back({std::move(cmd), std::move(args), std::move(reply)});
      impl_->wake.notify_one();
      return;
    }
  }
  reply(error_answer(kStoppingText));
}

bool CommandRouter::stop(std::chrono::milliseconds grace) {
  if (!impl_) return true;
  std::deque<Call> unrun;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    unrun.swap(impl_->queue);
  }
  impl_->wake.notify_all();
  // Every call gets its one answer, also the ones that will never run.
  for (Call& call : unrun) call.reply(error_answer(kStoppingText));
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // A command that does not end within the grace period is left running:
  // the process is about to end, and waiting for it would keep a stop
  // signal from ever taking effect.
  bool command_done = true;
  if (impl_->command_thread.joinable()) {
    {
      std::unique_lock lock(impl_->mu);
      command_done = impl_->ended.wait_until(lock, deadline, [&] { return impl_->loop_ended; });
    }
    if (command_done) {
      impl_->command_thread.join();
    } else {
      impl_->command_thread.detach();
    }
  }

  impl_->pool.stop();
  std::shared_ptr<Impl> impl = impl_;
  auto joined = std::make_shared<std::promise<void>>();
  std::future<void> done = joined->get_future();
  std::thread([impl, joined] {
    impl->pool.join();
    joined->set_value();
  }).detach();
  return done.wait_until(deadline) == std::future_status::ready && command_done;
}

}  // namespace cv::shell
